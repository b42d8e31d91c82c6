#pragma once
// A file stream of the SDK stand-in: an open descriptor (a HANDLE on Windows) on the file
// its name gave.

#include "EdsNativeFile.h"
#include "EdsObject.h"
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace edsdk {

/// The object behind a stream handle. A stream on an existing file (disposition 2)
/// holds that file's descriptor, which decoding reads, so the file decoded is the file
/// opened even if the name is changed later. A stream that creates its file
/// (disposition 1) holds a new file without a name in the target's folder instead, so
/// that a process killed at any moment leaves nothing behind: the file gets a name only
/// when a save completes, and takes the target's place in one rename. Where the file
/// system cannot make a file without a name, it is a hidden sibling of the target from
/// the open on. Destroying a stream whose save never completed removes what it made.
/// Windows has no file without a name: there (windows/EdsFileStreamWindows.cpp) the new
/// file is always a sibling, which a kill can leave behind, and the open of an existing
/// file lets others delete and rename it meanwhile.
/// One thread at a time.
class FileStream : public __EdsObject {
 public:
  /// Opens name (UTF-8). EDS_ERR_FILE_OPEN_ERROR (34) when the named file cannot be
  /// opened as asked: missing, not a regular file, no permission, and for disposition 1
  /// a folder that is missing or cannot be written, or an existing target that could
  /// not be written. Never blocks on a FIFO. On Windows a name that is not valid UTF-8,
  /// and a file with the read-only attribute (checked here, as Wine run by root would
  /// let it be written), answer 34 as well. On success *out holds a new stream.
  /// disposition and access must be 1 or 2 (checked by the caller).
  [[nodiscard]] static EdsError open(const char* name, EdsUInt32 disposition,
                                     EdsUInt32 access, FileStream** out);
  ~FileStream();

  /// True for a stream on an existing file opened with read access.
  [[nodiscard]] bool can_decode() const {
    return !m_creates && m_readable && m_fd != k_no_file;
  }
  /// True for a stream that creates its file and has not been saved into yet.
  [[nodiscard]] bool can_save() const { return m_creates && m_fd != k_no_file; }
  /// True for a stream that creates its file (saved into or not).
  [[nodiscard]] bool creates() const { return m_creates; }

  /// The descriptor to decode from, or to write the TIFF into when can_save(). That of a
  /// creating stream is open for reading and writing whatever the access, since libtiff
  /// reads back what it wrote.
  [[nodiscard]] NativeFile descriptor() const { return m_fd; }
  /// The name the stream was opened with.
  [[nodiscard]] const std::string& name() const { return m_name; }

  /// Ends a save: if written_ok, gives the new file the permission bits of the target it
  /// replaces (a new target keeps 0666 less the umask), closes it and puts it in the
  /// target's place in one rename. Any failure on the way removes what was made, and the
  /// target stays as it was. False when the TIFF did not arrive at the target. The
  /// stream cannot be saved into again either way. On Windows the replaced target's
  /// attributes and access list are kept instead of its permission bits.
  [[nodiscard]] bool finish_save(bool written_ok);

 private:
  FileStream(std::string name, bool creates, bool readable);

  std::string m_name;
#ifdef _WIN32
  std::wstring m_target;      // m_name as the system takes it
  // Of a creating stream: the sibling, from its creation to the final move.
  std::wstring m_temp_name;
#else
  // Of a creating stream: the hidden sibling, from its creation to the final rename.
  std::string m_temp_name;
#endif
  NativeFile m_fd = k_no_file;
  bool m_creates;
  bool m_readable;
  bool m_unnamed = false;   // m_fd is a file without a name yet
};

#ifndef _WIN32

/// The system calls through which creating streams make, name and replace files, so that
/// a test can fail any of them (a file system without unnamed files, a full folder).
/// Internal: libedsdk.so does not export it. Replace entries only while no stream is
/// being opened or finished.
struct FileStreamCalls {
  int (*m_open)(const char* path, int flags, mode_t mode);
  int (*m_stat)(const char* path, struct stat* st);
  int (*m_fchmod)(int fd, mode_t mode);
  int (*m_linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
  int (*m_rename)(const char* from, const char* to);
  int (*m_unlink)(const char* path);
};

/// The table in use; starts as the system's own calls.
[[nodiscard]] FileStreamCalls& file_stream_calls();
#endif

}  // namespace edsdk
