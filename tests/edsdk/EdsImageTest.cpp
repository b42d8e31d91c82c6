// EdsCreateImageRef and EdsSaveImage: the real photo developed exactly as
// `dcraw_emu -T -6 -w` develops it, bad content refused without a word on standard
// error, and a save that fails or never happens leaving the target as it was.

#include "EdsTestSupport.h"
#include "ZCr2Patch.h"

#include <csignal>
#include <sys/resource.h>
#include <tiffio.h>

#ifdef EDSDK_TESTS_HAVE_FIXTURES
#include "ZRawFixtures.h"
#endif

using namespace edsdk_test;

namespace {

const char* const k_old_picture = "the picture that was there before";

class EdsImageTest : public ::testing::Test {
 protected:
  ZScratchFolder m_dir;
};

// Makes writes past limit bytes fail with EFBIG, as a full disk would, for one scope.
// 0: no limit.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) : m_active(limit > 0) {
    if (!m_active) return;
    getrlimit(RLIMIT_FSIZE, &m_saved);
    m_saved_handler = std::signal(SIGXFSZ, SIG_IGN);   // else the process is killed
    rlimit lowered = m_saved;
    lowered.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() {
    if (!m_active) return;
    setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_saved_handler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  bool m_active;
  rlimit m_saved{};
  void (*m_saved_handler)(int) = SIG_DFL;
};

TEST_F(EdsImageTest, ConvertsThePhotoPixelForPixelAsDcrawEmu) {
  // Names with spaces and non-ASCII letters: the SDK takes UTF-8 bytes as they are.
  const std::string raw = photo_copy(m_dir, "Foto vom Grünsee.CR2");
  ASSERT_FALSE(raw.empty());
  const std::string tiff = m_dir.file("Grünsee entwickelt.tiff");
  ASSERT_EQ(convert(raw, tiff), EDS_ERR_OK);
  EXPECT_EQ(m_dir.listing(),
            (std::vector<std::string>{"Foto vom Grünsee.CR2", "Grünsee entwickelt.tiff"}))
      << "only the TIFF is new";

  ZTiffPicture picture;
  ASSERT_TRUE(read_picture(tiff, picture));
  EXPECT_EQ(picture.m_samples, 3);
  EXPECT_EQ(picture.m_bits, 16);
  EXPECT_EQ(picture.m_photometric, PHOTOMETRIC_RGB);
  EXPECT_EQ(picture.m_make, "Canon");
  EXPECT_EQ(picture.m_model, "EOS 30D");
  EXPECT_FALSE(picture.m_software.empty());

  ZTiffPicture reference;
  ASSERT_TRUE(dcraw_emu_reference(m_dir, reference));
  EXPECT_EQ(picture.m_date_time, reference.m_date_time) << "the camera's clock";
  EXPECT_TRUE(same_pixels(picture, reference));
}

#ifdef EDSDK_TESTS_HAVE_FIXTURES
// The CR2 with the camera's orientation tag (0x0112 in IFD0, little-endian) set to
// value; empty when the tag is not there.
std::vector<unsigned char> with_orientation(std::vector<unsigned char> cr2, uint16_t value) {
  auto get = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | (at + i < cr2.size() ? cr2[at + i] : 0);
    return v;
  };
  const size_t ifd = get(4, 4);
  const uint32_t entries = get(ifd, 2);
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t entry = ifd + 2 + 12 * size_t{i};
    if (entry + 12 > cr2.size() || get(entry, 2) != 0x0112) continue;
    cr2[entry + 8] = static_cast<unsigned char>(value & 0xFF);
    cr2[entry + 9] = static_cast<unsigned char>(value >> 8);
    return cr2;
  }
  return {};
}

// The two accepted raw types, small: a CR2 (lossless JPEG in TIFF) and a CRW (CIFF
// heap with Canon's own compression), each compared with dcraw_emu on the same bytes.
TEST_F(EdsImageTest, ConvertsBothRawTypesAsDcrawEmu) {
  struct Case {
    const char* m_label;
    std::vector<unsigned char> m_bytes;
    const char* m_name;
    int m_turn;   // degrees the orientation turns the picture; the pattern turns with it
  };
  const Case cases[] = {
      {"CR2", make_cr2_fixture(), "small.CR2", 0},
      {"CR2 upside down (orientation 3)", with_orientation(make_cr2_fixture(), 3),
       "small3.CR2", 180},
      {"CR2 turned clockwise (orientation 6)", with_orientation(make_cr2_fixture(), 6),
       "small6.CR2", 90},
      {"CR2 turned anticlockwise (orientation 8)", with_orientation(make_cr2_fixture(), 8),
       "small8.CR2", 270},
      {"CRW, decoder table 0", make_crw_fixture(0), "small0.CRW", 0},
      {"CRW, decoder table 2", make_crw_fixture(2), "small2.CRW", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    ASSERT_FALSE(c.m_bytes.empty()) << "no orientation tag to change";
    const std::string raw = m_dir.file(c.m_name);
    const std::string tiff = raw + ".converted.tiff";
    ASSERT_TRUE(write_fixture_file(c.m_bytes, raw.c_str()));
    ASSERT_EQ(convert(raw, tiff), EDS_ERR_OK);
    ZTiffPicture picture;
    ZTiffPicture reference;
    ASSERT_TRUE(read_picture(tiff, picture));
    ASSERT_TRUE(dcraw_emu_picture(raw, reference));
    EXPECT_EQ(picture.m_samples, 3);
    EXPECT_EQ(picture.m_make, "Canon");
    EXPECT_EQ(picture.m_date_time, reference.m_date_time);
    EXPECT_TRUE(same_pixels(picture, reference));
    const bool sideways = c.m_turn == 90 || c.m_turn == 270;
    EXPECT_EQ(picture.m_width, uint32_t(sideways ? raw_fixture_height : raw_fixture_width));
    if (c.m_turn == 0) {
      std::string why;
      EXPECT_TRUE(check_fixture_pattern(picture.m_pixels.data(),
                                        static_cast<int>(picture.m_width),
                                        static_cast<int>(picture.m_height), &why))
          << why;
    }
  }
}

// The offsets of the CR2's directories, in the order of their chain, and where its slice
// table's entry (tag 0xC640, three shorts) is: 0 when there is none.
struct Cr2Layout {
  std::vector<size_t> m_directories;
  size_t m_slice_entry = 0;
};

Cr2Layout cr2_layout(const std::vector<unsigned char>& cr2) {
  auto get = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | (at + i < cr2.size() ? cr2[at + i] : 0);
    return v;
  };
  Cr2Layout layout;
  for (size_t ifd = get(4, 4); ifd != 0 && layout.m_directories.size() < 8;) {
    layout.m_directories.push_back(ifd);
    const uint32_t entries = get(ifd, 2);
    for (uint32_t i = 0; i < entries; ++i) {
      const size_t entry = ifd + 2 + 12 * size_t{i};
      if (get(entry, 2) == 0xC640) layout.m_slice_entry = entry;
    }
    ifd = get(ifd + 2 + 12 * size_t{entries}, 4);
  }
  return layout;
}

// LibRaw's lossless-JPEG loader divides by the slice widths: a table with a width of 0
// that the frame reaches would end the develop step with SIGFPE (a helper that died:
// 2), so it is refused as damaged data before LibRaw's loader sets a sample. The table
// is looked for in the file's own directories, which a damaged file may also have
// emptied.
TEST_F(EdsImageTest, DamagedSliceTablesAreRefusedAsCorruptData) {
  const std::vector<unsigned char> cr2 = make_cr2_fixture();
  const Cr2Layout layout = cr2_layout(cr2);
  const size_t entry = layout.m_slice_entry;
  ASSERT_NE(entry, 0u) << "the fixture has no slice table";
  ASSERT_EQ(layout.m_directories.size(), 4u);
  struct Case {
    const char* m_label;
    int m_value;       // which of the three values becomes 0; -1: none
    bool m_inline;     // the entry's count set to 0
    int m_emptied;     // the directory whose count of entries becomes 0; -1: none
    EdsError m_expected;
  };
  const Case cases[] = {
      {"the slices' width 0", 1, false, -1, EDS_ERR_FILE_DATA_CORRUPT},
      {"the last slice's width 0", 2, false, -1, EDS_ERR_FILE_DATA_CORRUPT},
      // LibRaw then reads the table from the entry's own value field, where the
      // offset stands: the offset's upper half, 0, is a width.
      {"the table's count 0", -1, true, -1, EDS_ERR_FILE_DATA_CORRUPT},
      {"the raw image's directory emptied", -1, false, 3, EDS_ERR_FILE_FORMAT_UNRECOGNIZED},
  };
  Sdk sdk;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    std::vector<unsigned char> damaged = cr2;
    const size_t values = damaged[entry + 8] | (damaged[entry + 9] << 8) |
                          (size_t{damaged[entry + 10]} << 16) | (size_t{damaged[entry + 11]} << 24);
    ASSERT_LT(values + 6, damaged.size());
    ASSERT_LT(values, 0x10000u) << "the offset's upper half would not be 0";
    if (c.m_value >= 0) damaged[values + 2 * c.m_value] = damaged[values + 2 * c.m_value + 1] = 0;
    if (c.m_inline) std::fill(damaged.begin() + entry + 4, damaged.begin() + entry + 8, 0);
    if (c.m_emptied >= 0) {
      const size_t count = layout.m_directories[static_cast<size_t>(c.m_emptied)];
      damaged[count] = damaged[count + 1] = 0;
    }
    const std::string raw = m_dir.file("damaged.CR2");
    ASSERT_TRUE(write_fixture_file(damaged, raw.c_str()));
    Ref image;
    EXPECT_EQ(decode(raw, image), c.m_expected);
    EXPECT_EQ(image.m_ref, nullptr);
  }
}
#endif

// The photo's slice table is (1, 1798, 1798) over a raw picture 3596 wide and a frame of
// 3596 samples a row. LibRaw reads tables whose last width is 0 exactly where the frame
// never reaches that last slice, and more slices than the frame fills: those convert
// as dcraw_emu converts them. Where its loader would divide by zero, or set samples
// beyond the picture (a frame higher than the picture, with slices wider than it), the
// photo is refused as damaged data.
TEST_F(EdsImageTest, SliceTablesAreRefusedOnlyWhereLibRawsLoaderWouldFault) {
  const std::string photo = read_file(k_photo);
  ASSERT_FALSE(photo.empty()) << k_setup_hint;
  struct Case {
    const char* m_label;
    std::array<uint16_t, 3> m_slices;
    uint16_t m_frame_rows;   // 0: the photo's own
    EdsError m_expected;
  };
  const Case cases[] = {
      {"two slices, the last of no width", {2, 1798, 0}, 0, EDS_ERR_OK},
      {"one slice of the whole width, the last of no width", {1, 3596, 0}, 0, EDS_ERR_OK},
      {"more slices than the frame fills", {3, 1798, 0}, 0, EDS_ERR_OK},
      {"a last slice of no width that the frame reaches", {1, 1798, 0}, 0,
       EDS_ERR_FILE_DATA_CORRUPT},
      {"slices of no width", {2, 0, 1798}, 0, EDS_ERR_FILE_DATA_CORRUPT},
      {"a frame twice the picture's height, its last slice beyond the picture",
       {1, 3596, 3596}, 2 * 2360, EDS_ERR_FILE_DATA_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    const std::vector<unsigned char> patched = ztest::with_slices(
        std::vector<unsigned char>(photo.begin(), photo.end()), c.m_slices, c.m_frame_rows);
    ASSERT_FALSE(patched.empty()) << "the photo has no slice table or lossless frame";
    const std::string raw = m_dir.file("sliced.CR2");
    write_file(raw, std::string(patched.begin(), patched.end()));
    const std::string tiff = m_dir.file("sliced.tiff");
    ASSERT_EQ(convert(raw, tiff), c.m_expected);
    if (c.m_expected != EDS_ERR_OK) {
      EXPECT_FALSE(std::filesystem::exists(tiff));
      continue;
    }
    ZTiffPicture picture;
    ZTiffPicture reference;
    ASSERT_TRUE(read_picture(tiff, picture));
    ASSERT_TRUE(dcraw_emu_picture(raw, reference));
    EXPECT_TRUE(same_pixels(picture, reference));
    std::remove(tiff.c_str());
  }
}

TEST_F(EdsImageTest, DecodesTheFileThatWasOpenedNotTheName) {
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  Sdk sdk;
  Ref input;
  ASSERT_EQ(open_stream(raw, 2, 2, input), EDS_ERR_OK);
  // Someone puts another file under the name after the open.
  write_file(m_dir.file("other"), "not a raw file");
  ASSERT_EQ(rename(m_dir.file("other").c_str(), raw.c_str()), 0);

  Ref image;
  EXPECT_EQ(EdsCreateImageRef(input.m_ref, &image.m_ref), EDS_ERR_OK);
  EXPECT_NE(image.m_ref, nullptr);
}

TEST_F(EdsImageTest, UndecodableContentIsRefusedWithoutNoise) {
  const std::string photo = read_file(k_photo);
  ASSERT_GT(photo.size(), 6000000u) << k_setup_hint;
  std::string damaged_data = photo;   // inside the raw data, far from every header
  for (size_t i = 5000000; i < 5000100; ++i) damaged_data[i] = static_cast<char>(~damaged_data[i]);
  std::string wiped_header = photo;
  std::fill(wiped_header.begin(), wiped_header.begin() + 16, '\0');

  struct Case {
    const char* m_label;
    std::string m_bytes;
    EdsError m_expected;
  };
  const Case cases[] = {
      {"empty file", "", EDS_ERR_FILE_FORMAT_UNRECOGNIZED},
      {"text", "not a raw file\n", EDS_ERR_FILE_FORMAT_UNRECOGNIZED},
      {"header wiped", wiped_header, EDS_ERR_FILE_FORMAT_UNRECOGNIZED},
      {"only the first 40 KB", photo.substr(0, 40000), EDS_ERR_FILE_FORMAT_UNRECOGNIZED},
      {"cut in half", photo.substr(0, photo.size() / 2), EDS_ERR_FILE_DATA_CORRUPT},
      {"100 bytes of raw data inverted", damaged_data, EDS_ERR_FILE_DATA_CORRUPT},
  };
  Sdk sdk;
  const std::string raw = m_dir.file("bad.cr2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    write_file(raw, c.m_bytes);
    Ref input;
    ASSERT_EQ(open_stream(raw, 2, 2, input), EDS_ERR_OK);
    Ref image;
    EdsError err = EDS_ERR_OK;
    const std::string noise = captured_stderr(
        m_dir, [&] { err = EdsCreateImageRef(input.m_ref, &image.m_ref); });
    EXPECT_EQ(err, c.m_expected);
    EXPECT_EQ(image.m_ref, nullptr);
    EXPECT_EQ(noise, "") << "LibRaw's messages reached the host's standard error";
  }
}

TEST_F(EdsImageTest, FailedSaveKeepsTheTargetAndLeavesNothingBehind) {
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  Sdk sdk;
  Ref image;
  ASSERT_EQ(decode(raw, image), EDS_ERR_OK);
  const std::string target = m_dir.file("existing.tiff");
  write_file(target, k_old_picture);

  struct Case {
    const char* m_label;
    uint32_t m_type;
    rlim_t m_file_limit;
    EdsError m_expected;
  };
  const Case cases[] = {
      {"target type 0", 0, 0, EDS_ERR_NOT_SUPPORTED},
      {"target type 7", 7, 0, EDS_ERR_NOT_SUPPORTED},
      {"target type 9", 9, 0, EDS_ERR_NOT_SUPPORTED},
      {"the disk is full after 1 MB of the TIFF", 8, 1 << 20, EDS_ERR_STREAM_WRITE_ERROR},
      {"the disk is full before the first byte", 8, 1, EDS_ERR_STREAM_WRITE_ERROR},
  };
  const std::vector<std::string> before = m_dir.listing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    Ref output;
    ASSERT_EQ(open_stream(target, 1, 1, output), EDS_ERR_OK);
    EdsError err = EDS_ERR_OK;
    const std::string noise = captured_stderr(m_dir, [&] {
      FileSizeLimit limit(c.m_file_limit);
      err = EdsSaveImage(image.m_ref, static_cast<EdsTargetImageType>(c.m_type),
                         EdsSaveImageSetting{}, output.m_ref);
    });
    EXPECT_EQ(err, c.m_expected);
    EXPECT_EQ(noise, "") << "libtiff's reports reached the host's standard error";
    EXPECT_EQ(read_file(target), k_old_picture);
    EXPECT_EQ(output.release(), EDS_ERR_OK);
    EXPECT_EQ(m_dir.listing(), before) << "a temporary or partial file was left";
  }
}

TEST_F(EdsImageTest, StreamsDoOnlyWhatTheyWereOpenedFor) {
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  Sdk sdk;
  Ref image;
  ASSERT_EQ(decode(raw, image), EDS_ERR_OK);

  struct Case {
    const char* m_label;
    const char* m_name;
    uint32_t m_disposition;
    uint32_t m_access;
    bool m_save;   // else decode
    EdsError m_expected;
  };
  const Case cases[] = {
      {"decode from a stream that creates its file", "new.tiff", 1, 2, false,
       EDS_ERR_STREAM_PERMISSION_ERROR},
      {"decode from a write-only stream", "photo.CR2", 2, 1, false,
       EDS_ERR_STREAM_PERMISSION_ERROR},
      {"save into a stream on an existing file", "photo.CR2", 2, 2, true,
       EDS_ERR_STREAM_PERMISSION_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    Ref stream;
    ASSERT_EQ(open_stream(m_dir.file(c.m_name), c.m_disposition, c.m_access, stream),
              EDS_ERR_OK);
    Ref made;
    EdsError err = c.m_save ? EdsSaveImage(image.m_ref, kEdsTargetImageType_TIFF16,
                                           EdsSaveImageSetting{}, stream.m_ref)
                            : EdsCreateImageRef(stream.m_ref, &made.m_ref);
    EXPECT_EQ(err, c.m_expected);
    EXPECT_EQ(made.m_ref, nullptr);
  }
  EXPECT_EQ(read_file(raw), read_file(k_photo)) << "the raw file was written to";

  // An output stream takes one picture: the second save finds its file gone.
  Ref output;
  ASSERT_EQ(open_stream(m_dir.file("out.tiff"), 1, 1, output), EDS_ERR_OK);
  EXPECT_EQ(EdsSaveImage(image.m_ref, kEdsTargetImageType_TIFF16, EdsSaveImageSetting{},
                         output.m_ref),
            EDS_ERR_OK);
  const std::string saved = read_file(m_dir.file("out.tiff"));
  EXPECT_EQ(EdsSaveImage(image.m_ref, kEdsTargetImageType_TIFF16, EdsSaveImageSetting{},
                         output.m_ref),
            EDS_ERR_STREAM_NOT_OPEN);
  EXPECT_EQ(read_file(m_dir.file("out.tiff")), saved);
  EXPECT_EQ(m_dir.listing(), (std::vector<std::string>{"out.tiff", "photo.CR2"}));
}

}  // namespace
