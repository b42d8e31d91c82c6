#pragma once
// A write stream into a block the caller has set aside, for measuring the stream's own
// formatting without the cost of a growing destination.

#include "ZWStream.h"

#include <cstring>

/// Appends everything written to a fixed block that it does not own. A write that would
/// pass the end of the block takes nothing and answers false, so the block is never
/// overrun; rewind starts again at its beginning. One thread at a time.
class ZBufferWStream : public ZWStream {
 public:
  ZBufferWStream(unsigned char* block, int size) noexcept : m_block(block), m_size(size) {}
  ZBufferWStream(const ZBufferWStream&) = delete;
  ZBufferWStream& operator=(const ZBufferWStream&) = delete;

  bool write(const void* data, int nbytes) override {
    if (nbytes < 1 || data == nullptr) return true;
    if (nbytes > m_size - m_used) return false;
    std::memcpy(m_block + m_used, data, static_cast<size_t>(nbytes));
    m_used += nbytes;
    return true;
  }

  void rewind() noexcept { m_used = 0; }
  [[nodiscard]] int inq_used() const noexcept { return m_used; }
  [[nodiscard]] const unsigned char* inq_block() const noexcept { return m_block; }

 private:
  unsigned char* m_block;
  int m_size;
  int m_used = 0;
};
