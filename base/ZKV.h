#pragma once
// Key-value records: the polymorphic base, typed access and its exception.

#include "ZException.h"
#include "ZString.h"
#include "ZUString.h"

class ZKVString;

/// One named entry of key-value data: a type code for its values and a key name. The
/// base holds no values; ZKVString holds strings, and the other value types exist only
/// as codes. Typed access (as_string and the rest) checks a record's type and number of
/// values and throws ZKVDException on a mismatch; nothing else here throws, bad_alloc
/// aside. A key made of anything but letters, digits and "_" is reported once when a
/// typed record is made and kept as given. Records are values; the caller owns what
/// clone and create_kv make and destroys it through the virtual destructor.
class ZKV {
 public:
  // Value-type codes of m_type.
  static constexpr int type_integer = 0;
  static constexpr int type_float = 1;
  static constexpr int type_string = 2;
  static constexpr int type_binary = 3;
  static constexpr int type_kvd = 4;
  static constexpr int type_object_pointer = 5;
  static constexpr int type_key_only = 6;

  int m_type;
  ZString m_key;

  /// Stores type and key, then tests the key name ("Illegal keyname: '...'.").
  ZKV(int type, const ZString& key);
  /// A key-only record (type 6); the key name is not tested.
  explicit ZKV(const ZString& key);
  /// Copies type and key without testing the key again.
  ZKV(const ZKV& other);
  ZKV& operator=(const ZKV& other);
  virtual ~ZKV();

  /// A copy of the record, owned by the caller; null for a record without values.
  [[nodiscard]] virtual ZKV* clone() const;
  /// The number of values; 0 for a record without values.
  [[nodiscard]] virtual int inq_n_elements() const;

  /// The name of a type code; "unknown type!!!" for 6 and every unknown code.
  [[nodiscard]] static ZString inq_type_name(int type);
  /// Throws ZKVDException when the record's type is not type ("Wrong type '...") or,
  /// for an n other than 0, when it does not hold n values ("Wrong number of elements
  /// '..."). The type is tested first.
  void check_type(int type, int n) const;

  // Typed access: the record itself after check_type with the type and n (0 for any
  // number). Records of types other than string are answered as plain records.
  ZKV& as_integer(int n);
  const ZKV& as_integer(int n) const;
  ZKV& as_float(int n);
  const ZKV& as_float(int n) const;
  ZKVString& as_string(int n);
  const ZKVString& as_string(int n) const;
  ZKV& as_binary(int n);
  const ZKV& as_binary(int n) const;
  ZKV& as_kvd(int n);
  const ZKV& as_kvd(int n) const;
  /// An object pointer is always one value.
  ZKV& as_object_pointer();
  const ZKV& as_object_pointer() const;
};

/// A failed typed access to a record: its key and what was wrong. Tag "ZKVD", id 0.
class ZKVDException : public ZException {
 public:
  ZString m_key;
  ZUString m_message;

  ZKVDException(const ZString& key, const ZUString& message);
  ZKVDException(const ZKVDException& other);
  ZKVDException& operator=(const ZKVDException& other) = default;
  ~ZKVDException();

  /// Throws a copy of this exception as a ZKVDException.
  [[noreturn]] void raise() const override;
  /// "Error with KVD key '" + key + "': " + message.
  [[nodiscard]] ZUString inq_message() const override;
};
