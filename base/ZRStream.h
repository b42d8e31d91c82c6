#pragma once
// The abstract read stream: blocks, counters, binary values and text input.

#include "ZUString.h"

class ZData;
class ZString;

/// Error codes of a read stream; 0 is none. The values 2, 3, 4 and 7 are not used.
enum rstreamerr_t {
  rstream_ok = 0,
  rstream_end = 1,            // a binary or bulk read found no more data
  rstream_range = 5,          // a number read does not fit its target (or a stored count)
  rstream_no_memory = 6,      // a destination buffer could not grow
  rstream_not_supported = 8,  // seek of a stream that cannot move
};

/// The abstract source of all reading. A subclass hands over its data block by block
/// through next_block; the stream walks through the blocks without copying them, counts
/// every byte consumed (m_position) and every line feed consumed by byte access and text
/// input (m_line; binary reads count lines only when asked), and keeps an error code.
///
/// The error is sticky: while it is set, every operation does nothing and answers its
/// failure value, so a reader may test once per record. At the end of the data, byte
/// access and text input answer -1 (or their empty result) without setting an error;
/// binary and bulk reads set rstream_end. Nothing throws except std::bad_alloc when a
/// string result cannot be made. One thread at a time.
class ZRStream {
 public:
  ZRStream() noexcept = default;
  virtual ~ZRStream();
  ZRStream(const ZRStream&) = delete;
  ZRStream& operator=(const ZRStream&) = delete;

  /// Releases what the subclass holds; the base holds nothing. The library never calls it.
  virtual void close();
  /// Moves to a byte position and answers it. The base cannot move: it sets
  /// rstream_not_supported (in any state) and answers -1.
  virtual long long seek(long long position);
  /// The total number of bytes of the source, or -1 when the source does not know.
  /// Only informative: the stream itself never asks.
  [[nodiscard]] virtual long long inq_size() const = 0;

  [[nodiscard]] rstreamerr_t inq_error() const noexcept { return m_error; }
  /// Marks the data as unusable from here on, for readers of formats built on the
  /// stream (a stored count out of range, say). The first error stays: an error already
  /// set is kept, and rstream_ok changes nothing.
  void set_error(rstreamerr_t error) noexcept {
    if (m_error == rstream_ok) m_error = error;
  }
  /// Bytes consumed since the start, by any kind of read.
  [[nodiscard]] int inq_position() const noexcept { return m_position; }
  /// Line feeds counted so far; the current line number is inq_line() + 1.
  [[nodiscard]] int inq_line() const noexcept { return m_line; }

  // --- byte access -------------------------------------------------------------------

  /// The next byte (0 to 255) without consuming it, asking next_block when the current
  /// block is used up. -1 at the end (no error is set) or in error.
  [[nodiscard]] int peek();
  /// Consumes the byte that peek has just found. Without one, "m_index < m_size" is
  /// reported and nothing is consumed.
  void advance();
  /// peek and, when it found a byte, advance: the byte, or -1.
  int get();
  /// Whether peek finds no byte.
  [[nodiscard]] bool inq_end() { return peek() < 0; }
  /// Adds the line feeds among the n bytes at p to the line counter.
  void count_lines(const unsigned char* p, int n) noexcept;
  /// For messages: "[position]" with the flag set, ":line" (the current line number)
  /// otherwise; empty in error.
  [[nodiscard]] ZUString inq_location(bool position) const;

  // --- binary values: big-endian, no tags ---------------------------------------------
  // Each answers true when the whole value was read and false when the stream was in
  // error or the data ended first (the error is then rstream_end). On false the
  // destination is unchanged, except where said; bytes consumed before the end stay
  // consumed. The long overloads read 4 bytes although long is wider here.

  bool read_binary(unsigned char& v);
  bool read_binary(short& v);
  bool read_binary(unsigned short& v);
  bool read_binary(int& v);
  bool read_binary(unsigned int& v);
  bool read_binary(long& v);
  bool read_binary(unsigned long& v);
  bool read_binary(float& v);
  /// Exactly buffer.m_nbytes bytes into the buffer as it stands: size it first. On a
  /// short read the bytes that arrived stay in it.
  bool read_binary(ZData& buffer, bool count_lines = false);
  /// Bytes up to and including a zero byte; s becomes the bytes before it. A buffer
  /// that cannot grow sets rstream_no_memory.
  bool read_binary(ZString& s, bool count_lines = false);
  /// One PackedInt (1, 2 or 4 bytes, any form for any value); v is unchanged on false.
  bool read_packed_int(unsigned int& v);

  /// Consumes the next n bytes into buffer; false at the end (rstream_end, which stays)
  /// or in error. A short read still counts in *nread (nread may be null): test the
  /// answer, not *nread.
  bool read_bytes(void* buffer, int n, bool count_lines = false, int* nread = nullptr);
  /// Copies up to n of the bytes left in the current block, consuming nothing: the
  /// count copied, 0 after rstream_end, -1 in any other error or when no byte is left.
  /// Fewer than n does not mean the data ends there: only the current block is seen.
  int peek_bytes(void* buffer, int n);
  /// Consumes n bytes in bounded chunks; false at the end or in error.
  bool skip_bytes(int n);
  /// Replaces buffer's contents with everything left; true also when nothing was left
  /// (rstream_end is then set, and stays). rstream_no_memory when buffer cannot grow.
  bool read_all(ZData& buffer);

  // --- text input ---------------------------------------------------------------------
  // White space is the bytes 09 to 0D and 20; a comment runs from "#" to the end of its
  // line. Only ASCII letters and digits are letters and digits. The only error text
  // input sets is rstream_range.

  /// Consumes white space and comments.
  void skip_space();
  /// Consumes bytes up to and including the next line feed, or to the end.
  void skip_line();
  /// skip_space, then peek.
  int peek_next();
  /// An unsigned integer with an optional "0x" or "0b" prefix, modulo 2^64; hex digits
  /// are 0-9 and A-F only. 0 when no digit follows (nothing but space, comments and a
  /// leading "0" consumed; no error).
  unsigned long long read_unsigned();
  /// An optional sign, then read_unsigned. A magnitude of 2^63 or more sets
  /// rstream_range and answers 0.
  long long read_signed();
  /// At most 100 bytes of digits, signs, "E", "e" and ".", converted as atof does (the
  /// longest leading number; 0 when there is none). The bytes are consumed either way.
  double read_double();
  /// Text up to one of the delimiter bytes, which stays unread, with the escapes \n, \r,
  /// \t and backslash-anything for the byte itself; no skipping first. The delimiter
  /// found, or -1 at the end; text is set in both cases.
  int read_until(const char* delimiters, ZString& text);
  /// skip_space, then a run of letters, digits, "_" and white space (trailing white
  /// space kept). The byte that ended the run, unconsumed, or -1 at the end.
  int read_words(ZString& text);
  /// One line of narrow text without its line feed and with every carriage return
  /// dropped. False, with an empty text, when the data was already at its end.
  bool read_line(ZString& text);
  /// One line of little-endian UTF-16 text, ended by CR, LF, CR LF or LF CR. False,
  /// with an empty text, when the data was already at its end.
  bool read_wide_line(ZUString& text);

  // Each leaves its destination unchanged in error and when no byte is left.
  /// A word token: a run of letters, digits and "_", or else one byte.
  ZRStream& operator>>(ZString& token);
  /// One byte after space: true for t, T, y, Y and 1.
  ZRStream& operator>>(bool& b);
  /// One byte after space.
  ZRStream& operator>>(char& c);
  // Integers: a value that does not fit sets rstream_range, and its low bits are still
  // stored. The long forms hold 32-bit values.
  ZRStream& operator>>(unsigned char& v);
  ZRStream& operator>>(short& v);
  ZRStream& operator>>(unsigned short& v);
  ZRStream& operator>>(int& v);
  ZRStream& operator>>(unsigned int& v);
  ZRStream& operator>>(long& v);
  ZRStream& operator>>(unsigned long& v);
  ZRStream& operator>>(long long& v);
  ZRStream& operator>>(unsigned long long& v);
  ZRStream& operator>>(float& v);
  ZRStream& operator>>(double& v);

 protected:
  /// The source of the bytes. Called with the stream's own m_data and m_size: store the
  /// address and count of the next block (at least one byte, valid and unchanged until
  /// the next call or the stream's destruction) and answer true, or answer false when
  /// there is no more data or it cannot be read, and keep answering false after that.
  virtual bool next_block(const unsigned char*& data, int& size) = 0;

  /// For subclasses that move within their data: the current block, and the counters
  /// (m_index is left alone by set_block). Both are refused in error.
  void set_block(const unsigned char* data, int size) noexcept;
  void set_location(int index, int position, int line) noexcept;

  const unsigned char* m_data = nullptr;
  int m_size = 0;
  int m_index = 0;
  int m_position = 0;
  int m_line = 0;
  rstreamerr_t m_error = rstream_ok;

 private:
  // True when a byte is left in the current block, loading the next one if needed;
  // false at the end (no error set).
  bool load();
  // Shared by the integer forms of operator>>: false in error (the destination is then
  // left alone); otherwise the bits read, signed or not, to be cut to the target.
  bool read_integer(bool is_signed, unsigned long long& bits);
  // The n bytes of a binary value, consumed as read_bytes consumes them: straight in
  // the current block when they all lie in it, otherwise gathered into copy. Null when
  // read_bytes would fail. Defined, and used, in ZRStream.cpp only.
  inline const unsigned char* value_bytes(unsigned char* copy, int n);
  // For the scanning loops of text input, which have tested m_error already: load
  // without the call while the block has a byte left, and advance of a byte known not
  // to be a line feed.
  bool byte_left() { return (m_data && m_index < m_size) || load(); }
  void consume_byte() noexcept {
    ++m_index;
    m_position = static_cast<int>(static_cast<unsigned int>(m_position) + 1u);
  }
};
