#pragma once
#include "ZFileLocation.h"
#include "ZUString.h"

/// The minimal standard (Park-Miller) generator: multiplier 16807, modulus 2^31 - 1,
/// stepped by Schrage's method. A seed of 0 (in its low 31 bits) seeds from the clock.
/// For one thread at a time; global() is made on first use without a lock.
class ZRandom {
 public:
  int m_state = 0;
  int m_byte_index = 3;   // next byte of m_state to hand out; 3: step first

  explicit ZRandom(int seed);

  /// Seeds; returns the new state (0 seeds from the clock and its millisecond).
  int set_seed(int seed);
  /// The lowest byte of the state not yet handed out: one step serves three bytes.
  unsigned char next_byte();
  /// The low 16 bits of the next state; a following next_byte gives its bits 16 to 23.
  unsigned short next_uint16();
  /// The low 16 bits of two steps, the first as the high half.
  unsigned int next_uint32();
  /// (state - 1) / (2^31 - 1) of the next state: in [0, 1).
  double next_double();

  static ZRandom& global();

 private:
  void step();
};

/// A path in the temporary directory (TMPDIR, else /tmp) that named nothing when it was
/// found: prefix, 20 characters of "0"-"9" and "A"-"Z", extension. No file is created;
/// another process may take the name before the owner does. When every candidate is
/// taken the location's name is empty (the location names the directory itself), which
/// no file operation can mistake for a free file.
class ZTmpPath {
 public:
  bool m_delete_on_destroy = false;
  ZFileLocation m_location;

  /// Extension ".tmp".
  explicit ZTmpPath(const ZUString& prefix);
  explicit ZTmpPath(const ZUString& prefix, const ZUString& extension);
  ZTmpPath(const ZTmpPath&) = delete;
  ZTmpPath& operator=(const ZTmpPath&) = delete;
  /// Removes the file at the path when m_delete_on_destroy is set.
  ~ZTmpPath();

  [[nodiscard]] const ZFileLocation& inq_path() const { return m_location; }

  /// Candidates tried before giving up.
  static constexpr int k_attempts = 1000;
  /// Random characters in a name.
  static constexpr int k_random_chars = 20;
};
