#pragma once
// The abstract write stream: format state, text and number output, binary values.

#include <utility>

class ZData;
class ZString;
class ZUString;
class ZWStream;

/// A manipulator: a plain function applied to a stream by operator<<.
typedef void (*ZWStreamManipulator)(ZWStream&);

/// The abstract destination of all text and binary output. It keeps a small format
/// state (integer base, flag bits, field width, fill character, floating-point
/// precision) and turns values into bytes; a subclass decides where the bytes go by
/// implementing write. A stream owns nothing of the destination.
///
/// Text output never fails visibly: the answer of write is dropped. The raw and binary
/// writers return it. Nothing throws except std::bad_alloc (a padded field is built in a
/// temporary string). The format state belongs to the object, not to its value: a copy
/// starts from the construction defaults and an assignment leaves the target's state
/// alone. One thread at a time.
class ZWStream {
 public:
  /// Bits of m_flags.
  static constexpr int left_justify = 1;   // padding follows the text
  static constexpr int exponent_form = 2;  // floating-point text as d.ddddde-xxx
  /// m_error after an operation the stream does not support (seek on the base).
  static constexpr int error_not_supported = 8;

  /// Error 0 and the format defaults of reset_format.
  constexpr ZWStream() noexcept {}
  virtual ~ZWStream();

  /// Appends nbytes bytes of data to the destination, in order. A count below 1 writes
  /// nothing and succeeds. True when every byte was taken.
  virtual bool write(const void* data, int nbytes) = 0;

  /// Base 10, no flags, width 0, a blank as fill, precision 6. m_error keeps its value.
  void reset_format() noexcept;

  /// The minimum width in bytes of the next text item that has at least one byte; that
  /// item consumes it. A negative width is reported ("width >= 0") and stored anyway: it
  /// then means no padding and is never consumed.
  void set_width(int width);
  /// The base of integer text, 2 to 36. Any other base is reported
  /// ("base >= 2 && base <= 36") and the base stays as it was.
  void set_base(int base);
  /// The padding character. A zero fill cuts a padded field at its first fill byte,
  /// since a field ends at its first zero byte.
  void set_fill(char fill) noexcept { m_fill = fill; }
  /// The digits of floating-point text (after the point in fixed form, significant in
  /// exponent form). Values below 1 are written as with precision 1.
  void set_precision(int precision) noexcept { m_precision = precision; }

  [[nodiscard]] int inq_error() const noexcept { return m_error; }
  [[nodiscard]] int inq_base() const noexcept { return m_base; }
  [[nodiscard]] int inq_flags() const noexcept { return m_flags; }
  [[nodiscard]] int inq_width() const noexcept { return m_width; }
  [[nodiscard]] char inq_fill() const noexcept { return m_fill; }
  [[nodiscard]] int inq_precision() const noexcept { return m_precision; }

  /// The base supports no positioning: m_error becomes error_not_supported, nothing else
  /// changes, and the answer is -1.
  long long seek(long long position) noexcept;

  /// Writes n bytes of text as one item: padded with m_fill to m_width (before the text,
  /// or after it with left_justify) and handed to write in one call. A null text or an n
  /// below 1 writes nothing and leaves the width pending; any other item consumes it.
  /// A padded field ends at its first zero byte.
  void write_text(const char* text, int n);
  /// Hands data straight to write: no padding, the width neither used nor consumed.
  bool write_bytes(const void* data, int n) { return write(data, n); }

  /// The bytes of text up to its terminator, as one text item; null writes nothing.
  ZWStream& operator<<(const char* text);
  ZWStream& operator<<(char c);
  ZWStream& operator<<(const ZString& s);
  /// The UTF-8 form of s as one text item (the width counts bytes); nothing for a
  /// string without a block.
  ZWStream& operator<<(const ZUString& s);
  ZWStream& operator<<(ZWStreamManipulator m) {
    m(*this);
    return *this;
  }
  /// Any object with a member write_to_stream(ZWStream&) callable on a const object
  /// writes itself.
  template <class T, class = decltype(std::declval<const T&>().write_to_stream(
                         std::declval<ZWStream&>()))>
  ZWStream& operator<<(const T& object) {
    object.write_to_stream(*this);
    return *this;
  }

  // Numbers, each one text item. Integers in m_base with upper-case letters and no
  // prefix; a negative value is written with a minus sign in base 10 only, and as its
  // 64-bit two's complement in every other base. short and the char-sized integers
  // other than char promote to int, float to double.
  ZWStream& operator<<(int v) {
    write_signed(v);
    return *this;
  }
  ZWStream& operator<<(unsigned int v) {
    write_unsigned(v);
    return *this;
  }
  ZWStream& operator<<(long v) {
    write_signed(v);
    return *this;
  }
  ZWStream& operator<<(unsigned long v) {
    write_unsigned(v);
    return *this;
  }
  ZWStream& operator<<(long long v) {
    write_signed(v);
    return *this;
  }
  ZWStream& operator<<(unsigned long long v) {
    write_unsigned(v);
    return *this;
  }
  /// Fixed form (precision digits after the point) or, with exponent_form, exponent
  /// form (precision significant digits, "e", a "-" for a negative exponent and three
  /// exponent digits). A leading "-" only for a value below zero (not for -0.0), so a
  /// negative value that rounds to zero keeps it. NaN is "nan", the
  /// infinities "inf" and "-inf". A text that would not fit the 512-byte area is
  /// reported ("Buffer too small") and nothing is written.
  ZWStream& operator<<(double v);

  /// Integer text as operator<< writes it. A number needing more than 31 digits (only
  /// possible in bases 2 to 4) is reported ("c >= str") and then written in full.
  void write_signed(long long v);
  void write_unsigned(unsigned long long v);
  /// The character of digit value d in the current base: 0-9, then A-Z above base 10.
  [[nodiscard]] char digit_char(int d) const noexcept;
  /// Puts "0b" (base 2) or "0x" (base 16) in front of s; other bases leave s alone.
  /// Integer output never writes a prefix by itself.
  void add_base_prefix(ZString& s) const;

  // Binary values: big-endian, no tags, one call of write each; the answer is that of
  // write. The long overloads move 4 bytes although long is wider here. None uses or
  // consumes the width.
  bool write_binary(char v);
  bool write_binary(signed char v);
  bool write_binary(unsigned char v);
  bool write_binary(short v);
  bool write_binary(unsigned short v);
  bool write_binary(int v);
  bool write_binary(unsigned int v);
  bool write_binary(long v);
  bool write_binary(unsigned long v);
  bool write_binary(float v);
  /// The m_nbytes bytes of the buffer, without a length.
  bool write_binary(const ZData& buffer);
  /// The bytes of s and one zero byte; an empty string is the single byte 0x00.
  bool write_binary(const ZString& s);
  /// The PackedInt form of v: 1, 2 or 4 bytes. A v of 2^30 or more writes its low 30
  /// bits and is reported.
  bool write_packed_int(unsigned int v);

 protected:
  // The flag manipulators are the interface to m_flags.
  friend void justify_left(ZWStream& s);
  friend void justify_right(ZWStream& s);
  friend void exponent_on(ZWStream& s);
  friend void exponent_off(ZWStream& s);

  // The format state is not part of a stream's value.
  constexpr ZWStream(const ZWStream&) noexcept : ZWStream() {}
  ZWStream& operator=(const ZWStream&) noexcept { return *this; }

  int m_error = 0;
  int m_base = 10;
  int m_flags = 0;
  int m_width = 0;
  char m_fill = ' ';
  int m_precision = 6;
};

// Manipulators.
void newline(ZWStream& s);       // "\n" as a text item: a pending width pads it
void wide_newline(ZWStream& s);  // the bytes 0D 00 0A 00 through write_bytes
void justify_left(ZWStream& s);
void justify_right(ZWStream& s);
void base8(ZWStream& s);
void base10(ZWStream& s);
void base16(ZWStream& s);
void exponent_on(ZWStream& s);
void exponent_off(ZWStream& s);
