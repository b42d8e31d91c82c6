/*
 * Pins the message texts, copying and rethrowing of a base exception that holds a tag and an id,
 * and of two derived kinds that add a file location. One of these picks its text by id, the other
 * takes the runtime's last error code when it is constructed. The messages are compared in full,
 * so a change of wording has to be made here too.
 */
#include "ZException.h"
#include "ZFileLocation.h"
#include "ZFilesTestSupport.h"
#include "ZPlatformCalls.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

using ztest::u8;

TEST(ZExceptionTest, BaseMessageNamesTagAndId) {
  EXPECT_EQ(u8(ZException("FILE", 7).inq_message()), "ZException: FILE, 7");
  // The smallest int is written as a subtraction because 2147483648 does not fit an int, and the
  // minus sign is not part of the literal.
  EXPECT_EQ(u8(ZException("ZKVD", -2147483647 - 1).inq_message()),
            "ZException: ZKVD, -2147483648");
}

TEST(ZExceptionTest, TagPointerIsKeptNotItsText) {
  static const char k_tag[] = "CRTERROR";
  ZException e(k_tag, 1);
  ZException copy(e);
  // The addresses are compared, not the characters. A tag must therefore outlive the exception and
  // its copies, as a literal or a static array does.
  EXPECT_EQ(e.m_tag, k_tag);
  EXPECT_EQ(copy.m_tag, k_tag);
  EXPECT_EQ(copy.m_id, 1);
}

TEST(ZExceptionTest, FileMessageHasTheTextOfItsId) {
  struct Case {
    const char* label;
    int id;
    const char* message;
  };
  // Ids 0 to 3 have a text of their own; the others tested, 4 and 5 included, fall back to the
  // unknown error text with the number in it.
  const Case k_cases[] = {
      {"missing", 0, "ZFileException: Missing file: C:\\a.txt"},
      {"reading", 1, "ZFileException: Failed to open file for reading: C:\\a.txt"},
      {"writing", 2, "ZFileException: Failed to open file for writing: C:\\a.txt"},
      {"corrupt", 3, "ZFileException: Corrupt data in file: C:\\a.txt"},
      {"empty location id", 4, "ZFileException: Unknown error (id=4) with file: C:\\a.txt"},
      {"failed move id", 5, "ZFileException: Unknown error (id=5) with file: C:\\a.txt"},
      {"negative", -1, "ZFileException: Unknown error (id=-1) with file: C:\\a.txt"},
      {"smallest int", -2147483647 - 1,
       "ZFileException: Unknown error (id=-2147483648) with file: C:\\a.txt"},
  };
  ZFileLocation location(u"C:\\a.txt", false);
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZFileException e(location, c.id);
    EXPECT_STREQ(e.m_tag, "FILE");
    EXPECT_EQ(e.m_id, c.id);
    EXPECT_EQ(u8(e.inq_message()), c.message);
    const ZException& base = e;
    EXPECT_EQ(u8(base.inq_message()), c.message) << "the message is virtual";
  }
}

TEST(ZExceptionTest, FileMessageCarriesNonAsciiPaths) {
  ZFileException e(ZFileLocation(u"\\tmp\\\u00e9t\u00e9 1.cr2", false), 0);
  // U+00E9 in the path comes out as the two bytes C3 A9 of its UTF-8 form.
  EXPECT_EQ(u8(e.inq_message()), "ZFileException: Missing file: \\tmp\\\xc3\xa9t\xc3\xa9 1.cr2");
}

TEST(ZExceptionTest, CrtErrorTakesTheErrorCodeAtConstruction) {
  const int k_codes[] = {static_cast<int>(std::errc::no_such_file_or_directory),
                         static_cast<int>(std::errc::permission_denied),
                         static_cast<int>(std::errc::file_exists)};
  for (int code : k_codes) {
    SCOPED_TRACE(code);
    zplatform::set_last_error(code);
    ZCrtErrorException e(ZFileLocation(u"\\some\\directory", false));
    // Clearing the code before the checks shows that the exception kept its own copy; a message
    // that looked it up late would describe error 0.
    zplatform::set_last_error(0);
    EXPECT_EQ(e.m_id, code);
    EXPECT_STREQ(e.m_tag, "CRTERROR");
    EXPECT_EQ(u8(e.m_location.inq_path()), "\\some\\directory");
    EXPECT_EQ(u8(e.inq_message()),
              "ZCrtErrorException: " + std::generic_category().message(code));
  }
}

TEST(ZExceptionTest, RaiseRethrowsTheMostDerivedType) {
  ZFileLocation location(u"C:\\a.txt", false);
  try {
    try {
      throw ZFileException(location, 3);
    } catch (const ZException& e) {
      // A plain "throw e" here would slice the object to ZException, the static type of the
      // reference. raise has to throw the object's real type so that the outer handler matches.
      e.raise();
    }
    FAIL() << "raise returned";
  } catch (const ZFileException& again) {
    EXPECT_EQ(again.m_id, 3);
    EXPECT_TRUE(again.m_location == location);
  }

  zplatform::set_last_error(static_cast<int>(std::errc::permission_denied));
  ZCrtErrorException crt(location);
  try {
    const ZException& base = crt;
    // Handlers are tried in order, so this one comes first to catch a mix-up of the two derived
    // classes.
    base.raise();
  } catch (const ZFileException&) {
    FAIL() << "caught as the wrong class";
  } catch (const ZCrtErrorException& again) {
    EXPECT_EQ(again.m_id, static_cast<int>(std::errc::permission_denied));
    EXPECT_TRUE(again.m_location == location);
  }

  try {
    ZException("ZKVD", 9).raise();
  } catch (const ZFileException&) {
    FAIL() << "a base raises itself, not a subclass";
  } catch (const ZException& again) {
    EXPECT_STREQ(again.m_tag, "ZKVD");
    EXPECT_EQ(again.m_id, 9);
  }
}

TEST(ZExceptionTest, CopiesOwnTheirLocation) {
  ZFileException original(ZFileLocation(u"C:\\a.txt", false), 1);
  ZFileException copy(original);
  ZFileException assigned(ZFileLocation(), 0);
  assigned = original;
  // Renaming the file in the original must not show in the copy or in the assigned exception.
  original.m_location.set_name(u"b.txt");
  EXPECT_EQ(u8(copy.m_location.inq_path()), "C:\\a.txt");
  EXPECT_EQ(u8(assigned.m_location.inq_path()), "C:\\a.txt");
  EXPECT_EQ(assigned.m_id, 1);
  ZFileException& alias = assigned;
  assigned = alias;
  EXPECT_EQ(u8(assigned.inq_message()),
            "ZFileException: Failed to open file for reading: C:\\a.txt");
}
