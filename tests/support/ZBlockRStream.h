#pragma once
// A read stream for suites and fuzz targets that hands its data over in blocks cut
// where the caller says, so a check can put a block boundary where it hurts.

#include "ZRStream.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ztest {

/// Each block is handed over as a heap copy of its own that is freed when the next one
/// is asked for: under AddressSanitizer a read past a block's end, or from a block the
/// stream should no longer hold, stops the run. It cannot seek; its size is unknown
/// (-1) unless given. It counts how the base class asks for blocks.
class ZBlockRStream : public ZRStream {
 public:
  using Block = std::vector<unsigned char>;

  /// No data at all.
  ZBlockRStream() = default;
  explicit ZBlockRStream(std::vector<Block> blocks, long long size = -1)
      : m_blocks(std::move(blocks)), m_size_known(size) {}
  /// n bytes of data cut into blocks of block_size bytes (one block for 0 or less), with
  /// its size known.
  ZBlockRStream(const unsigned char* data, int n, int block_size)
      : m_blocks(cut(data, n, block_size)), m_size_known(n) {}
  /// Blocks given as byte strings: of_text({"a\nb", "c\n"}).
  static std::vector<Block> of_text(const std::vector<std::string>& texts) {
    std::vector<Block> blocks;
    for (const std::string& t : texts) blocks.emplace_back(t.begin(), t.end());
    return blocks;
  }

  long long inq_size() const override { return m_size_known; }

  // The protected state, for checks.
  int inq_index() const { return m_index; }
  int inq_size_of_block() const { return m_size; }
  bool inq_block_loaded() const { return m_data != nullptr; }
  using ZRStream::set_block;
  using ZRStream::set_location;

  int m_calls = 0;                 // next_block calls so far
  int m_calls_after_end = 0;       // calls after the first false answer
  bool m_saw_loaded_data = false;  // a call came with m_data still set

 protected:
  bool next_block(const unsigned char*& data, int& size) override {
    ++m_calls;
    if (data != nullptr) m_saw_loaded_data = true;
    m_handed.reset();
    if (m_next >= m_blocks.size()) {
      if (m_ended) ++m_calls_after_end;
      m_ended = true;
      return false;
    }
    const Block& block = m_blocks[m_next++];
    // malloc, not new[]: a test that makes the library's array allocations fail must
    // not make the stream's fail instead. An empty block still gets a valid pointer.
    m_handed.reset(static_cast<unsigned char*>(std::malloc(block.empty() ? 1 : block.size())));
    if (!m_handed) throw std::bad_alloc();
    if (!block.empty()) std::memcpy(m_handed.get(), block.data(), block.size());
    data = m_handed.get();
    size = static_cast<int>(block.size());
    return true;
  }

 private:
  static std::vector<Block> cut(const unsigned char* data, int n, int block_size) {
    std::vector<Block> blocks;
    if (block_size < 1) block_size = n;
    for (int at = 0; at < n; at += block_size) {
      const int length = n - at < block_size ? n - at : block_size;
      blocks.emplace_back(data + at, data + at + length);
    }
    return blocks;
  }

  std::vector<Block> m_blocks;
  long long m_size_known = -1;
  size_t m_next = 0;
  bool m_ended = false;
  struct Free {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> m_handed;
};

}  // namespace ztest
