#pragma once
// A fixed-size array of narrow strings.

#include "ZString.h"

class ZKV;
class ZKVString;

/// An array of ZString whose size is set when it is made and changed only by
/// set_n_elements, an assignment or set_from_kv. It keeps no spare room: every change of
/// size makes one block of exactly the new size. Copies are deep.
///
/// A count of 0 or less means no block and no valid index; a negative count is stored
/// as given and reads back unchanged. An index outside 0 .. count - 1 is reported
/// ("i >= 0 && i < m_n_elements") and the accessor then hands back a spare empty string
/// instead of reaching outside the block: writing into it changes no element, and it is
/// emptied again at the next failed access. Running out of memory throws
/// std::bad_alloc and never leaves a half-built block: a resize leaves the array as it
/// was, a failed assignment or set_from_kv leaves it empty. One thread at a time.
class ZStringArray {
 public:
  /// Count 0, no block.
  ZStringArray() noexcept = default;
  /// Count n; n empty strings when n is 1 or more.
  explicit ZStringArray(int n);
  ZStringArray(const ZStringArray& other);
  /// Takes the values of a string record, as set_from_kv; throws ZKVDException for a
  /// record of another type.
  explicit ZStringArray(const ZKV& record);
  ~ZStringArray();

  /// A deep copy of other; assigning the array to itself changes nothing.
  ZStringArray& operator=(const ZStringArray& other);

  /// Resizes to n, keeping the first min(n, count) elements; new elements are empty,
  /// and n of 0 or less leaves no block.
  void set_n_elements(int n);
  /// Element i after the bounds check (see the class comment).
  [[nodiscard]] const ZString& operator[](int i) const;
  [[nodiscard]] ZString& operator[](int i);
  /// The same count and equal elements in the same order. Two arrays of count 0 or
  /// less and the same count are equal.
  [[nodiscard]] bool operator==(const ZStringArray& other) const;
  [[nodiscard]] bool operator!=(const ZStringArray& other) const { return !(*this == other); }
  [[nodiscard]] int inq_n_elements() const noexcept { return m_n_elements; }

  /// The elements become copies of the values of a string record. A record of another
  /// type throws ZKVDException ("Wrong type '...") and leaves the array empty.
  void set_from_kv(const ZKV& record);
  /// A new string record with this key (tested as any record key is) and a copy of the
  /// elements as its values. The caller owns it.
  [[nodiscard]] ZKVString* create_kv(const ZString& key) const;

 private:
  // A block of exactly n empty strings, or null for n below 1.
  static ZString* make_block(int n);

  int m_n_elements = 0;
  ZString* m_elements = nullptr;
};
