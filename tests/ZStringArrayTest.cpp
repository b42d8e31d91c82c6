/*
 * Checks ZStringArray, an array of ZString with a fixed count that can be changed later: its
 * bounds checks, resizing, copying and comparison, and its exchange with key-value records. Arrays
 * are built from C strings and turned back into standard strings, so whole contents can be
 * compared at once. Bad indexes and bad keys show up as reports in the fixture's recorder, while a
 * record of the wrong type shows up as an exception.
 */
#include "ZStringArray.h"

#include "ZKV.h"
#include "ZKVString.h"
#include "ZRecordedReports.h"
#include "ZString.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

using ztest::ZRecordedReports;

namespace {

// The recorder is installed for the length of one test and taken out before the fixture, which
// owns it, is destroyed.
struct ZStringArrayTest : ::testing::Test {
  void SetUp() override { set_program_error_output(&m_reports); }
  void TearDown() override { set_program_error_output(nullptr); }

  static ZStringArray make(const std::vector<const char*>& texts) {
    ZStringArray a(static_cast<int>(texts.size()));
    for (size_t k = 0; k < texts.size(); ++k) a[static_cast<int>(k)] = texts[k];
    return a;
  }
  static std::vector<std::string> contents(const ZStringArray& a) {
    std::vector<std::string> out;
    for (int k = 0; k < a.inq_n_elements(); ++k) {
      const char* t = a[k];
      // An element may give a null pointer when it has no text; both kinds of empty string come
      // out as "".
      out.emplace_back(t ? t : "");
    }
    return out;
  }

  ZRecordedReports m_reports;
};

TEST_F(ZStringArrayTest, NewArraysHoldEmptyStringsOfTheCountGiven) {
  ZStringArray none;
  EXPECT_EQ(none.inq_n_elements(), 0);
  ZStringArray three(3);
  EXPECT_EQ(three.inq_n_elements(), 3);
  EXPECT_EQ(contents(three), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZStringArrayTest, IndexOutsideTheBoundsIsReportedAndAnsweredWithAnEmptyString) {
  struct Case {
    const char* label;
    int count;
    int index;
  };
  // With a count of -3 no index satisfies both bounds, so even 0 is refused.
  const Case k_cases[] = {{"empty array, index 0", 0, 0},
                          {"index -1", 2, -1},
                          {"index equal to the count", 2, 2},
                          {"negative count, index 0", -3, 0}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    m_reports.clear();
    ZStringArray a(c.count);
    // The const reference selects the const form of the index operator. The plain form is called
    // further down, and each must add one report of its own.
    const ZStringArray& ca = a;
    EXPECT_TRUE(ca[c.index] == "");
    ASSERT_EQ(m_reports.inq_count(), 1);
    EXPECT_TRUE(m_reports.contains("i >= 0 && i < m_n_elements"));
    EXPECT_TRUE(m_reports.contains("base/ZStringArray.cpp"));
    EXPECT_TRUE(a[c.index] == "");
    EXPECT_EQ(m_reports.inq_count(), 2);
  }
}

TEST_F(ZStringArrayTest, LastValidIndexIsNotReported) {
  ZStringArray a = make({"x", "y"});
  EXPECT_TRUE(a[1] == "y");
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZStringArrayTest, WritingThroughABadIndexChangesNoElementAndDoesNotLinger) {
  ZStringArray a = make({"x"});
  a[5] = "stray";
  EXPECT_EQ(contents(a), (std::vector<std::string>{"x"}));
  // The next failed access must not show the stray text.
  EXPECT_TRUE(a[7] == "");
}

TEST_F(ZStringArrayTest, NegativeCountIsKeptAndBehavesAsEmpty) {
  ZStringArray a(-3);
  EXPECT_EQ(a.inq_n_elements(), -3);
  ZStringArray copy(a);
  // The count is carried over as it is and not raised to 0, so code that loops over it must
  // compare with less than.
  EXPECT_EQ(copy.inq_n_elements(), -3);
  EXPECT_TRUE(copy == a);
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZStringArrayTest, SetNElementsKeepsTheLeadingElements) {
  struct Case {
    const char* label;
    std::vector<const char*> before;
    int n;
    std::vector<std::string> after;
  };
  const Case k_cases[] = {
      {"grow 2 to 4", {"a", "b"}, 4, {"a", "b", "", ""}},
      {"shrink 4 to 1", {"a", "b", "c", "d"}, 1, {"a"}},
      {"to 0", {"a", "b"}, 0, {}},
      {"same size", {"a", "b"}, 2, {"a", "b"}},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZStringArray a = make(c.before);
    a.set_n_elements(c.n);
    EXPECT_EQ(a.inq_n_elements(), c.n);
    EXPECT_EQ(contents(a), c.after);
  }
  ZStringArray a = make({"a"});
  a.set_n_elements(-2);
  EXPECT_EQ(a.inq_n_elements(), -2);
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZStringArrayTest, CopiesAreDeepAndSelfAssignmentChangesNothing) {
  ZStringArray source = make({"p", "q"});
  ZStringArray copy(source);
  copy[0] = "changed";
  EXPECT_EQ(contents(source), (std::vector<std::string>{"p", "q"}));

  ZStringArray assigned(5);
  assigned = source;
  // The target had five elements and now has two. Writing to one of them must not reach the
  // source.
  assigned[1] = "other";
  EXPECT_EQ(contents(assigned), (std::vector<std::string>{"p", "other"}));
  EXPECT_EQ(contents(source), (std::vector<std::string>{"p", "q"}));

  ZStringArray& alias = source;
  // Through the reference this is a self-assignment. An assignment that freed its own strings
  // before copying would lose p and q here.
  source = alias;
  EXPECT_EQ(contents(source), (std::vector<std::string>{"p", "q"}));
}

TEST_F(ZStringArrayTest, EqualityNeedsTheSameCountAndElements) {
  struct Case {
    const char* label;
    ZStringArray a;
    ZStringArray b;
    bool equal;
  };
  const Case k_cases[] = {
      {"two empty arrays", ZStringArray(), ZStringArray(), true},
      {"same elements", make({"a", "b"}), make({"a", "b"}), true},
      {"prefix of the longer", make({"a"}), make({"a", "b"}), false},
      {"one element differs", make({"a", "b"}), make({"a", "c"}), false},
      {"order matters", make({"a", "b"}), make({"b", "a"}), false},
      {"empty and no-block strings alike", ZStringArray(1), make({""}), true},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Compared in both directions, so that a shorter array on the left gives the same answer as
    // one on the right.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST_F(ZStringArrayTest, TakesItsElementsFromAStringRecord) {
  ZKVString record(ZString("letters"), std::list<ZString>{"a", "b", "c"});
  ZStringArray a(record);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"a", "b", "c"}));

  ZKVString empty_record(ZString("none"), ZStringArray());
  ZStringArray b = make({"old"});
  b.set_from_kv(empty_record);
  EXPECT_EQ(b.inq_n_elements(), 0);
}

TEST_F(ZStringArrayTest, SetFromKvOnItsOwnRecordKeepsTheValues) {
  ZKVString record(ZString("k"), std::list<ZString>{"x", "y"});
  // Source and target are the same array, so clearing the target before the values are copied
  // would lose x and y.
  record.m_values.set_from_kv(record);
  EXPECT_EQ(contents(record.m_values), (std::vector<std::string>{"x", "y"}));
}

TEST_F(ZStringArrayTest, ARecordOfAnotherTypeThrowsAndLeavesTheArrayEmpty) {
  ZKV key_only(ZString("flag"));
  EXPECT_THROW(ZStringArray{key_only}, ZKVDException);

  ZStringArray a = make({"kept?"});
  // Caught by hand because the text of the exception is checked too: it must name the key, the
  // type found and the type expected.
  try {
    a.set_from_kv(ZKV(ZKV::type_integer, ZString("n")));
    FAIL() << "no exception";
  } catch (const ZKVDException& e) {
    EXPECT_EQ(ZRecordedReports::to_ascii(e.inq_message()),
              "Error with KVD key 'n': Wrong type 'integer number', expected type 'string'");
  }
  // A failed call does not keep the old elements. A caller that still needs them must copy them
  // first.
  EXPECT_EQ(a.inq_n_elements(), 0);
}

TEST_F(ZStringArrayTest, CreateKvMakesAStringRecordOfACopy) {
  ZStringArray a = make({"p", "q"});
  ZKVString* record = a.create_kv(ZString("k"));
  ASSERT_NE(record, nullptr);
  // Changed after the record was made, to show that the record holds strings of its own.
  a[0] = "changed";
  EXPECT_EQ(record->inq_n_elements(), 2);
  EXPECT_EQ(record->m_type, ZKV::type_string);
  EXPECT_TRUE(record->m_key == "k");
  EXPECT_EQ(contents(record->m_values), (std::vector<std::string>{"p", "q"}));
  // The record comes from create_kv as a raw pointer, and the caller has to delete it.
  delete record;

  // The key is tested as for any record.
  ZKV* bad = a.create_kv(ZString("bad key"));
  // The space makes the key illegal. That is reported and not thrown, so the call returns and its
  // result still has to be deleted.
  EXPECT_EQ(m_reports.inq_count(), 1);
  EXPECT_TRUE(m_reports.contains("Illegal keyname: 'bad key'."));
  delete bad;
}

}  // namespace
