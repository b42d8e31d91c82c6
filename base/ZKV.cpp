/*
 * Holds the common part of a keyed record, its type code and key, and checks that a record is what
 * its user expects. The as_ methods pass through check_type, which compares the type code and then
 * the element count, and hand back the same object when both fit. A mismatch leaves as a
 * ZKVDException that carries the key, so the message can name the record at fault.
 */
#include "ZKV.h"

#include "ZKVString.h"
#include "ZProgramErrorOutput.h"

namespace {

// The allowed bytes of a key name are those of isalnum in the C locale, which the
// library never changes, and "_".
bool is_key_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Being noreturn, it lets as_string use its pointer after the null test without another branch.
[[noreturn]] void throw_mismatch(const ZString& key, const ZUString& message) {
  throw ZKVDException(key, message);
}

}  // namespace

// An illegal name is only reported, and the record is still made. An empty key passes without a
// report.
ZKV::ZKV(int type, const ZString& key) : m_type(type), m_key(key) {
  const char* text = m_key;
  if (!text) return;
  for (const char* p = text; *p; ++p) {
    if (!is_key_byte(static_cast<unsigned char>(*p))) {
      // One report per key is enough to find it; the key is kept as given.
      ZUString message("Illegal keyname: '");
      message << text << "'.";
      ZWARNING(message);
      return;
    }
  }
}

// Unlike the constructor above, this one does not check the characters of the key.
ZKV::ZKV(const ZString& key) : m_type(type_key_only), m_key(key) {}

ZKV::ZKV(const ZKV& other) : m_type(other.m_type), m_key(other.m_key) {}

ZKV& ZKV::operator=(const ZKV& other) {
  if (&other != this) {
    m_type = other.m_type;
    m_key = other.m_key;
  }
  return *this;
}

ZKV::~ZKV() = default;

// The base has no copy to offer and answers null, so test the result before using it.
ZKV* ZKV::clone() const { return nullptr; }

int ZKV::inq_n_elements() const { return 0; }

ZString ZKV::inq_type_name(int type) {
  switch (type) {
    case type_integer:
      return ZString("integer number");
    case type_float:
      return ZString("floating point number");
    case type_string:
      return ZString("string");
    case type_binary:
      return ZString("binary data");
    case type_kvd:
      return ZString("KVD");
    case type_object_pointer:
      return ZString("ZObject pointer");
    // A code without a case still gets a text, so check_type can build its message for whatever
    // code a record holds.
    default:
      return ZString("unknown type!!!");
  }
}

void ZKV::check_type(int type, int n) const {
  if (m_type != type) {
    ZUString message("Wrong type '");
    // The temporary ZString objects live until the end of this statement, so their character
    // pointers stay valid while the text is appended.
    message << static_cast<const char*>(inq_type_name(m_type)) << "', expected type '"
            << static_cast<const char*>(inq_type_name(type)) << "'";
    throw_mismatch(m_key, message);
  }
  // An n of 0 accepts whatever count there is. With n = 3, a plain ZKV of the right type still
  // throws, as its count is 0.
  if (n == 0) return;
  int count = inq_n_elements();
  if (count != n) {
    ZUString message("Wrong number of elements '");
    message << count << "', expected '" << n << "'";
    throw_mismatch(m_key, message);
  }
}

// The comma runs the check first; the reference is returned only if nothing was thrown.
ZKV& ZKV::as_integer(int n) { return check_type(type_integer, n), *this; }
const ZKV& ZKV::as_integer(int n) const { return check_type(type_integer, n), *this; }
ZKV& ZKV::as_float(int n) { return check_type(type_float, n), *this; }
const ZKV& ZKV::as_float(int n) const { return check_type(type_float, n), *this; }
ZKV& ZKV::as_binary(int n) { return check_type(type_binary, n), *this; }
const ZKV& ZKV::as_binary(int n) const { return check_type(type_binary, n), *this; }
ZKV& ZKV::as_kvd(int n) { return check_type(type_kvd, n), *this; }
const ZKV& ZKV::as_kvd(int n) const { return check_type(type_kvd, n), *this; }
ZKV& ZKV::as_object_pointer() { return check_type(type_object_pointer, 1), *this; }
const ZKV& ZKV::as_object_pointer() const { return check_type(type_object_pointer, 1), *this; }

// A plain ZKV may be made with the string code too; it has no values to hand out, and
// treating it as a ZKVString would read beyond the object.
const ZKVString& ZKV::as_string(int n) const {
  check_type(type_string, n);
  const ZKVString* strings = dynamic_cast<const ZKVString*>(this);
  if (!strings) throw_mismatch(m_key, ZUString("No string values in a record of type 'string'"));
  return *strings;
}

ZKVString& ZKV::as_string(int n) {
  // The cast to const picks the other overload instead of calling this one again. Casting const
  // away is sound because this object was reached as non-const.
  return const_cast<ZKVString&>(static_cast<const ZKV&>(*this).as_string(n));
}

ZKVDException::ZKVDException(const ZString& key, const ZUString& message)
    : ZException("ZKVD", 0), m_key(key), m_message(message) {}

ZKVDException::ZKVDException(const ZKVDException& other)
    : ZException(other), m_key(other.m_key), m_message(other.m_message) {}

ZKVDException::~ZKVDException() = default;

// Throwing from this class keeps the key and message; a throw through a ZException reference would
// copy the base part alone.
void ZKVDException::raise() const { throw *this; }

ZUString ZKVDException::inq_message() const {
  ZUString message("Error with KVD key '");
  // A null key text is shown as an empty name between the quotes.
  const char* key = m_key;
  message << (key ? key : "") << "': " << m_message;
  return message;
}
