// Key-value records: key names, type names, check_type with its messages, the typed
// accessors and ZKVDException.

#include "ZKV.h"

#include "ZException.h"
#include "ZKVString.h"
#include "ZRecordedReports.h"
#include "ZString.h"
#include "ZStringArray.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

using ztest::ZRecordedReports;

namespace {

// Records the error reports of each test. Bad keys show up as reports there, while failed type
// checks arrive as exceptions, which message_of turns into text.
struct ZKVTest : ::testing::Test {
  void SetUp() override { set_program_error_output(&m_reports); }
  void TearDown() override { set_program_error_output(nullptr); }

  // Five values let the tests ask for a count that matches (5), one that is too small (1 or 2) and
  // one that is too large (6).
  static ZKVString five_values(const char* key) {
    return ZKVString(ZString(key), std::list<ZString>{"1", "2", "3", "4", "5"});
  }
  // The message of what check_type throws, or "no exception".
  template <class F>
  static std::string message_of(F access) {
    // Only ZKVDException is caught, so an exception of another type escapes and fails the test
    // instead of passing for a message.
    try {
      access();
    } catch (const ZKVDException& e) {
      return ZRecordedReports::to_ascii(e.inq_message());
    }
    return "no exception";
  }

  ZRecordedReports m_reports;
};

TEST_F(ZKVTest, KeyNamesOfLettersDigitsAndUnderscoresAreAccepted) {
  for (const char* key : {"size", "Size_2", "_", "", "Z9"}) {
    SCOPED_TRACE(key);
    ZKV record(ZKV::type_integer, ZString(key));
    EXPECT_TRUE(record.m_key == key);
  }
  // The recorder is not cleared between keys, so this one check covers the whole loop, the empty
  // key included.
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZKVTest, AnIllegalKeyNameIsReportedOnceAndKept) {
  struct Case {
    const char* label;
    const char* key;
  };
  // "a-b.c" has two illegal characters but must still give one report. The byte 0xE9 is negative
  // where char is signed, so it also covers the classification of such values.
  const Case k_cases[] = {{"blank", "bad key"},
                          {"hyphen and full stop", "a-b.c"},
                          {"byte above 0x7F", "caf\xE9"},
                          {"illegal first byte", "-x"}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // Without this the count would grow from row to row and the check for exactly one report would
    // fail on the second.
    m_reports.clear();
    ZKV record(ZKV::type_string, ZString(c.key));
    // This must stop the test on failure, since back() below needs a non-empty container.
    ASSERT_EQ(m_reports.inq_count(), 1);
    const ZUString& report = m_reports.m_reports.back();
    ZUString expected("Illegal keyname: '");
    expected << c.key << "'.";
    // The message closes the warning report, with the key widened byte by byte.
    int at = report.inq_length() - expected.inq_length();
    // For "bad key" the expected text has 27 characters, so a report of 100 would give at = 73. A
    // report shorter than the expected text gives a negative start, which must not reach
    // inq_substring.
    ASSERT_GE(at, 0);
    EXPECT_TRUE(report.inq_substring(at, -1) == expected);
    EXPECT_TRUE(m_reports.contains("base/ZKV.cpp"));
    EXPECT_TRUE(record.m_key == c.key);
  }
}

TEST_F(ZKVTest, CopiesAndKeyOnlyRecordsDoNotTestTheKeyAgain) {
  ZKV bad(ZKV::type_binary, ZString("bad key"));
  ASSERT_EQ(m_reports.inq_count(), 1);
  ZKV copy(bad);
  ZKV assigned(ZKV::type_float, ZString("fine"));
  // Assignment between plain records takes over both type and key: the float record "fine" becomes
  // a binary one named "bad key". The key was reported when the source was built, so the count
  // stays at 1.
  assigned = bad;
  ZKV key_only(ZString("also bad"));
  EXPECT_EQ(m_reports.inq_count(), 1);
  EXPECT_EQ(copy.m_type, ZKV::type_binary);
  EXPECT_EQ(assigned.m_type, ZKV::type_binary);
  EXPECT_TRUE(assigned.m_key == "bad key");
  EXPECT_EQ(key_only.m_type, 6);
}

TEST_F(ZKVTest, PlainAndKeyOnlyRecordsHaveNoValuesAndNoClone) {
  ZKV plain(ZKV::type_integer, ZString("n"));
  ZKV key_only(ZString("flag"));
  // Code that clones through the base must expect null here; only a record class that supplies its
  // own clone, such as the string record, gives a copy.
  EXPECT_EQ(plain.clone(), nullptr);
  EXPECT_EQ(key_only.clone(), nullptr);
  EXPECT_EQ(plain.inq_n_elements(), 0);
  EXPECT_EQ(key_only.inq_n_elements(), 0);
}

TEST_F(ZKVTest, TypeNames) {
  struct Case {
    int type;
    const char* name;
  };
  // Codes 0 to 5 have names; 6, the type of a key-only record, shares the fallback text with codes
  // outside the range on either side.
  const Case k_cases[] = {{0, "integer number"},
                          {1, "floating point number"},
                          {2, "string"},
                          {3, "binary data"},
                          {4, "KVD"},
                          {5, "ZObject pointer"},
                          {6, "unknown type!!!"},
                          {7, "unknown type!!!"},
                          {-1, "unknown type!!!"}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.type);
    EXPECT_TRUE(ZKV::inq_type_name(c.type) == c.name);
  }
}

TEST_F(ZKVTest, CheckTypeThrowsWithTheExactMessages) {
  const ZKVString width = five_values("width");
  const ZKV key_only(ZString("flag"));
  struct Case {
    const char* label;
    std::function<void()> access;
    const char* message;
  };
  // The lambdas hold references to width and key_only, which therefore have to outlive the table.
  // A requested count of 0 accepts any number of elements, so as_string(0) passes with five values
  // while as_string(1) throws. The as_integer(2) row is wrong in both type and count, and its
  // message shows which test runs first.
  const Case k_cases[] = {
      {"count 0 passes", [&] { width.as_string(0); }, "no exception"},
      {"right count passes", [&] { width.as_string(5); }, "no exception"},
      {"wrong count", [&] { width.as_string(1); },
       "Error with KVD key 'width': Wrong number of elements '5', expected '1'"},
      {"wrong type", [&] { width.as_object_pointer(); },
       "Error with KVD key 'width': Wrong type 'string', expected type 'ZObject pointer'"},
      {"type is tested before the count", [&] { width.as_integer(2); },
       "Error with KVD key 'width': Wrong type 'string', expected type 'integer number'"},
      {"key-only record", [&] { key_only.as_integer(0); },
       "Error with KVD key 'flag': Wrong type 'unknown type!!!', expected type 'integer number'"},
      {"as_float", [&] { width.as_float(0); },
       "Error with KVD key 'width': Wrong type 'string', expected type 'floating point number'"},
      {"as_binary", [&] { width.as_binary(0); },
       "Error with KVD key 'width': Wrong type 'string', expected type 'binary data'"},
      {"as_kvd", [&] { width.as_kvd(0); },
       "Error with KVD key 'width': Wrong type 'string', expected type 'KVD'"},
      {"check_type itself", [&] { width.check_type(2, 6); },
       "Error with KVD key 'width': Wrong number of elements '5', expected '6'"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(message_of(c.access), c.message);
  }
}

TEST_F(ZKVTest, AccessorsHandBackTheRecordItself) {
  ZKVString width = five_values("width");
  ZKV& base = width;
  // Comparing addresses proves that the accessor returns a reference to the same object, not a
  // copy; the const overload is checked in the same way below.
  EXPECT_EQ(&base.as_string(5), &width);
  const ZKV& const_base = width;
  EXPECT_EQ(&const_base.as_string(0), &width);

  ZKV number(ZKV::type_integer, ZString("n"));
  // These records hold no values, so the count has to be 0 to get past the element test.
  EXPECT_EQ(&number.as_integer(0), &number);
  ZKV real(ZKV::type_float, ZString("r"));
  EXPECT_EQ(&real.as_float(0), &real);
  ZKV binary(ZKV::type_binary, ZString("b"));
  EXPECT_EQ(&binary.as_binary(0), &binary);
  ZKV kvd(ZKV::type_kvd, ZString("k"));
  EXPECT_EQ(&kvd.as_kvd(0), &kvd);
  // A record without values of its own holds 0 of them, never the 1 an object pointer is.
  ZKV pointer(ZKV::type_object_pointer, ZString("p"));
  EXPECT_EQ(message_of([&] { pointer.as_object_pointer(); }),
            "Error with KVD key 'p': Wrong number of elements '0', expected '1'");
}

TEST_F(ZKVTest, APlainRecordWithTheStringCodeIsNotTakenForAStringRecord) {
  // The type code matches, so comparing codes alone would let this record through. The object is a
  // plain ZKV without string values, and treating it as a ZKVString would read members that do not
  // exist, so the accessor has to throw.
  ZKV fake(ZKV::type_string, ZString("s"));
  EXPECT_EQ(message_of([&] { fake.as_string(0); }),
            "Error with KVD key 's': No string values in a record of type 'string'");
  // Braces are needed: with parentheses the statement would declare a new variable called fake
  // instead of converting the record.
  EXPECT_THROW(ZStringArray{fake}, ZKVDException);
}

TEST_F(ZKVTest, TheExceptionIsAZException) {
  const ZKVString width = five_values("width");
  try {
    width.as_string(2);
    // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
    FAIL() << "no exception";
  } catch (const ZException& e) {
    EXPECT_STREQ(e.m_tag, "ZKVD");
    EXPECT_EQ(e.m_id, 0);
    // The full text, key included, is available through a reference to the base class.
    EXPECT_EQ(ZRecordedReports::to_ascii(e.inq_message()),
              "Error with KVD key 'width': Wrong number of elements '5', expected '2'");
  }
}

TEST_F(ZKVTest, ExceptionCopiesAndRaiseKeepTheType) {
  // The exception stores key and message apart; the "Error with KVD key" frame is added when
  // inq_message is called, so m_message stays "what".
  ZKVDException original(ZString("k"), ZUString(u"what"));
  ZKVDException copy(original);
  EXPECT_STREQ(copy.m_tag, "ZKVD");
  EXPECT_TRUE(copy.m_key == "k");
  EXPECT_TRUE(copy.m_message == u"what");
  const ZException& as_base = original;
  try {
    // A plain "throw *this" written in the base would slice the object to ZException and miss the
    // handler below; raise has to throw the derived type.
    as_base.raise();
    FAIL() << "no exception";
  } catch (const ZKVDException& e) {
    EXPECT_EQ(ZRecordedReports::to_ascii(e.inq_message()), "Error with KVD key 'k': what");
  }
  // Braces keep this from being parsed as the declaration of a function. With both parts empty,
  // the message still has its frame and quotes.
  ZKVDException no_key{ZString(), ZUString()};
  EXPECT_EQ(ZRecordedReports::to_ascii(no_key.inq_message()), "Error with KVD key '': ");
}

TEST_F(ZKVTest, RecordsAreDestroyedThroughTheBase) {
  // Under the sanitizer a destructor that skipped the values would show as a leak.
  std::unique_ptr<ZKV> record(new ZKVString(ZString("k"), ZString("value")));
  // Record and clone are owned separately and both deleted through ZKV pointers, which requires a
  // virtual destructor in the base.
  std::unique_ptr<ZKV> copy(record->clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->inq_n_elements(), 1);
}

}  // namespace
