// File streams on Windows. There is no file without a name here, so a stream that
// creates its file always writes a sibling of the target, which a kill can leave behind;
// everything else fails and is cleaned up as on POSIX.
#include "EdsFileStream.h"
#include "EdsErrors.h"
#include "EdsWindowsSupport.h"
#include <cstdio>
#include <memory>
#include <windows.h>

namespace {

const int k_temp_attempts = 16;

// Everything that another process may do meanwhile: the converter removes its temporary
// copy of a raw file while the stream on it is still open, which Windows refuses unless
// every open of that file lets it.
constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool file_attributes(const std::wstring& path, DWORD* attributes) {
  *attributes = GetFileAttributesW(path.c_str());
  return *attributes != INVALID_FILE_ATTRIBUTES;
}

// Real Windows refuses to open a file with the read-only attribute for writing, to
// anybody; Wine run by root lets it happen (the Unix permission check passes). Checked
// here, both behave alike, and the converter turns to its temporary copy on either.
bool writable_regular(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

// A handle on the regular file path (opened as asked), or k_no_file: a folder, a device
// (NUL, a console, a pipe) or a file with the read-only attribute never gives one.
HANDLE open_regular(const std::wstring& path, DWORD access) {
  DWORD attributes;
  if (!file_attributes(path, &attributes) || !writable_regular(attributes)) return nullptr;
  HANDLE file = CreateFileW(path.c_str(), access, k_share_all, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return nullptr;
  }
  return file;
}

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// An existing target must be one that a plain create could have replaced: a regular
// file this user may write, and that nobody holds open against writers. The probe opens
// it without truncating, so it stays intact.
bool target_replaceable(const std::wstring& target) {
  DWORD attributes;
  if (!file_attributes(target, &attributes)) return missing(GetLastError());
  if (!writable_regular(attributes)) return false;
  HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, k_share_all, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return missing(GetLastError());
  const bool regular = GetFileType(file) == FILE_TYPE_DISK;
  CloseHandle(file);
  return regular;
}

// Puts a fresh hidden name beside target into *name; it does not grow with the target's.
void draw_sibling(const std::wstring& target, std::wstring* name) {
  wchar_t leaf[40];
  std::swprintf(leaf, sizeof leaf / sizeof leaf[0], L".edsdk-%016llx.tmp",
                static_cast<unsigned long long>(edsdk::windows::random_word()));
  *name = edsdk::windows::folder_prefix(target);
  name->append(leaf);
}

// Creates the sibling in the target's folder, so the final move stays on one volume and
// a folder that is missing or not writable fails now, at the open. The name is in
// *temp_name before the file exists, so nothing can fail after it was made; it is
// cleared when the create fails, as the name may then be someone else's. Opened for
// nobody else: a half-written TIFF is no file for others to read.
HANDLE create_temp_beside(const std::wstring& target, std::wstring* temp_name) {
  for (int attempt = 0; attempt < k_temp_attempts; ++attempt) {
    draw_sibling(target, temp_name);
    HANDLE file = CreateFileW(temp_name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    temp_name->clear();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return nullptr;
  }
  return nullptr;
}

// The finished TIFF is hidden no more: the attribute would otherwise go with it to the
// target's name (a move keeps it, and Wine's replace does not take the target's).
bool unhide(HANDLE file) {
  FILE_BASIC_INFO basic{};   // zero times: left as they are
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Puts the finished sibling in the target's place. An existing target is replaced with
// ReplaceFileW, which keeps what the target had beside its content (its attributes and
// access list: who may read the TIFF), as POSIX keeps the mode; with no target, or when
// the replace took the target away but could not move the sibling, a plain move.
bool put_in_place(const std::wstring& temp, const std::wstring& target) {
  if (ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                   REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                   nullptr))
    return true;
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT) return false;
  return MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

namespace edsdk {

FileStream::FileStream(std::string name, bool creates, bool readable)
    : __EdsObject(ObjectKind::stream),
      m_name(std::move(name)),
      m_creates(creates),
      m_readable(readable) {}

FileStream::~FileStream() {
  if (m_fd != k_no_file) CloseHandle(m_fd);
  if (!m_temp_name.empty()) DeleteFileW(m_temp_name.c_str());
}

EdsError FileStream::open(const char* name, EdsUInt32 disposition, EdsUInt32 access,
                          FileStream** out) {
  *out = nullptr;
  const bool creates = disposition == kEdsFileCreateDisposition_CreateAlways;
  const bool readable = access == kEdsAccess_ReadWrite;

  // Made first, so that nothing below can fail after a file was opened or created.
  std::unique_ptr<FileStream> stream(new FileStream(name, creates, readable));
  std::wstring& target = stream->m_target;
  if (!windows::utf8_to_wide(stream->m_name, &target) || target.empty())
    return EDS_ERR_FILE_OPEN_ERROR;
  if (creates) {
    if (target.back() == L'\\' || target.back() == L'/' || !target_replaceable(target))
      return EDS_ERR_FILE_OPEN_ERROR;
    stream->m_fd = create_temp_beside(target, &stream->m_temp_name);
  } else {
    stream->m_fd = open_regular(target, readable ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE);
  }
  if (stream->m_fd == k_no_file) return EDS_ERR_FILE_OPEN_ERROR;
  *out = stream.release();
  return EDS_ERR_OK;
}

bool FileStream::finish_save(bool written_ok) {
  if (m_fd == k_no_file) return false;   // finished before: nothing is left to name
  bool ok = written_ok && unhide(m_fd);
  if (!CloseHandle(m_fd)) ok = false;
  m_fd = k_no_file;
  if (m_temp_name.empty()) return false;
  if (ok) ok = put_in_place(m_temp_name, m_target);
  if (!ok) DeleteFileW(m_temp_name.c_str());
  m_temp_name.clear();
  return ok;
}

}  // namespace edsdk
