// The binary writers of ZWStream and the stored form of ZString: big-endian values, no
// tags, each handed to write in one call.

#include "ZWStream.h"

#include "ZData.h"
#include "ZProgramErrorOutput.h"
#include "ZRStream.h"
#include "ZString.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

bool put_16(ZWStream& out, std::uint16_t v) {
  unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  return out.write(b, 2);
}

bool put_32(ZWStream& out, std::uint32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  return out.write(b, 4);
}

}  // namespace

bool ZWStream::write_binary(char v) { return write(&v, 1); }
bool ZWStream::write_binary(signed char v) { return write(&v, 1); }
bool ZWStream::write_binary(unsigned char v) { return write(&v, 1); }
bool ZWStream::write_binary(short v) { return put_16(*this, static_cast<std::uint16_t>(v)); }
bool ZWStream::write_binary(unsigned short v) { return put_16(*this, v); }
bool ZWStream::write_binary(int v) { return put_32(*this, static_cast<std::uint32_t>(v)); }
bool ZWStream::write_binary(unsigned int v) { return put_32(*this, v); }
// Only the low 32 bits of a long have a stored form.
bool ZWStream::write_binary(long v) { return put_32(*this, static_cast<std::uint32_t>(v)); }
bool ZWStream::write_binary(unsigned long v) {
  return put_32(*this, static_cast<std::uint32_t>(v));
}

bool ZWStream::write_binary(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return put_32(*this, bits);
}

bool ZWStream::write_binary(const ZData& buffer) { return write(buffer.m_data, buffer.m_nbytes); }

bool ZWStream::write_binary(const ZString& s) {
  int n = s.inq_length();
  if (n == 0) return write_binary('\0');
  return write(static_cast<const char*>(s), n + 1);
}

bool ZWStream::write_packed_int(unsigned int v) {
  if (v < 0x80u) return write_binary(static_cast<unsigned char>(v));
  if (v < 0x4000u) return put_16(*this, static_cast<std::uint16_t>(v | 0x8000u));
  // A value out of range keeps its low 30 bits, which is what a reader gets back; the
  // write itself still tells whether the bytes went out.
  bool written = put_32(*this, v | 0xC0000000u);
  if (v >= 0x40000000u) ZWARNING("PackedInt out of range");
  return written;
}

void ZString::write_to(ZWStream& out) const {
  int n = inq_length();
  if (n == 0) {
    char zero = 0;
    out.write(&zero, 1);
  } else {
    out.write(m_text, n + 1);
  }
}

bool ZString::read_from(ZRStream& in) {
  ZData bytes;
  unsigned char c = 0;
  bool complete = false;
  while (in.read_binary(c)) {
    if (c == 0) {
      complete = true;
      break;
    }
    if (!bytes.append(c)) throw std::bad_alloc();
  }
  if (!complete && bytes.m_nbytes == 0) {
    *this = ZString();  // nothing arrived: empty without a block
    return false;
  }
  const char* text = bytes.m_data ? reinterpret_cast<const char*>(bytes.m_data) : "";
  assign(text, bytes.m_nbytes);
  return complete;
}
