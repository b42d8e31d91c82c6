#pragma once
// A read stream over a file.

#include "ZRStream.h"
#include "ZUString.h"

class ZFileLocation;

/// Reads a file from its start, in blocks of up to 65536 bytes held by the stream.
/// The path is a library path text ("\" as the separator). A file that cannot be opened
/// reads as empty data: test inq_is_open. A read that fails ends the data as the end of
/// the file does: test inq_read_failed to tell the two apart. The file is closed by
/// close or the destructor.
class ZFileRStream : public ZRStream {
 public:
  static constexpr int k_block_size = 65536;

  explicit ZFileRStream(const ZUString& path);
  explicit ZFileRStream(const ZFileLocation& location);
  ~ZFileRStream() override;

  /// Closes the file; the data then ends (bytes of the current block stay readable).
  void close() override;
  /// Whether the file is open: false when it could not be opened, or after close.
  [[nodiscard]] bool inq_is_open() const noexcept { return m_fd >= 0; }
  /// Whether a read of the file failed (its data then ended early), or the stream's
  /// block could not be allocated.
  [[nodiscard]] bool inq_read_failed() const noexcept { return m_read_failed; }
  /// A file may change while it is read: the size is not known.
  [[nodiscard]] long long inq_size() const override { return -1; }

 protected:
  bool next_block(const unsigned char*& data, int& size) override;

 private:
  int m_fd;
  bool m_read_failed = false;
  bool m_at_end = false;
  unsigned char* m_buffer = nullptr;  // k_block_size bytes, made at the first read
};
