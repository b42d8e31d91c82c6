#pragma once
// A read stream for tests: hands over blocks given by the test, exactly as they are cut,
// so a test can put a block boundary where it hurts.

#include "ZRStream.h"

#include <string>
#include <utility>
#include <vector>

class ZBlockStream : public ZRStream {
 public:
  using Block = std::vector<unsigned char>;

  /// No data at all.
  ZBlockStream() = default;
  explicit ZBlockStream(std::vector<Block> blocks) : m_blocks(std::move(blocks)) {}
  /// Blocks given as byte strings: of_text({"a\nb", "c\n"}).
  static std::vector<Block> of_text(const std::vector<std::string>& texts) {
    std::vector<Block> blocks;
    for (const std::string& t : texts) blocks.emplace_back(t.begin(), t.end());
    return blocks;
  }

  long long inq_size() const override { return -1; }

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
    if (m_next >= m_blocks.size()) {
      if (m_ended) ++m_calls_after_end;
      m_ended = true;
      return false;
    }
    data = m_blocks[m_next].data();
    size = static_cast<int>(m_blocks[m_next].size());
    ++m_next;
    return true;
  }

 private:
  std::vector<Block> m_blocks;
  size_t m_next = 0;
  bool m_ended = false;
};
