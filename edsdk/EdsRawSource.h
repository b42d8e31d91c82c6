#pragma once
// LibRaw's input, read from a stream's descriptor rather than by the file's name.

#include "EdsNativeFile.h"
#include <cstddef>
// libraw.h, not its datastream header alone: on Windows it sets the macros that decide
// the datastream's virtual functions (wide file names when the C++ library has them,
// so after a C++ header), and the class must look as it did when LibRaw was built.
#include "libraw.h"
#include "libraw_version.h"
#include <memory>
#include <string>

// LibRaw asks every input for a JasPer stream (for its old RED decoder) before 0.21, from
// 0.21 on only when built with that decoder, and from 0.22 on never.
#if !LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21) || defined(LIBRAW_OLD_VIDEO_SUPPORT)
#define EDSDK_LIBRAW_WANTS_JAS_STREAM 1
#else
#define EDSDK_LIBRAW_WANTS_JAS_STREAM 0
#endif

namespace edsdk {

/// A LibRaw datastream over an open file, which it reads at offsets of its own
/// (native_file::read_at) and does not own: the stream handle keeps the file. Buffered, so LibRaw's byte-at-a-time decoders stay cheap. A failed read
/// (not the end of the file) is remembered; LibRaw sees it as the end. detach() cuts it
/// off from the file: LibRaw keeps a pointer to its input after decoding, so the
/// object outlives the stream handle while its file does not.
class RawSource : public LibRaw_abstract_datastream {
 public:
  RawSource(NativeFile file, std::string name);
  ~RawSource() override;
  RawSource(const RawSource&) = delete;
  RawSource& operator=(const RawSource&) = delete;

  void detach();
  /// Reads up to n bytes at offset into dst without moving the position LibRaw reads
  /// from; the count read, short at the end of the file, after a failed read (which
  /// read_failed() then tells) and once detached.
  size_t read_at(INT64 offset, void* dst, size_t n);
  /// True once a read of the file failed or the file's size could not be had.
  [[nodiscard]] bool read_failed() const { return m_failed; }

  int valid() override;
  int read(void* ptr, size_t size, size_t nmemb) override;
  int seek(INT64 offset, int whence) override;
  INT64 tell() override;
  INT64 size() override;
  // LibRaw's Huffman decoders call this once per byte of the raw data: one compare.
  int get_char() override { return m_cursor < m_end ? *m_cursor++ : get_char_slow(); }
  char* gets(char* str, int size) override;
  int scanf_one(const char* format, void* value) override;
  int eof() override;
#if EDSDK_LIBRAW_WANTS_JAS_STREAM
  void* make_jas_stream() override;
#endif
  const char* fname() override;

 private:
  int get_char_slow();
  [[nodiscard]] INT64 position() const { return m_base + (m_cursor - m_buffer.get()); }
  // Moves to offset, keeping the buffered bytes when offset lies among them.
  void move_to(INT64 offset);
  // Refills the buffer at the position; false at the end or on a failed read.
  bool refill();

  NativeFile m_fd;
  std::string m_name;
  INT64 m_size = 0;
  std::unique_ptr<unsigned char[]> m_buffer;
  // The position is m_base + (m_cursor - m_buffer); [m_buffer, m_end) holds the file's
  // bytes from m_base on (none after a move outside them).
  INT64 m_base = 0;
  const unsigned char* m_cursor;
  const unsigned char* m_end;
  bool m_failed = false;
};

}  // namespace edsdk
