#include "ZMemoryRStream.h"

#include "ZData.h"

ZMemoryRStream::ZMemoryRStream(const void* data, int n, int block_size) noexcept
    : m_bytes(static_cast<const unsigned char*>(data)),
      m_total(data && n > 0 ? n : 0),
      m_block_size(block_size > 0 ? block_size : m_total),
      m_next(0) {}

ZMemoryRStream::ZMemoryRStream(const ZData& buffer, int block_size) noexcept
    : ZMemoryRStream(buffer.m_data, buffer.m_nbytes, block_size) {}

bool ZMemoryRStream::next_block(const unsigned char*& data, int& size) {
  if (m_next >= m_total) return false;
  int left = m_total - m_next;
  size = left < m_block_size ? left : m_block_size;
  data = m_bytes + m_next;
  m_next += size;
  return true;
}

long long ZMemoryRStream::seek(long long position) {
  if (m_error || position < 0 || position > m_total) return -1;
  int target = static_cast<int>(position);
  // The block that holds the target becomes the current one, as if read up to there;
  // the line counter has to be found again from the start.
  int start = m_block_size > 0 ? target - target % m_block_size : 0;
  int line = 0;
  for (int k = 0; k < target; ++k)
    if (m_bytes[k] == 0x0A) ++line;
  if (start < m_total) {
    int left = m_total - start;
    set_block(m_bytes + start, left < m_block_size ? left : m_block_size);
    m_next = start + (left < m_block_size ? left : m_block_size);
  } else {
    set_block(nullptr, 0);
    m_next = m_total;
  }
  set_location(target - start, target, line);
  return position;
}
