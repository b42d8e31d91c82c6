#include "ZRStream.h"

#include "ZData.h"
#include "ZProgramErrorOutput.h"
#include "ZString.h"

#include <cstdint>
#include <cstring>

namespace {

// The counters are 32 bits wide; past 2^31 bytes they wrap instead of overflowing.
void add_to(int& counter, int n) noexcept {
  counter = static_cast<int>(static_cast<unsigned int>(counter) + static_cast<unsigned int>(n));
}

std::uint32_t big_endian_32(const unsigned char* b) noexcept {
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
         std::uint32_t(b[3]);
}

std::uint16_t big_endian_16(const unsigned char* b) noexcept {
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

// memcpy of a size known only at run time is a call; a short run of a known size is
// a few moves. Two copies that overlap in the middle cover every length in between.
void copy_bytes(unsigned char* out, const unsigned char* in, int n) noexcept {
  if (n > 16) {
    std::memcpy(out, in, static_cast<size_t>(n));
  } else if (n >= 8) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else {
    for (int k = 0; k < n; ++k) out[k] = in[k];
  }
}

}  // namespace

ZRStream::~ZRStream() = default;

void ZRStream::close() {}

long long ZRStream::seek(long long) {
  m_error = rstream_not_supported;
  return -1;
}

bool ZRStream::load() {
  if (m_data && m_index < m_size) return true;
  m_data = nullptr;
  m_index = 0;
  // A block without bytes breaks the contract of next_block; taking it for the end
  // keeps the readers from looping on it.
  if (next_block(m_data, m_size) && m_data && m_size > 0) return true;
  m_data = nullptr;
  m_size = 0;
  return false;
}

int ZRStream::peek() {
  if (!m_error && m_data && m_index < m_size) return m_data[m_index];  // no load call
  if (m_error || !load()) return -1;
  return m_data[m_index];
}

void ZRStream::advance() {
  if (m_error) return;
  ZASSERT(m_index < m_size);
  if (m_index >= m_size || !m_data) return;
  if (m_data[m_index] == 0x0A) add_to(m_line, 1);
  ++m_index;
  add_to(m_position, 1);
}

int ZRStream::get() {
  // A byte left in the block is taken without the calls; the counters move as advance
  // moves them.
  if (!m_error && m_data && m_index < m_size) {
    int b = m_data[m_index++];
    if (b == 0x0A) add_to(m_line, 1);
    add_to(m_position, 1);
    return b;
  }
  int c = peek();
  if (c >= 0) advance();
  return c;
}

void ZRStream::count_lines(const unsigned char* p, int n) noexcept {
  if (!p) return;
  for (int k = 0; k < n; ++k)
    if (p[k] == 0x0A) add_to(m_line, 1);
}

void ZRStream::set_block(const unsigned char* data, int size) noexcept {
  if (m_error) return;
  m_data = data;
  m_size = size;
}

void ZRStream::set_location(int index, int position, int line) noexcept {
  if (m_error) return;
  m_index = index;
  m_position = position;
  m_line = line;
}

ZUString ZRStream::inq_location(bool position) const {
  if (m_error) return ZUString();
  ZUString text(position ? "[" : ":");
  if (position)
    text << m_position << "]";
  else
    text << m_line + 1;
  return text;
}

// --- binary values ---------------------------------------------------------------------

bool ZRStream::read_binary(unsigned char& v) {
  if (m_error) return false;
  if (!load()) {
    m_error = rstream_end;
    return false;
  }
  v = m_data[m_index++];
  add_to(m_position, 1);
  return true;
}

inline const unsigned char* ZRStream::value_bytes(unsigned char* copy, int n) {
  if (!m_error && m_data && static_cast<long long>(m_index) + n <= m_size) {
    const unsigned char* p = m_data + m_index;
    m_index += n;
    add_to(m_position, n);
    return p;
  }
  return read_bytes(copy, n) ? copy : nullptr;
}

bool ZRStream::read_binary(short& v) {
  unsigned char b[2];
  const unsigned char* p = value_bytes(b, 2);
  if (!p) return false;
  v = static_cast<short>(big_endian_16(p));
  return true;
}

bool ZRStream::read_binary(unsigned short& v) {
  unsigned char b[2];
  const unsigned char* p = value_bytes(b, 2);
  if (!p) return false;
  v = big_endian_16(p);
  return true;
}

bool ZRStream::read_binary(int& v) {
  unsigned char b[4];
  const unsigned char* p = value_bytes(b, 4);
  if (!p) return false;
  v = static_cast<int>(big_endian_32(p));
  return true;
}

bool ZRStream::read_binary(unsigned int& v) {
  unsigned char b[4];
  const unsigned char* p = value_bytes(b, 4);
  if (!p) return false;
  v = big_endian_32(p);
  return true;
}

bool ZRStream::read_binary(long& v) {
  unsigned char b[4];
  const unsigned char* p = value_bytes(b, 4);
  if (!p) return false;
  v = static_cast<std::int32_t>(big_endian_32(p));
  return true;
}

bool ZRStream::read_binary(unsigned long& v) {
  unsigned char b[4];
  const unsigned char* p = value_bytes(b, 4);
  if (!p) return false;
  v = big_endian_32(p);
  return true;
}

bool ZRStream::read_binary(float& v) {
  unsigned char b[4];
  const unsigned char* p = value_bytes(b, 4);
  if (!p) return false;
  std::uint32_t bits = big_endian_32(p);
  std::memcpy(&v, &bits, sizeof v);
  return true;
}

bool ZRStream::read_binary(ZData& buffer, bool count_lines) {
  if (m_error) return false;
  // A stored empty buffer at the very end of the data is complete: asking for a block
  // here would turn it into a failed read.
  if (buffer.m_nbytes <= 0) return true;
  return read_bytes(buffer.m_data, buffer.m_nbytes, count_lines, nullptr);
}

bool ZRStream::read_binary(ZString& s, bool count_lines) {
  if (m_error) return false;
  ZData bytes;
  for (;;) {
    if (!load()) {
      m_error = rstream_end;
      return false;
    }
    // The whole run up to the zero byte is taken from the block at once.
    const unsigned char* start = m_data + m_index;
    int left = m_size - m_index;
    const void* zero = std::memchr(start, 0, static_cast<size_t>(left));
    int take = zero ? static_cast<int>(static_cast<const unsigned char*>(zero) - start) + 1 : left;
    if (!bytes.append(start, take)) {
      // Stop here rather than let the next read start in the middle of the string.
      m_error = rstream_no_memory;
      return false;
    }
    m_index += take;
    add_to(m_position, take);
    if (zero) break;
  }
  if (count_lines) this->count_lines(bytes.m_data, bytes.m_nbytes);
  s.assign(reinterpret_cast<const char*>(bytes.m_data), bytes.m_nbytes - 1);
  return true;
}

bool ZRStream::read_packed_int(unsigned int& v) {
  if (m_error) return false;
  if (m_data && m_index < m_size) {
    // The whole value in the block: decoded in place. Otherwise the general path below
    // gathers it across the boundary.
    const unsigned char* p = m_data + m_index;
    int n = (p[0] & 0x80) == 0 ? 1 : (p[0] & 0x40) == 0 ? 2 : 4;
    if (static_cast<long long>(m_index) + n <= m_size) {
      v = n == 1 ? p[0] : n == 2 ? big_endian_16(p) & 0x3FFFu : big_endian_32(p) & 0x3FFFFFFFu;
      m_index += n;
      add_to(m_position, n);
      return true;
    }
  }
  int first = peek();
  if (first < 0) {
    m_error = rstream_end;
    return false;
  }
  if ((first & 0x80) == 0) {
    ++m_index;  // consumed without advance: a binary read counts no lines
    add_to(m_position, 1);
    v = static_cast<unsigned int>(first);
    return true;
  }
  unsigned char b[4];
  if ((first & 0x40) != 0) {
    if (!read_bytes(b, 4)) return false;
    v = big_endian_32(b) & 0x3FFFFFFFu;
  } else {
    if (!read_bytes(b, 2)) return false;
    v = big_endian_16(b) & 0x3FFFu;
  }
  return true;
}

// --- runs and bulk reads ---------------------------------------------------------------

bool ZRStream::read_bytes(void* buffer, int n, bool count_lines, int* nread) {
  if (m_error) return false;
  if (nread) *nread = 0;
  ZASSERT(n >= 0);
  if (n < 0) return false;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  if (m_data && static_cast<long long>(m_index) + n <= m_size) {
    copy_bytes(out, m_data + m_index, n);
    m_index += n;
    add_to(m_position, n);
    if (nread) *nread = n;
  } else {
    if (!load()) {
      m_error = rstream_end;
      return false;
    }
    int wanted = n;
    while (wanted > 0) {
      int left = m_size - m_index;
      int chunk = left < wanted ? left : wanted;
      std::memcpy(out, m_data + m_index, static_cast<size_t>(chunk));
      out += chunk;
      wanted -= chunk;
      m_index += chunk;
      add_to(m_position, chunk);
      if (nread) *nread += chunk;
      if (wanted > 0 && !load()) {
        m_error = rstream_end;
        return false;
      }
    }
  }
  if (count_lines) this->count_lines(static_cast<const unsigned char*>(buffer), n);
  return true;
}

int ZRStream::peek_bytes(void* buffer, int n) {
  if (m_error == rstream_end) return 0;
  if (m_error || peek() < 0) return -1;
  int left = m_size - m_index;
  int count = n < left ? n : left;
  if (count <= 0) return 0;
  std::memcpy(buffer, m_data + m_index, static_cast<size_t>(count));
  return count;
}

bool ZRStream::skip_bytes(int n) {
  if (m_error) return false;
  // Skipped bytes are never looked at, so they are passed over in the blocks
  // themselves: no buffer, and so no way to run out of memory.
  while (n > 0) {
    if (!load()) {
      m_error = rstream_end;
      return false;
    }
    int left = m_size - m_index;
    int chunk = left < n ? left : n;
    m_index += chunk;
    add_to(m_position, chunk);
    n -= chunk;
  }
  return true;
}

bool ZRStream::read_all(ZData& buffer) {
  if (!buffer.resize(0)) {
    m_error = rstream_no_memory;
    return false;
  }
  if (m_error == rstream_end) return true;
  if (m_error) return false;
  if (m_data && m_index < m_size) {
    int left = m_size - m_index;
    if (!buffer.append(m_data + m_index, left)) {
      m_error = rstream_no_memory;
      return false;
    }
    add_to(m_position, left);
  }
  m_data = nullptr;
  m_size = 0;
  m_index = 0;
  while (m_error == rstream_ok) {
    if (!load()) {
      m_error = rstream_end;
      break;
    }
    if (!buffer.append(m_data, m_size)) {
      m_error = rstream_no_memory;
      return false;
    }
    add_to(m_position, m_size);
    m_data = nullptr;
    m_size = 0;
    m_index = 0;
  }
  return true;
}
