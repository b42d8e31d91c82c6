#include "ZCanonImageConvertor.h"
#include "EDSDK.h"
#include "ZFile.h"
#include "ZFileLocation.h"
#include "ZString.h"
#include "ZTmpPath.h"

namespace {

// What an open counts as when there is no path text to hand over: the SDK is never
// given a null or empty name. Not 34, so it never sends the raw file to the copy.
const EdsError k_err_no_path = 0xFFFFFFFFu;

// The SDK is terminated on every way out of convert, an allocation failure included.
struct SdkSession {
  ~SdkSession() { EdsTerminateSDK(); }
};

// The copy of a photo that the SDK cannot open in place. It is written without a name
// where the system can make such a file, so a process killed while it copies (a photo
// may take seconds) leaves nothing behind. Its name is given only once it is complete,
// in a folder made for this call alone, so that no other process or user can take,
// replace or swap that name while the SDK opens it. Where no file without a name can be
// made (Windows, some file systems), the copy is written under its name in that folder.
class PrivateCopy {
 public:
  PrivateCopy() = default;
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  ~PrivateCopy() { remove(); }

  // Copies raw, under the name drawn for it, into a new private folder of the temporary
  // directory drawn is in. False when there is no free name, when the temporary
  // directory lets other users swap names in it, when the raw is larger than any raw
  // file can be or than the temporary directory has room for, or when the copy fails.
  bool make(const ZFileLocation& raw, const ZFileLocation& drawn) {
    if (drawn.m_name.inq_length() == 0) return false;
    ZFileLocation temp_directory = drawn;
    temp_directory.set_name(ZUString());
    if (!ZFile::inq_is_trusted_directory(temp_directory)) return false;
    // The long part, the copy, comes before anything has a name: the folder is made only
    // for the moment the SDK needs a name to open.
    ZUnnamedCopy unnamed;
    const ZUnnamedCopy::copy_t made =
        unnamed.make(raw, temp_directory, ZCanonImageConvertor::k_largest_raw);
    if (made == ZUnnamedCopy::copy_failed || !make_folder()) return false;
    m_file = m_folder;
    m_file.set_name(drawn.m_name);
    m_copied = made == ZUnnamedCopy::copy_made
                   ? unnamed.link_to(m_file)
                   : ZFile(raw).copy_to_new(m_file, ZCanonImageConvertor::k_largest_raw);
    return m_copied;
  }

  [[nodiscard]] const ZFileLocation& inq_file() const { return m_file; }

  // Once the SDK holds the copy open, or failed to, its name has no more use: removed at
  // once, a process killed later leaves nothing behind. An SDK that holds the file
  // without letting others delete it (as Windows can) makes the removal fail: what is
  // left is kept in mind and removed again, once the SDK has let go of it.
  void remove() {
    if (m_copied && ZFile::delete_file(m_file)) m_copied = false;
    if (m_folder_made && !m_copied && ZFile::remove_directory(m_folder)) m_folder_made = false;
  }

 private:
  // Makes the private folder in the temporary directory under a fresh name.
  bool make_folder() {
    for (int attempt = 0; attempt < k_folder_attempts && !m_folder_made; ++attempt) {
      // A fresh name on every attempt: the one before was taken since it was drawn.
      ZTmpPath folder(ZUString(u"KW-"), ZUString());
      if (folder.inq_path().m_name.inq_length() == 0) return false;
      if (!ZFile::inq_is_trusted_directory(folder.inq_path())) return false;
      m_folder = folder.inq_path();
      m_folder.name_to_directory();
      m_folder_made = ZFile::create_private_directory(m_folder);
      if (!m_folder_made && !ZFile::inq_exists(m_folder)) return false;
    }
    return m_folder_made;
  }

  static constexpr int k_folder_attempts = 16;
  ZFileLocation m_folder;
  ZFileLocation m_file;
  bool m_folder_made = false;
  bool m_copied = false;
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
  return ZFile::inq_system_path(location);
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

  PrivateCopy copy;
  if (err == EDS_ERR_FILE_OPEN_ERROR && copy.make(raw_path, tmp_path.inq_path())) {
    path = narrow_path(copy.inq_file());
    err = open_stream(path, kEdsFileCreateDisposition_OpenExisting, kEdsAccess_ReadWrite,
                      input);
    copy.remove();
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
  }
  image.release();
  // Every stream and image of the SDK is released: a copy it kept from being removed
  // goes now, before the session ends.
  copy.remove();
  // Leaving the scope ends the SDK session.
  return err == EDS_ERR_OK ? zrawerr_ok : zrawerr_not_converted;
}
