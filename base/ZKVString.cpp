/*
 * Makes string records from one value, an array or a list, with the base keeping type and key and
 * the array the values.
 */
#include "ZKVString.h"

#include "ZProgramErrorOutput.h"

ZKVString::ZKVString(const ZString& key, const ZString& value)
    : ZKV(type_string, key), m_values(1) {
  m_values[0] = value;
}

ZKVString::ZKVString(const ZString& key, const ZStringArray& values)
    : ZKV(type_string, key), m_values(values) {}

// The array is sized from the list first, so k stays within its bounds.
ZKVString::ZKVString(const ZString& key, const std::list<ZString>& values)
    : ZKV(type_string, key), m_values(static_cast<int>(values.size())) {
  int k = 0;
  for (const ZString& value : values) m_values[k++] = value;
}

ZKVString::ZKVString(const ZKVString& other) : ZKV(other), m_values(other.m_values) {}

ZKVString& ZKVString::operator=(const ZKVString& other) {
  if (&other != this) m_values = other.m_values;
  return *this;
}

ZKVString::~ZKVString() = default;

const ZString& ZKVString::inq_value() const {
  if (m_values.inq_n_elements() != 1) ZWARNING("");
  return m_values[0];
}

// Runs through ZKV's copy constructor, so cloning a record with an illegal key name does not
// report it again.
ZKV* ZKVString::clone() const { return new ZKVString(*this); }

int ZKVString::inq_n_elements() const { return m_values.inq_n_elements(); }
