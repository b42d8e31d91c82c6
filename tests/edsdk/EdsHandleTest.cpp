// Handles: anything that is not a live object of the SDK is refused by every
// operation without a crash, a live handle of the wrong kind too, and nothing works
// before the SDK is initialised.

#include "EdsTestSupport.h"

#include <cstring>

using namespace edsdk_test;

namespace {

// Checks which error code the SDK calls give for handles they must refuse, and that a refusal has
// no side effects. Two tests keep a real decoded image and an open output stream alive, then put
// one wrong handle at a time into calls whose other arguments are good. The third walks the
// initialisation count up and down around a single stream. Each test ends by releasing its handles
// and comparing the scratch folder's listing, which shows whether a target or temporary file was
// left.
class EdsHandleTest : public ::testing::Test {
 protected:
  ZScratchFolder m_dir;
};

TEST_F(EdsHandleTest, ForeignHandlesAreRefusedByEveryOperation) {
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  Sdk sdk;
  Ref image;
  ASSERT_EQ(decode(raw, image), EDS_ERR_OK);
  Ref output;
  ASSERT_EQ(open_stream(m_dir.file("out.tiff"), 1, 1, output), EDS_ERR_OK);

  Ref released;
  ASSERT_EQ(open_stream(m_dir.file("other.tiff"), 1, 1, released), EDS_ERR_OK);
  // Taken before the release, because the old pointer value itself is what the "released stream"
  // case presents.
  EdsBaseRef stale = released.m_ref;
  ASSERT_EQ(released.release(), EDS_ERR_OK);

  // Both buffers are 16-byte aligned, so alignment cannot be the reason they are refused; the
  // misaligned case tests that separately.
  alignas(16) unsigned char zeros[64] = {};
  alignas(16) unsigned char header_copy[64] = {};
  std::memcpy(header_copy, output.m_ref, 16);   // a live stream's first bytes, elsewhere

  struct Case {
    const char* m_label;
    EdsBaseRef m_handle;
  };
  const Case cases[] = {
      {"null", nullptr},
      {"zeroed memory", reinterpret_cast<EdsBaseRef>(zeros)},
      {"copy of a live stream's header", reinterpret_cast<EdsBaseRef>(header_copy)},
      {"misaligned pointer into a live stream",
       reinterpret_cast<EdsBaseRef>(reinterpret_cast<char*>(output.m_ref) + 1)},
      {"unmapped address", reinterpret_cast<EdsBaseRef>(uintptr_t{4096})},
      {"released stream", stale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    EXPECT_EQ(EdsRelease(c.m_handle), EDS_ERR_INVALID_HANDLE);
    // Starts as its own address, which is not null, so the null check below proves that the
    // failing call wrote to it.
    EdsImageRef made = reinterpret_cast<EdsImageRef>(&made);   // must be overwritten
    EXPECT_EQ(EdsCreateImageRef(c.m_handle, &made), EDS_ERR_INVALID_HANDLE);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(EdsSaveImage(c.m_handle, kEdsTargetImageType_TIFF16, EdsSaveImageSetting{},
                           output.m_ref),
              EDS_ERR_INVALID_HANDLE);
    // The bad handle moves to the stream position beside a live image, so both arguments of the
    // save are covered.
    EXPECT_EQ(EdsSaveImage(image.m_ref, kEdsTargetImageType_TIFF16, EdsSaveImageSetting{},
                           c.m_handle),
              EDS_ERR_INVALID_HANDLE);
  }
  EXPECT_EQ(EdsCreateImageRef(output.m_ref, nullptr), EDS_ERR_INVALID_POINTER);

  // None of that disturbed the live objects.
  EXPECT_EQ(EdsSaveImage(image.m_ref, kEdsTargetImageType_TIFF16, EdsSaveImageSetting{},
                         output.m_ref),
            EDS_ERR_OK);
  EXPECT_EQ(output.release(), EDS_ERR_OK);
  EXPECT_EQ(image.release(), EDS_ERR_OK);
  // other.tiff is absent because its stream was released without a save.
  EXPECT_EQ(m_dir.listing(), (std::vector<std::string>{"out.tiff", "photo.CR2"}));
}

TEST_F(EdsHandleTest, HandlesOfTheOtherKindAreRefused) {
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  Sdk sdk;
  Ref image;
  ASSERT_EQ(decode(raw, image), EDS_ERR_OK);
  Ref output;
  ASSERT_EQ(open_stream(m_dir.file("out.tiff"), 1, 1, output), EDS_ERR_OK);

  Ref made;
  EXPECT_EQ(EdsCreateImageRef(image.m_ref, &made.m_ref), EDS_ERR_HANDLE_KIND_MISMATCH)
      << "an image as the stream to decode";
  EXPECT_EQ(made.m_ref, nullptr);
  // The stream argument is valid here, so the mismatch can only come from the first argument.
  EXPECT_EQ(EdsSaveImage(output.m_ref, kEdsTargetImageType_TIFF16, EdsSaveImageSetting{},
                         output.m_ref),
            EDS_ERR_HANDLE_KIND_MISMATCH)
      << "a stream as the image to save";
  EXPECT_EQ(EdsSaveImage(image.m_ref, kEdsTargetImageType_TIFF16, EdsSaveImageSetting{},
                         image.m_ref),
            EDS_ERR_HANDLE_KIND_MISMATCH)
      << "an image as the stream to save into";

  EXPECT_EQ(output.release(), EDS_ERR_OK);
  EXPECT_EQ(image.release(), EDS_ERR_OK);
  EXPECT_EQ(m_dir.listing(), std::vector<std::string>{"photo.CR2"});
}

// Makes its own initialise and terminate calls, and needs the count to be zero on entry: an
// initialisation leaked by an earlier test would fail the first check.
TEST_F(EdsHandleTest, OperationsNeedTheSdkInitialised) {
  const std::string name = m_dir.file("out.tiff");
  Ref stream;
  EXPECT_EQ(open_stream(name, 1, 1, stream), EDS_ERR_NOT_INITIALIZED);
  EXPECT_EQ(stream.m_ref, nullptr);
  EXPECT_EQ(EdsTerminateSDK(), EDS_ERR_NOT_INITIALIZED) << "a terminate without an initialise";

  // The count nests: two initialisations need two terminations.
  EXPECT_EQ(EdsInitializeSDK(), EDS_ERR_OK);
  EXPECT_EQ(EdsInitializeSDK(), EDS_ERR_OK);
  EXPECT_EQ(EdsTerminateSDK(), EDS_ERR_OK);
  // The count went 2 to 1, so opening still works; the next terminate takes it to 0 with this
  // stream still open.
  EXPECT_EQ(open_stream(name, 1, 1, stream), EDS_ERR_OK);
  EXPECT_EQ(EdsTerminateSDK(), EDS_ERR_OK);
  EXPECT_EQ(EdsTerminateSDK(), EDS_ERR_NOT_INITIALIZED);

  Ref image;
  EXPECT_EQ(EdsCreateImageRef(stream.m_ref, &image.m_ref), EDS_ERR_NOT_INITIALIZED);
  // A handle outliving the SDK can still be released, and cleans up after itself.
  EXPECT_EQ(stream.release(), EDS_ERR_OK);
  EXPECT_EQ(m_dir.listing(), std::vector<std::string>{});
}

}  // namespace
