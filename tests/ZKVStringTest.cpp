/*
 * Checks how string records take in, hand out and copy their values. The tests build records from
 * a single string, an array or a list, then change the source or the copy to prove that neither
 * side shares storage with the other. A fixture sends program error output to a recorder, so a
 * test can count the reports an operation makes as well as compare its values. Records are
 * compared as plain string vectors, in element order.
 */
#include "ZKVString.h"

#include "ZRecordedReports.h"
#include "ZString.h"
#include "ZStringArray.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

using ztest::ZRecordedReports;

namespace {

struct ZKVStringTest : ::testing::Test {
  void SetUp() override { set_program_error_output(&m_reports); }
  // The error output was given the address of a fixture member, so it must be unhooked before the
  // fixture dies, or a later report would go to a dead recorder.
  void TearDown() override { set_program_error_output(nullptr); }

  static std::vector<std::string> values_of(const ZKVString& record) {
    std::vector<std::string> out;
    for (int k = 0; k < record.m_values.inq_n_elements(); ++k) {
      const char* t = record.m_values[k];
      // A null element is turned into an empty string, because building a std::string from null is
      // undefined; the comparison cannot tell the two apart.
      out.emplace_back(t ? t : "");
    }
    return out;
  }

  ZRecordedReports m_reports;
};

TEST_F(ZKVStringTest, ConstructorsHoldTheValuesInOrder) {
  ZKVString one(ZString("k"), ZString("v"));
  EXPECT_EQ(values_of(one), (std::vector<std::string>{"v"}));
  EXPECT_EQ(one.m_type, 2);
  EXPECT_TRUE(one.m_key == "k");

  ZStringArray array(2);
  array[0] = "a";
  array[1] = "b";
  ZKVString from_array(ZString("k"), array);
  // Changing the source after construction shows that the record copied the text and does not
  // point into the array.
  array[0] = "changed";
  EXPECT_EQ(values_of(from_array), (std::vector<std::string>{"a", "b"}));

  ZKVString from_list(ZString("k"), std::list<ZString>{"x", "y", "z"});
  EXPECT_EQ(from_list.inq_n_elements(), 3);
  EXPECT_EQ(values_of(from_list), (std::vector<std::string>{"x", "y", "z"}));
  ZKVString from_empty_list(ZString("k"), std::list<ZString>{});
  EXPECT_EQ(from_empty_list.inq_n_elements(), 0);
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZKVStringTest, EveryConstructorButTheCopyTestsTheKey) {
  ZKVString one(ZString("a b"), ZString("v"));
  ZKVString from_array(ZString("a b"), ZStringArray(1));
  // The key is tested even when there are no values, so three constructions with a blank in the
  // key give three reports.
  ZKVString from_list(ZString("a b"), std::list<ZString>{});
  EXPECT_EQ(m_reports.inq_count(), 3);
  ZKVString copy(one);
  EXPECT_EQ(m_reports.inq_count(), 3);
  EXPECT_TRUE(copy.m_key == "a b");
}

TEST_F(ZKVStringTest, InqValueWarnsUnlessThereIsExactlyOneValue) {
  ZKVString one(ZString("k"), ZString("only"));
  EXPECT_TRUE(one.inq_value() == "only");
  EXPECT_EQ(m_reports.inq_count(), 0);

  ZKVString two(ZString("k"), std::list<ZString>{"first", "second"});
  EXPECT_TRUE(two.inq_value() == "first");
  ASSERT_EQ(m_reports.inq_count(), 1);
  EXPECT_TRUE(m_reports.contains("base/ZKVString.cpp"));
  // An empty message: the report ends right after the location.
  std::string report = m_reports.inq_last();
  // The assertion on the count comes first: with no report, size() - 2 could wrap round and substr
  // would throw.
  EXPECT_EQ(report.substr(report.size() - 2), "')");

  m_reports.clear();
  ZKVString none(ZString("k"), std::list<ZString>{});
  // With m_n_elements at 0 no index passes the bounds check, yet the call still returns and
  // compares equal to "".
  EXPECT_TRUE(none.inq_value() == "");
  EXPECT_EQ(m_reports.inq_count(), 2);  // the warning and the array's bounds check
  EXPECT_TRUE(m_reports.contains("i >= 0 && i < m_n_elements"));
}

TEST_F(ZKVStringTest, AssignmentReplacesTheValuesOnly) {
  ZKVString a(ZString("a"), ZString("old"));
  ZKVString b(ZString("b"), std::list<ZString>{"x", "y"});
  a = b;
  EXPECT_TRUE(a.m_key == "a");
  EXPECT_EQ(values_of(a), (std::vector<std::string>{"x", "y"}));
  b.m_values[0] = "changed";
  EXPECT_EQ(values_of(a), (std::vector<std::string>{"x", "y"}));
  // Assigning through a reference makes source and target the same object; an operator that freed
  // its old values before copying would lose "x" and "y" here.
  const ZKVString& alias = a;
  a = alias;
  EXPECT_EQ(values_of(a), (std::vector<std::string>{"x", "y"}));
}

TEST_F(ZKVStringTest, CloneIsAnIndependentStringRecord) {
  ZKVString original(ZString("key"), std::list<ZString>{"p", "q"});
  // The caller owns the clone, hence the unique_ptr.
  std::unique_ptr<ZKV> clone(original.clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->m_type, 2);
  EXPECT_TRUE(clone->m_key == "key");
  ZKVString& strings = clone->as_string(2);
  strings.m_values[0] = "changed";
  EXPECT_EQ(values_of(original), (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(values_of(strings), (std::vector<std::string>{"changed", "q"}));
}

TEST_F(ZKVStringTest, CreateKvFromAnArray) {
  ZStringArray array(2);
  array[0] = "p";
  array[1] = "q";
  std::unique_ptr<ZKVString> record(array.create_kv(ZString("k")));
  EXPECT_EQ(record->inq_n_elements(), 2);
  EXPECT_EQ(values_of(*record), (std::vector<std::string>{"p", "q"}));
}

}  // namespace
