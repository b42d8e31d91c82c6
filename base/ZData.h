#pragma once
// The library's growable byte buffer.

class ZRStream;
class ZString;
class ZWStream;

/// A block of bytes that the buffer either owns (it allocated the block and frees it) or
/// merely refers to (refer: the block belongs to someone else and must outlive the
/// buffer or its next change). Any operation that needs a new block allocates an owned
/// one, so after it the buffer owns its bytes.
///
/// The fields are public: readers take m_data, m_nbytes and m_data_size directly, and a
/// writer may fill the spare room between m_nbytes and m_data_size and then commit it.
/// Invariants: 0 <= m_nbytes <= m_data_size; m_data null means both counts are 0.
///
/// Nothing here throws, not even on exhaustion: the operations that allocate answer
/// false and leave the buffer as it was (set excepted, which has emptied it already).
/// Constructors and assignments, which have no answer, leave the buffer empty (m_data
/// null) when memory runs out, so a failed copy never passes for a successful one.
/// Owned blocks come from new[] and go back with delete[]: attach takes only such a
/// block, and release hands one over. One thread at a time.
class ZData {
 public:
  bool m_owner = false;
  int m_nbytes = 0;
  int m_data_size = 0;
  unsigned char* m_data = nullptr;

  /// Empty: no block, not an owner.
  ZData() noexcept = default;
  /// An owned block of n bytes, all of them counted; the contents are not initialised.
  explicit ZData(int n) noexcept;
  /// An owned copy of the m_nbytes bytes of other, capacity equal to that count.
  ZData(const ZData& other) noexcept;
  /// The bytes of s without its terminator.
  explicit ZData(const ZString& s) noexcept;
  /// As set(p, n).
  ZData(const void* p, int n) noexcept;
  /// The bytes of s up to its terminator; null counts as no bytes.
  explicit ZData(const char* s) noexcept;
  ~ZData() { clear(); }

  /// Frees the block if owned; then no block, not an owner, both counts 0.
  void clear() noexcept;
  /// clear(), then an owned block of exactly n bytes holding a copy of the n bytes at p
  /// (a null p leaves them undefined). False when the block cannot be had: the buffer
  /// is then empty. p may point into this buffer's own block.
  bool set(const void* p, int n) noexcept;
  /// clear(), then owns the block p of n bytes, which must come from new unsigned
  /// char[]: it is freed with delete[].
  void attach(void* p, int n) noexcept;
  /// clear(), then refers to the block p of n bytes without owning it.
  void refer(void* p, int n) noexcept;
  /// Hands the bytes to the caller (free them with delete[]) and leaves the buffer
  /// empty: an owned block itself, or else a new copy of the m_nbytes bytes. Null with
  /// no block, and also when that copy cannot be had: the buffer is then unchanged.
  [[nodiscard]] unsigned char* release() noexcept;
  /// Frees its own block if owned and takes the four fields of other, which is left
  /// empty. Taking over itself changes nothing.
  void take_over(ZData& other) noexcept;

  /// Both counts become exactly n, keeping the first min(m_nbytes, n) bytes in a new
  /// owned block; n of 0 frees the block. A negative n is reported ("n >= 0").
  /// False when the block cannot be had (nothing changes then).
  bool resize(int n) noexcept;
  /// m_nbytes becomes n when n <= m_nbytes ("n <= m_nbytes" is reported otherwise, and
  /// nothing changes). The memory is kept. A negative n is reported ("n >= 0").
  void truncate(int n);
  /// Counts no bytes any more; the block is kept.
  void set_empty() noexcept { m_nbytes = 0; }
  /// Adds bytes at the end, growing by grow when full. False when the buffer cannot
  /// grow; it is then unchanged. The bytes may come from this buffer itself.
  ///
  /// A writer that makes many single bytes pays one call per byte here. The fast way is
  /// the spare room: grow(n) once for the bytes to come, write them straight into
  /// m_data + m_nbytes (at most m_data_size - m_nbytes of them), then commit(count):
  /// as fast as std::vector::resize with writes through data(), where this append runs
  /// at about a third of std::vector::push_back's speed (bench/README.md).
  bool append(unsigned char b) noexcept;
  bool append(const void* p, int n) noexcept;
  bool append(const ZData& other) noexcept;
  /// The bytes of s, without its terminator.
  bool append(const ZString& s) noexcept;
  /// Counts n bytes that the caller wrote into the spare room. Taking m_nbytes past
  /// m_data_size (or below 0) is reported ("m_nbytes <= m_data_size") and answers false
  /// with nothing counted, so the invariant holds.
  bool commit(int n);
  /// Room for at least n more bytes beyond m_nbytes: the capacity grows by the largest
  /// of n, m_data_size and 256, so appending stays amortised constant time. m_nbytes is
  /// kept. False when the block cannot be had, or would pass 2^31 - 1 bytes.
  bool grow(int n) noexcept;

  /// The first n bytes of both are equal; when either holds fewer than n bytes, the
  /// two whole buffers are compared instead.
  [[nodiscard]] bool equal_prefix(const ZData& other, int n) const noexcept;
  /// The same number of bytes, and the same bytes.
  [[nodiscard]] bool operator==(const ZData& other) const noexcept;
  [[nodiscard]] bool operator!=(const ZData& other) const noexcept { return !(*this == other); }
  /// Sets the m_nbytes bytes in use to 0.
  void zero() noexcept;

  /// An owned copy of other's bytes, capacity equal to the count; self-assignment
  /// changes nothing. A block referred to is never freed.
  ZData& operator=(const ZData& other) noexcept;
  ZData& operator=(const ZString& s) noexcept;
  /// The bytes up to the terminator; null counts as no bytes.
  ZData& operator=(const char* s) noexcept;
  ZData& operator+=(const ZData& other) noexcept { return append(other), *this; }
  ZData& operator+=(const ZString& s) noexcept { return append(s), *this; }
  ZData& operator+=(const char* s) noexcept;

  /// The stored form: m_nbytes as a 32-bit big-endian count, then the bytes. True only
  /// when both writes succeeded; after a failed count the bytes are not written.
  bool write_to(ZWStream& out) const;
  /// Reads the stored form: the count, then exactly that many bytes. False, with the
  /// stream's error set, when the count cannot be read (rstream_end), is 10,000,000 or
  /// more (rstream_range; the buffer is unchanged), the buffer cannot be sized
  /// (rstream_no_memory), or the data ends early (rstream_end; the buffer keeps its new
  /// size with the bytes that arrived first).
  bool read_from(ZRStream& in);
};
