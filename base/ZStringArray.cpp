#include "ZStringArray.h"

#include "ZKV.h"
#include "ZKVString.h"
#include "ZProgramErrorOutput.h"
#include "ZString.h"

ZString* ZStringArray::make_block(int n) {
  // new[] destroys the strings already made when a later one fails.
  return n >= 1 ? new ZString[static_cast<unsigned>(n)] : nullptr;
}

ZStringArray::ZStringArray(int n) : m_n_elements(n), m_elements(make_block(n)) {}

ZStringArray::ZStringArray(const ZStringArray& other) { *this = other; }

ZStringArray::ZStringArray(const ZKV& record) { set_from_kv(record); }

ZStringArray::~ZStringArray() { delete[] m_elements; }

ZStringArray& ZStringArray::operator=(const ZStringArray& other) {
  if (&other == this) return *this;
  delete[] m_elements;
  m_elements = nullptr;
  m_n_elements = other.m_n_elements;
  if (m_n_elements < 1) return *this;
  try {
    m_elements = make_block(m_n_elements);
    for (int k = 0; k < m_n_elements; ++k) m_elements[k] = other.m_elements[k];
  } catch (...) {
    // Keep no half-copied block behind a count that promises a whole one.
    delete[] m_elements;
    m_elements = nullptr;
    m_n_elements = 0;
    throw;
  }
  return *this;
}

void ZStringArray::set_n_elements(int n) {
  ZString* block = make_block(n);
  int keep = n < m_n_elements ? n : m_n_elements;
  try {
    for (int k = 0; k < keep; ++k) block[k] = m_elements[k];
  } catch (...) {
    delete[] block;  // the array stays as it was
    throw;
  }
  delete[] m_elements;
  m_elements = block;
  m_n_elements = n;
}

namespace {

// What a failed access hands back: never a string outside the block, and empty again
// each time, so a stray write through one bad index cannot show up at the next.
ZString& spare_string() {
  static ZString spare;
  spare.clear();
  return spare;
}

}  // namespace

const ZString& ZStringArray::operator[](int i) const {
  ZASSERT(i >= 0 && i < m_n_elements);
  if (i >= 0 && i < m_n_elements) return m_elements[i];
  return spare_string();
}

ZString& ZStringArray::operator[](int i) {
  ZASSERT(i >= 0 && i < m_n_elements);
  if (i >= 0 && i < m_n_elements) return m_elements[i];
  return spare_string();
}

bool ZStringArray::operator==(const ZStringArray& other) const {
  if (m_n_elements != other.m_n_elements) return false;
  for (int k = 0; k < m_n_elements; ++k)
    if (m_elements[k] != other.m_elements[k]) return false;
  return true;
}

void ZStringArray::set_from_kv(const ZKV& record) {
  const ZKVString* strings = nullptr;
  try {
    strings = &record.as_string(0);
  } catch (...) {
    set_n_elements(0);  // a record of another type leaves the array empty
    throw;
  }
  // The new block is filled before the old one goes: the record's values may be this
  // very array.
  int n = strings->inq_n_elements();
  ZString* block = make_block(n);
  try {
    for (int k = 0; k < n; ++k) block[k] = strings->m_values[k];
  } catch (...) {
    delete[] block;
    set_n_elements(0);
    throw;
  }
  delete[] m_elements;
  m_elements = block;
  m_n_elements = n;
}

ZKVString* ZStringArray::create_kv(const ZString& key) const { return new ZKVString(key, *this); }
