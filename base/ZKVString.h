#pragma once
// A key-value record whose values are narrow strings.

#include "ZKV.h"
#include "ZString.h"
#include "ZStringArray.h"

#include <list>

/// A record of type 2 (string) holding its values, in order, in m_values. Every
/// constructor but the copy tests the key name as ZKV does. Copies are deep.
class ZKVString : public ZKV {
 public:
  ZStringArray m_values;

  /// One value.
  ZKVString(const ZString& key, const ZString& value);
  /// A copy of the array's elements.
  ZKVString(const ZString& key, const ZStringArray& values);
  /// The list's strings in list order.
  ZKVString(const ZString& key, const std::list<ZString>& values);
  ZKVString(const ZKVString& other);
  /// Replaces the values by a copy of other's; the key and the type code stay.
  ZKVString& operator=(const ZKVString& other);
  ~ZKVString() override;

  /// The first value. A count other than 1 is reported with an empty warning; with no
  /// value at all the array's bounds check reports too, and an empty string comes back.
  [[nodiscard]] const ZString& inq_value() const;

  [[nodiscard]] ZKV* clone() const override;
  [[nodiscard]] int inq_n_elements() const override;
};
