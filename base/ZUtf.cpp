#include "ZUtf.h"

namespace zutf {

namespace {

constexpr char32_t k_replacement = 0xFFFD;

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Reads one code point from a UTF-16 text at p, which is not at its terminator, and
// advances p. A high surrogate is paired only with the unit right after it, which is
// read only when the high one was not the last unit: the terminator stops us.
char32_t next_utf16(const char16_t*& p) {
  char32_t u = *p++;
  if (is_high_surrogate(u)) {
    if (is_low_surrogate(*p)) {
      char32_t low = *p++;
      return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    return k_replacement;
  }
  if (is_low_surrogate(u)) return k_replacement;
  return u;
}

int utf8_length(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

char* put_utf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Reads one code point from a UTF-8 text at p, which is not at its terminator, and
// advances p. Bad input gives U+FFFD per maximal subpart of an ill-formed sequence
// (the Unicode recommendation), and since the terminator is never a continuation
// byte, a truncated sequence stops at it without reading further.
inline char32_t next_utf8(const unsigned char*& p) {
  unsigned char b = *p++;
  if (b < 0x80) return b;
  // Each test below lets only the bytes of a well-formed sequence pass, and a byte that
  // fails stays unread; the checks are written out per length because text of
  // two-byte and three-byte letters spends its time here.
  auto continues = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF) {
    if (!continues(p[0])) return k_replacement;
    return (char32_t(b & 0x1F) << 6) | (p++[0] & 0x3F);
  }
  if (b >= 0xE0 && b <= 0xEF) {
    unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;  // overlong
    unsigned char hi = b == 0xED ? 0x9F : 0xBF;  // encoded surrogates
    if (p[0] < lo || p[0] > hi) return k_replacement;
    char32_t cp = (char32_t(b & 0x0F) << 6) | (p++[0] & 0x3F);
    if (!continues(p[0])) return k_replacement;
    return (cp << 6) | (p++[0] & 0x3F);
  }
  if (b >= 0xF0 && b <= 0xF4) {
    unsigned char lo = b == 0xF0 ? 0x90 : 0x80;  // overlong
    unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;  // above U+10FFFF
    if (p[0] < lo || p[0] > hi) return k_replacement;
    char32_t cp = (char32_t(b & 0x07) << 6) | (p++[0] & 0x3F);
    for (int i = 0; i < 2; ++i) {
      if (!continues(p[0])) return k_replacement;
      cp = (cp << 6) | (p++[0] & 0x3F);
    }
    return cp;
  }
  return k_replacement;  // continuation byte, C0, C1 or F5..FF
}

// Text is mostly ASCII, which both encodings hold unchanged: the loops below pass over
// such runs without decoding them. A unit of 1 to 7F is ASCII; the
// terminator and everything else end the run, so the runs never read past the
// terminator and leave every other unit to the decoders.
bool is_ascii(unsigned int unit) { return unit - 1u < 0x7Fu; }

// The end of the ASCII run at p. Four units a test where they are all ASCII: the &&
// reads each unit only after the one before it proved not to be the terminator.
template <typename Unit>
const Unit* ascii_run_end(const Unit* p) {
  while (is_ascii(p[0]) && is_ascii(p[1]) && is_ascii(p[2]) && is_ascii(p[3])) p += 4;
  while (is_ascii(*p)) ++p;
  return p;
}

// Copies the ASCII run at p to out, leaving room for a terminator before end; p and
// out move past what was copied.
template <typename In, typename Out>
void copy_ascii_run(const In*& p, Out*& out, Out* end) {
  const In* q = p;
  Out* o = out;
  Out* const stop = end - 1;
  while (stop - o >= 4 && is_ascii(q[0]) && is_ascii(q[1]) && is_ascii(q[2]) && is_ascii(q[3])) {
    o[0] = static_cast<Out>(q[0]);
    o[1] = static_cast<Out>(q[1]);
    o[2] = static_cast<Out>(q[2]);
    o[3] = static_cast<Out>(q[3]);
    q += 4;
    o += 4;
  }
  while (o < stop && is_ascii(*q)) *o++ = static_cast<Out>(*q++);
  p = q;
  out = o;
}

}  // namespace

int utf16_to_utf8(const char16_t* src, char* dst, int dst_size) {
  if (src == nullptr || dst_size < 0) return 0;
  if (dst == nullptr || dst_size == 0) {
    long long need = 1;
    for (const char16_t* p = src; *p != 0;) {
      if (is_ascii(*p)) {
        const char16_t* run = p;
        p = ascii_run_end(p);
        need += p - run;
        if (need > 0x7FFFFFFF) return 0;
        if (*p == 0) break;
      }
      need += utf8_length(next_utf16(p));
      if (need > 0x7FFFFFFF) return 0;
    }
    return static_cast<int>(need);
  }
  char* out = dst;
  char* const end = dst + dst_size;
  for (const char16_t* p = src; *p != 0;) {
    if (is_ascii(*p)) {
      copy_ascii_run(p, out, end);
      if (*p == 0) break;
    }
    char32_t cp = next_utf16(p);
    if (utf8_length(cp) >= end - out) {  // no room for it and the terminator
      dst[0] = 0;
      return 0;
    }
    out = put_utf8(cp, out);
  }
  *out++ = 0;
  return static_cast<int>(out - dst);
}

int utf8_to_utf16(const char* src, char16_t* dst, int dst_units) {
  if (src == nullptr || dst_units < 0) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
  if (dst == nullptr || dst_units == 0) {
    long long need = 1;
    while (*p != 0) {
      if (is_ascii(*p)) {
        const unsigned char* run = p;
        p = ascii_run_end(p);
        need += p - run;
        if (need > 0x7FFFFFFF) return 0;
        if (*p == 0) break;
      }
      need += next_utf8(p) >= 0x10000 ? 2 : 1;
      if (need > 0x7FFFFFFF) return 0;
    }
    return static_cast<int>(need);
  }
  char16_t* out = dst;
  char16_t* const end = dst + dst_units;
  while (*p != 0) {
    if (is_ascii(*p)) {
      copy_ascii_run(p, out, end);
      if (*p == 0) break;
    }
    char32_t cp = next_utf8(p);
    int units = cp >= 0x10000 ? 2 : 1;
    if (units >= end - out) {
      dst[0] = 0;
      return 0;
    }
    if (units == 2) {
      cp -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(cp);
    }
  }
  *out++ = 0;
  return static_cast<int>(out - dst);
}

bool is_well_formed_utf16(const char16_t* src) {
  if (src == nullptr) return false;
  for (const char16_t* p = src; *p != 0; ++p) {
    if (is_low_surrogate(*p)) return false;
    if (is_high_surrogate(*p)) {
      if (!is_low_surrogate(p[1])) return false;
      ++p;
    }
  }
  return true;
}

int utf8_sequence_length(const char* text, const char* end) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned c = *p;
  if (c < 0x80) return 1;
  int length;
  unsigned low = 0x80, high = 0xBF;   // the range of the first continuation byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // encoded surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;   // overlong
    if (c == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (end - text < length || p[1] < low || p[1] > high) return 0;
  for (int i = 2; i < length; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return length;
}

}  // namespace zutf
