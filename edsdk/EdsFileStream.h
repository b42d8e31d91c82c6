#pragma once
// A file stream of the SDK stand-in: an open descriptor on the file its name gave.

#include "EdsObject.h"
#include <string>

namespace edsdk {

/// The object behind a stream handle. A stream on an existing file (disposition 2)
/// holds that file's descriptor, which decoding reads, so the file decoded is the file
/// opened even if the name is changed later. A stream that creates its file
/// (disposition 1) holds a fresh temporary file beside the target instead: the target
/// is not touched until a save completes and renames the temporary file onto it.
/// Destroying a stream whose save never completed removes its temporary file.
/// One thread at a time.
class FileStream : public __EdsObject {
 public:
  /// Opens name (UTF-8). EDS_ERR_FILE_OPEN_ERROR (34) when the named file cannot be
  /// opened as asked: missing, not a regular file, no permission, and for disposition 1
  /// a folder that is missing or cannot be written, or an existing target that could
  /// not be written. Never blocks on a FIFO. On success *out holds a new stream.
  /// disposition and access must be 1 or 2 (checked by the caller).
  [[nodiscard]] static EdsError open(const char* name, EdsUInt32 disposition,
                                     EdsUInt32 access, FileStream** out);
  ~FileStream();

  /// True for a stream on an existing file opened with read access.
  [[nodiscard]] bool can_decode() const { return !m_creates && m_readable && m_fd >= 0; }
  /// True for a stream that creates its file and has not been saved into yet.
  [[nodiscard]] bool can_save() const { return m_creates && m_fd >= 0; }
  /// True for a stream that creates its file (saved into or not).
  [[nodiscard]] bool creates() const { return m_creates; }

  /// The descriptor to decode from, or to write the TIFF into when can_save().
  [[nodiscard]] int descriptor() const { return m_fd; }
  /// The name the stream was opened with.
  [[nodiscard]] const std::string& name() const { return m_name; }

  /// Ends a save: closes the temporary file and, if written_ok and the close succeeded,
  /// renames it onto the target. Otherwise removes it, and the target stays as it was.
  /// False when the TIFF did not arrive at the target. The stream cannot be saved into
  /// again either way.
  [[nodiscard]] bool finish_save(bool written_ok);

 private:
  FileStream(std::string name, bool creates, bool readable);

  std::string m_name;
  std::string m_temp_name;   // of a creating stream, while its temporary file exists
  int m_fd = -1;
  bool m_creates;
  bool m_readable;
};

}  // namespace edsdk
