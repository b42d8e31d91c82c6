#pragma once
// A read stream over a block of memory.

#include "ZRStream.h"

class ZData;

/// Reads a block of memory that it does not own: the bytes must stay valid and
/// unchanged while the stream reads them. It hands the block over whole or, with a
/// block size, in pieces of that many bytes (the last one shorter), so that a reader
/// sees the data as a file-backed stream would. It can seek to any position from 0 to
/// the size; the line counter is then recounted from the start.
class ZMemoryRStream : public ZRStream {
 public:
  /// The n bytes at data (none for a null data or an n below 1), in blocks of
  /// block_size bytes, or in one block when block_size is 0 or less.
  ZMemoryRStream(const void* data, int n, int block_size = 0) noexcept;
  /// The m_nbytes bytes of buffer, which must outlive the stream unchanged.
  explicit ZMemoryRStream(const ZData& buffer, int block_size = 0) noexcept;

  /// Moves to a byte position from 0 to the size and answers it. -1 in error, and for a
  /// position outside the data, which leaves the stream as it was.
  long long seek(long long position) override;
  /// The byte count given at construction.
  [[nodiscard]] long long inq_size() const override { return m_total; }

 protected:
  bool next_block(const unsigned char*& data, int& size) override;

 private:
  const unsigned char* m_bytes;
  int m_total;
  int m_block_size;
  int m_next;  // offset of the first byte not yet handed over
};
