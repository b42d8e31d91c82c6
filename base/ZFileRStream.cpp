#include "ZFileRStream.h"

#include "ZFileLocation.h"
#include "platform/ZPlatformFile.h"

#include <new>

ZFileRStream::ZFileRStream(const ZUString& path)
    : m_fd(zplatform::open_read(static_cast<const char16_t*>(path))) {}

ZFileRStream::ZFileRStream(const ZFileLocation& location) : ZFileRStream(location.inq_path()) {}

ZFileRStream::~ZFileRStream() {
  ZFileRStream::close();
  delete[] m_buffer;
}

void ZFileRStream::close() {
  if (m_fd >= 0) zplatform::close(m_fd);
  m_fd = -1;
}

bool ZFileRStream::next_block(const unsigned char*& data, int& size) {
  if (m_fd < 0 || m_at_end) return false;
  // The buffer is made at the first read, so a stream that is never read costs nothing.
  if (!m_buffer) m_buffer = new (std::nothrow) unsigned char[k_block_size];
  if (!m_buffer) {
    m_read_failed = true;
    m_at_end = true;
    return false;
  }
  int n = zplatform::read(m_fd, m_buffer, k_block_size);
  if (n <= 0) {
    // The end, or a failure: either way the data ends here, and later calls keep
    // answering false (a file that grows meanwhile is not read further).
    if (n < 0) m_read_failed = true;
    m_at_end = true;
    return false;
  }
  data = m_buffer;
  size = n;
  return true;
}
