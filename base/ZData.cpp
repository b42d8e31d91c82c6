#include "ZData.h"

#include "ZProgramErrorOutput.h"
#include "ZRStream.h"
#include "ZString.h"
#include "ZWStream.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

// The buffer promises never to throw, so every block comes through here.
unsigned char* allocate(int n) noexcept {
  return new (std::nothrow) unsigned char[static_cast<unsigned>(n > 0 ? n : 1)];
}

int text_length(const char* s) noexcept { return s ? static_cast<int>(std::strlen(s)) : 0; }

// The stored form refuses counts from here on, so that a corrupt count cannot ask
// for a huge block.
constexpr unsigned int k_max_stored_count = 10000000;

}  // namespace

ZData::ZData(int n) noexcept {
  if (n > 0) attach(allocate(n), n);
}

ZData::ZData(const ZData& other) noexcept { set(other.m_data, other.m_nbytes); }

ZData::ZData(const ZString& s) noexcept {
  const char* text = s;
  set(text, text_length(text));
}

ZData::ZData(const void* p, int n) noexcept { set(p, n); }

ZData::ZData(const char* s) noexcept { set(s, text_length(s)); }

void ZData::clear() noexcept {
  if (m_owner) delete[] m_data;
  m_owner = false;
  m_nbytes = 0;
  m_data_size = 0;
  m_data = nullptr;
}

bool ZData::set(const void* p, int n) noexcept {
  // p may point into the present block, so the copy is made before that block goes.
  unsigned char* block = nullptr;
  if (n > 0) {
    block = allocate(n);
    if (block && p) std::memcpy(block, p, static_cast<size_t>(n));
  }
  clear();
  if (n <= 0) return true;
  if (!block) return false;
  attach(block, n);
  return true;
}

void ZData::attach(void* p, int n) noexcept {
  clear();
  if (!p || n < 0) return;
  m_owner = true;
  m_data = static_cast<unsigned char*>(p);
  m_nbytes = n;
  m_data_size = n;
}

void ZData::refer(void* p, int n) noexcept {
  clear();
  if (!p || n <= 0) return;
  m_data = static_cast<unsigned char*>(p);
  m_nbytes = n;
  m_data_size = n;
}

unsigned char* ZData::release() noexcept {
  unsigned char* result = nullptr;
  if (m_owner) {
    result = m_data;
  } else if (m_data) {
    result = allocate(m_nbytes);
    if (!result) return nullptr;  // the caller gets nothing, and nothing is lost
    std::memcpy(result, m_data, static_cast<size_t>(m_nbytes));
  }
  m_owner = false;  // so that clear frees nothing
  clear();
  return result;
}

void ZData::take_over(ZData& other) noexcept {
  if (&other == this) return;
  clear();
  m_owner = other.m_owner;
  m_nbytes = other.m_nbytes;
  m_data_size = other.m_data_size;
  m_data = other.m_data;
  other.m_owner = false;
  other.clear();
}

bool ZData::resize(int n) noexcept {
  ZASSERT(n >= 0);
  if (n < 0) return false;
  if (m_nbytes == n && m_data_size == n) return true;
  if (n == 0) {
    clear();
    return true;
  }
  unsigned char* block = allocate(n);
  if (!block) return false;
  int keep = m_nbytes < n ? m_nbytes : n;
  if (keep > 0) std::memcpy(block, m_data, static_cast<size_t>(keep));
  attach(block, n);
  return true;
}

void ZData::truncate(int n) {
  ZASSERT(n >= 0);
  ZASSERT(n <= m_nbytes);
  if (n >= 0 && n <= m_nbytes) m_nbytes = n;
}

bool ZData::grow(int n) noexcept {
  constexpr long long k_max = std::numeric_limits<int>::max();
  long long extra = n;
  if (extra < m_data_size) extra = m_data_size;
  if (extra < 256) extra = 256;
  long long size = m_data_size + extra;
  // Near the limit the doubling gives way to what was asked for.
  if (size > k_max) size = n > 0 ? static_cast<long long>(m_data_size) + n : k_max;
  if (size > k_max) return false;
  int kept = m_nbytes;
  if (!resize(static_cast<int>(size))) return false;
  m_nbytes = kept;
  return true;
}

bool ZData::append(unsigned char b) noexcept {
  if (m_nbytes == m_data_size && !grow(1)) return false;
  m_data[m_nbytes++] = b;
  return true;
}

bool ZData::append(const void* p, int n) noexcept {
  if (n <= 0 || !p) return true;
  const unsigned char* source = static_cast<const unsigned char*>(p);
  // Appending a piece of this very buffer: growing frees the block it lies in.
  bool own = m_data && source >= m_data && source < m_data + m_data_size;
  long long offset = own ? source - m_data : 0;
  long long need = static_cast<long long>(m_nbytes) + n - m_data_size;
  if (need > std::numeric_limits<int>::max()) return false;
  if (need > 0 && !grow(static_cast<int>(need))) return false;
  if (own) source = m_data + offset;
  std::memmove(m_data + m_nbytes, source, static_cast<size_t>(n));
  m_nbytes += n;
  return true;
}

bool ZData::append(const ZData& other) noexcept { return append(other.m_data, other.m_nbytes); }

bool ZData::append(const ZString& s) noexcept {
  const char* text = s;
  return append(text, text_length(text));
}

bool ZData::commit(int n) {
  long long total = static_cast<long long>(m_nbytes) + n;
  if (total < 0 || total > m_data_size) {
    // The check is made on the count it would give, without storing it first.
    if (program_assertion_failure(ZUString("m_nbytes <= m_data_size"), __FILE__, __LINE__))
      program_debug_break();
    return false;
  }
  m_nbytes = static_cast<int>(total);
  return true;
}

bool ZData::equal_prefix(const ZData& other, int n) const noexcept {
  if (m_nbytes < n || other.m_nbytes < n) return *this == other;
  return n <= 0 || std::memcmp(m_data, other.m_data, static_cast<size_t>(n)) == 0;
}

bool ZData::operator==(const ZData& other) const noexcept {
  if (m_nbytes != other.m_nbytes) return false;
  return m_nbytes == 0 || std::memcmp(m_data, other.m_data, static_cast<size_t>(m_nbytes)) == 0;
}

void ZData::zero() noexcept {
  if (m_nbytes > 0) std::memset(m_data, 0, static_cast<size_t>(m_nbytes));
}

ZData& ZData::operator=(const ZData& other) noexcept {
  if (&other != this) set(other.m_data, other.m_nbytes);
  return *this;
}

ZData& ZData::operator=(const ZString& s) noexcept {
  const char* text = s;
  set(text, text_length(text));
  return *this;
}

ZData& ZData::operator=(const char* s) noexcept {
  set(s, text_length(s));
  return *this;
}

ZData& ZData::operator+=(const char* s) noexcept {
  append(s, text_length(s));
  return *this;
}

bool ZData::write_to(ZWStream& out) const {
  // Bytes without their count would make the rest of the output unreadable.
  if (!out.write_binary(static_cast<unsigned int>(m_nbytes))) return false;
  return out.write_binary(*this);
}

bool ZData::read_from(ZRStream& in) {
  unsigned int count = 0;
  if (!in.read_binary(count)) return false;
  if (count >= k_max_stored_count) {
    // Corrupt data: what follows cannot be found, so nothing more is read.
    in.set_error(rstream_range);
    return false;
  }
  if (!resize(static_cast<int>(count))) {
    in.set_error(rstream_no_memory);
    return false;
  }
  return in.read_binary(*this, false);
}
