// The generic scans serve only the wide string, while the byte string takes the C
// library's; every text over a small alphabet checks one against the other, which
// reaches the restarts after a partial match and the ordering of high units that
// the class suites' examples pass over.
#include "ZTextAlgorithm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every text of at most max_length units over "ab" and one unit above 0x7F, in both
// widths: the byte 0xE9 and the unit U+00E9 order the same against 'a' and 'b'.
std::vector<std::string> all_texts(int max_length) {
  std::vector<std::string> texts = {""};
  for (size_t i = 0; i < texts.size(); ++i) {
    if (static_cast<int>(texts[i].size()) == max_length) continue;
    for (char c : {'a', 'b', '\xE9'}) texts.push_back(texts[i] + c);
  }
  return texts;
}

std::u16string widened(const std::string& s) {
  std::u16string w;
  for (char c : s) w.push_back(static_cast<unsigned char>(c));
  return w;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// An offset into the text, or -1: the two widths' answers compared as positions.
template <class C>
int at(const C* hit, const C* base) {
  return hit != nullptr ? static_cast<int>(hit - base) : -1;
}

using bytes = ztext::units<char>;
using units = ztext::units<char16_t>;

TEST(ZTextAlgorithmTest, UnitScansAnswerAsTheCLibraryDoesForBytes) {
  const std::vector<std::string> texts = all_texts(5);
  const std::vector<std::string> needles = all_texts(3);
  for (const std::string& t : texts) {
    SCOPED_TRACE("text \"" + t + "\"");
    const std::u16string w = widened(t);
    ASSERT_EQ(units::length(w.c_str()), bytes::length(t.c_str()));
    for (char c : {'a', 'b', '\xE9'}) {
      const char16_t u = static_cast<unsigned char>(c);
      EXPECT_EQ(at(units::find_last(w.c_str(), u), w.c_str()),
                at(bytes::find_last(t.c_str(), c), t.c_str()));
      EXPECT_EQ(at(units::find(w.c_str(), static_cast<int>(w.size()), u), w.c_str()),
                at(bytes::find(t.c_str(), static_cast<int>(t.size()), c), t.c_str()));
    }
    for (const std::string& n : needles) {
      SCOPED_TRACE("needle \"" + n + "\"");
      const std::u16string wn = widened(n);
      EXPECT_EQ(at(units::find_text(w.c_str(), wn.c_str()), w.c_str()),
                at(bytes::find_text(t.c_str(), n.c_str()), t.c_str()));
      EXPECT_EQ(units::compare(w.c_str(), wn.c_str()),
                sign(bytes::compare(t.c_str(), n.c_str())));
    }
  }
}

}  // namespace
