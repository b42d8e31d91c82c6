#include "ZCanonImageConvertor.h"
#include "EDSDK.h"
#include "ZFile.h"
#include "ZFileLocation.h"
#include "ZString.h"
#include "ZTmpPath.h"
#include "platform/ZPlatformFile.h"

namespace {

// What an open counts as when there is no path text to hand over: the SDK is never
// given a null or empty name. Not 34, so it never sends the raw file to the copy.
const EdsError k_err_no_path = 0xFFFFFFFFu;

// The SDK is terminated on every way out of convert, an allocation failure included.
struct SdkSession {
  ~SdkSession() { EdsTerminateSDK(); }
};

// A temporary copy of the user's photo must never outlive the call.
struct CopyGuard {
  const ZFileLocation& m_location;
  bool m_copied = false;
  ~CopyGuard() {
    if (m_copied) ZFile(m_location).delete_file();
  }
};

// Each handle made is released exactly once, and one never made is never released.
struct Handle {
  EdsBaseRef m_ref = nullptr;
  void release() {
    if (m_ref) EdsRelease(m_ref);
    m_ref = nullptr;
  }
  ~Handle() { release(); }
};

// The SDK opens files by name, so it is handed the name the system itself takes.
ZString narrow_path(const ZFileLocation& location) {
  return zplatform::native_path_text(location.inq_path());
}

// A handle is taken only from a call that answered 0: whatever a failing call left in
// its out-parameter was never made, and releasing it could free an object of the SDK's
// that is still in use.
EdsError open_stream(const ZString& path, EdsFileCreateDisposition disposition,
                     EdsAccess access, Handle& stream) {
  if (path.inq_length() == 0) return k_err_no_path;
  EdsStreamRef made = nullptr;
  EdsError err = EdsCreateFileStream(path, disposition, access, &made);
  if (err == EDS_ERR_OK) stream.m_ref = made;
  return err;
}

EdsError create_image(const Handle& input, Handle& image) {
  EdsImageRef made = nullptr;
  EdsError err = EdsCreateImageRef(input.m_ref, &made);
  if (err == EDS_ERR_OK) image.m_ref = made;
  return err;
}

}  // namespace

zrawerr_t ZCanonImageConvertor::convert(const ZFileLocation& raw_path,
                                        const ZFileLocation& tiff_path) {
  EdsError err = EdsInitializeSDK();
  SdkSession session;
  if (err != EDS_ERR_OK) return zrawerr_not_converted;

  ZString path = narrow_path(raw_path);
  Handle input;
  err = open_stream(path, kEdsFileCreateDisposition_OpenExisting, kEdsAccess_ReadWrite,
                    input);

  // A name is drawn on every call, also when no copy will be needed.
  ZTmpPath tmp_path(ZUString(u"KW-"), ZUString(u".tiff"));
  const ZFileLocation tmp_location = tmp_path.inq_path();
  CopyGuard copy{tmp_location};

  if (err == EDS_ERR_FILE_OPEN_ERROR) {
    if (ZFile(raw_path).copy_to(tmp_location)) {
      copy.m_copied = true;
      path = narrow_path(tmp_location);
      err = open_stream(path, kEdsFileCreateDisposition_OpenExisting, kEdsAccess_ReadWrite,
                        input);
    }
  }

  Handle image;
  if (err == EDS_ERR_OK) err = create_image(input, image);
  input.release();

  if (err == EDS_ERR_OK) {
    EdsSaveImageSetting setting = {0, 0, 0};
    const ZString tiff_text = narrow_path(tiff_path);
    Handle output;
    err = open_stream(tiff_text, kEdsFileCreateDisposition_CreateAlways, kEdsAccess_Write,
                      output);
    if (err == EDS_ERR_OK)
      err = EdsSaveImage(image.m_ref, kEdsTargetImageType_TIFF16, setting, output.m_ref);
    output.release();
    image.release();
  }
  // Leaving the scope deletes the copy, then ends the SDK session.
  return err == EDS_ERR_OK ? zrawerr_ok : zrawerr_not_converted;
}
