#include "EdsRawSource.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Large enough that a raw file of a few tens of megabytes takes a few hundred reads.
const size_t k_buffer_size = 64 * 1024;
// Numbers in the headers that LibRaw scans as text are short.
const int k_max_token = 63;

}  // namespace

namespace edsdk {

RawSource::RawSource(NativeFile file, std::string name)
    : m_fd(file), m_name(std::move(name)), m_buffer(new unsigned char[k_buffer_size]) {
  m_cursor = m_end = m_buffer.get();
  m_size = file != k_no_file ? native_file::size(file) : -1;
  if (m_size < 0) {
    m_size = 0;
    m_failed = true;
  }
}

RawSource::~RawSource() = default;

void RawSource::detach() {
  m_fd = k_no_file;
  m_base = position();
  m_cursor = m_end = m_buffer.get();
}

int RawSource::valid() { return m_fd != k_no_file && !m_failed; }

void RawSource::move_to(INT64 offset) {
  if (offset >= m_base && offset <= m_base + (m_end - m_buffer.get())) {
    m_cursor = m_buffer.get() + (offset - m_base);
  } else {
    m_base = offset;
    m_cursor = m_end = m_buffer.get();
  }
}

size_t RawSource::read_at(INT64 offset, void* dst, size_t n) {
  unsigned char* bytes = static_cast<unsigned char*>(dst);
  size_t done = 0;
  if (offset < 0) return 0;
  while (done < n && m_fd != k_no_file) {
    ptrdiff_t got = native_file::read_at(m_fd, bytes + done, n - done,
                                         offset + static_cast<INT64>(done));
    if (got < 0) m_failed = true;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool RawSource::refill() {
  INT64 at = position();
  m_base = at;
  m_cursor = m_end = m_buffer.get();
  if (m_fd == k_no_file || at >= m_size) return false;
  m_end = m_buffer.get() + read_at(at, m_buffer.get(), k_buffer_size);
  return m_end > m_cursor;
}

int RawSource::get_char_slow() {
  if (!refill()) return EOF;
  return *m_cursor++;
}

int RawSource::read(void* ptr, size_t size, size_t nmemb) {
  if (size == 0 || nmemb == 0) return 0;
  size_t wanted = nmemb > std::numeric_limits<size_t>::max() / size
                      ? std::numeric_limits<size_t>::max()
                      : size * nmemb;
  unsigned char* dst = static_cast<unsigned char*>(ptr);
  // First whatever the buffer already holds, then large reads go straight to the caller.
  size_t done = std::min(wanted, static_cast<size_t>(m_end - m_cursor));
  std::memcpy(dst, m_cursor, done);
  m_cursor += done;
  if (done < wanted) {
    size_t rest = wanted - done;
    if (rest >= k_buffer_size) {
      INT64 at = position();
      size_t got = read_at(at, dst + done, rest);
      done += got;
      m_base = at + static_cast<INT64>(got);
      m_cursor = m_end = m_buffer.get();
    } else if (refill()) {
      size_t take = std::min(rest, static_cast<size_t>(m_end - m_cursor));
      std::memcpy(dst + done, m_cursor, take);
      m_cursor += take;
      done += take;
    }
  }
  // As fread: the number of whole items read.
  size_t items = done / size;
  return items > static_cast<size_t>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(items);
}

int RawSource::seek(INT64 offset, int whence) {
  INT64 base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = position(); break;
    case SEEK_END: base = m_size; break;
    default: return -1;
  }
  if ((offset > 0 && base > std::numeric_limits<INT64>::max() - offset) || base + offset < 0)
    return -1;
  // Past the end is allowed, as with a file: reads there find nothing.
  move_to(base + offset);
  return 0;
}

INT64 RawSource::tell() { return position(); }

INT64 RawSource::size() { return m_size; }

char* RawSource::gets(char* str, int size) {
  // As fgets: up to size - 1 bytes, the newline kept; null when nothing was left.
  if (!str || size < 1) return nullptr;
  int n = 0;
  while (n < size - 1) {
    int c = get_char();
    if (c == EOF) break;
    str[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  str[n] = '\0';
  return n == 0 && size > 1 ? nullptr : str;
}

int RawSource::scanf_one(const char* format, void* value) {
  // LibRaw asks for one "%d" or "%f" at a time: one whitespace-delimited token.
  int c = get_char();
  while (c != EOF && std::isspace(c)) c = get_char();
  if (c == EOF) return EOF;
  char token[k_max_token + 1];
  int n = 0;
  while (c != EOF && !std::isspace(c) && n < k_max_token) {
    token[n++] = static_cast<char>(c);
    c = get_char();
  }
  if (c != EOF) move_to(position() - 1);   // the delimiter stays unread, as >> leaves it
  token[n] = '\0';
  return std::sscanf(token, format, value);
}

int RawSource::eof() { return position() >= m_size; }

#if EDSDK_LIBRAW_WANTS_JAS_STREAM
// No JasPer here: LibRaw then refuses the few RED files that would need it.
void* RawSource::make_jas_stream() { return nullptr; }
#endif

const char* RawSource::fname() { return m_name.c_str(); }

}  // namespace edsdk
