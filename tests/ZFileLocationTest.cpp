/*
 * Checks how a path text is split into drive, directory and name, and what the queries and edits
 * make of those three parts. Parsing turns slashes into backslashes and keeps the separators
 * inside the parts, so joining a path is largely plain concatenation. The table-driven tests run
 * each row under SCOPED_TRACE, which puts the label of a failing row in the report. Some tests
 * build the location from text, others set the fields directly to start from a chosen split. Texts
 * are compared as std::string, so a mismatch prints readably.
 */
#include "ZFileLocation.h"
#include "ZFilesTestSupport.h"
#include "ZUString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ztest::u8;

// Lets the char16_t columns of the tables go through the same conversion as the fields. The
// ZUString argument selects the ztest overload, so this does not call itself.
std::string u8(const char16_t* s) { return u8(ZUString(s)); }

}  // namespace

TEST(ZFileLocationTest, HoldsThreeStringsAndNothingElse) {
  static_assert(sizeof(ZUString) == sizeof(char16_t*), "a string is one pointer");
  static_assert(sizeof(ZFileLocation) == 3 * sizeof(ZUString), "the host relies on it");
  ZFileLocation location(u"C:\\photos\\img.cr2", false);
  // Reading the object as an array of strings also fixes the order drive, directory, name. The
  // size checks alone would still pass if two fields changed places.
  const ZUString* parts = reinterpret_cast<const ZUString*>(&location);
  EXPECT_EQ(u8(parts[0]), "C:");
  EXPECT_EQ(u8(parts[1]), "\\photos\\");
  EXPECT_EQ(u8(parts[2]), "img.cr2");
}

TEST(ZFileLocationTest, ParsesIntoDriveDirectoryAndName) {
  struct Case {
    const char* label;
    const char16_t* text;
    bool is_directory;
    const char16_t* drive;
    const char16_t* directory;
    const char16_t* name;
    const char16_t* path;
  };
  // The parts keep enough to tell relative from rooted paths: "C:img.cr2" gives an empty directory
  // and "C:\img.cr2" would give "\". A server takes the place of the drive with its two leading
  // backslashes, so "\\srv\pub\a.txt" splits into "\\srv", "\pub\" and "a.txt".
  const Case k_cases[] = {
      {"drive, rooted directory, name", u"C:\\photos\\img.cr2", false, u"C:", u"\\photos\\",
       u"img.cr2", u"C:\\photos\\img.cr2"},
      {"forward slashes", u"C:/photos/img.cr2", false, u"C:", u"\\photos\\", u"img.cr2",
       u"C:\\photos\\img.cr2"},
      {"server and share", u"\\\\srv\\pub\\a.txt", false, u"\\\\srv", u"\\pub\\", u"a.txt",
       u"\\\\srv\\pub\\a.txt"},
      {"server alone", u"\\\\srv", false, u"\\\\srv", u"", u"", u"\\\\srv"},
      {"bare name", u"img.cr2", false, u"", u"", u"img.cr2", u"img.cr2"},
      {"drive-relative name", u"C:img.cr2", false, u"C:", u"", u"img.cr2", u"C:img.cr2"},
      {"drive root", u"C:\\", false, u"C:", u"\\", u"", u"C:\\"},
      {"rooted name", u"\\img.cr2", false, u"", u"\\", u"img.cr2", u"\\img.cr2"},
      {"relative directory", u"photos\\", false, u"", u"photos\\", u"", u"photos\\"},
      {"directory flag", u"C:\\temp", true, u"C:", u"\\temp\\", u"", u"C:\\temp\\"},
      {"directory flag, final backslash", u"C:\\temp\\", true, u"C:", u"\\temp\\", u"",
       u"C:\\temp\\"},
      {"empty text", u"", false, u"", u"", u"", u""},
      {"any character before a colon is a drive", u"1:x", false, u"1:", u"", u"x", u"1:x"},
      {"posix absolute path", u"/tmp/a b/\u00e9t\u00e9.cr2", false, u"", u"\\tmp\\a b\\",
       u"\u00e9t\u00e9.cr2", u"\\tmp\\a b\\\u00e9t\u00e9.cr2"},
      {"dots in directory are kept", u"\\a.b\\c", false, u"", u"\\a.b\\", u"c", u"\\a.b\\c"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZFileLocation location(c.text, c.is_directory);
    EXPECT_EQ(u8(location.m_drive), u8(c.drive));
    EXPECT_EQ(u8(location.m_directory), u8(c.directory));
    EXPECT_EQ(u8(location.m_name), u8(c.name));
    // The joined path need not equal the input: slashes come back as backslashes, and with the
    // directory flag "C:\temp" comes back as "C:\temp\".
    EXPECT_EQ(u8(location.inq_path()), u8(c.path));
  }
}

TEST(ZFileLocationTest, NullTextParsesAsEmpty) {
  // A default-built string is a different input from the u"" row in the table above; both must
  // parse to three empty parts.
  ZFileLocation location(ZUString(), false);
  EXPECT_TRUE(location.inq_is_empty());
  EXPECT_EQ(u8(location.inq_path()), "");
  // The opposite case, so that a query that answers true for everything would fail.
  EXPECT_FALSE(ZFileLocation(u"x", false).inq_is_empty());
}

TEST(ZFileLocationTest, ComposesPathWithOnlyTheSeparatorsItHolds) {
  struct Case {
    const char* label;
    const char16_t* drive;      // set as m_drive directly
    const char16_t* directory;  // set as m_directory directly
    const char16_t* name;
    const char16_t* path;
    const char16_t* directory_path;
  };
  // A separator is added in one case only: a server followed by a directory that does not start
  // with a backslash, as in "\\srv" + "pub\". After "C:" none is added, because "C:photos" and
  // "C:\photos" are different places. The directory path loses its final backslash, except for the
  // root, where "C:" alone would no longer mean the root of the drive.
  const Case k_cases[] = {
      {"server, relative directory gets a separator", u"\\\\srv", u"pub\\", u"a.txt",
       u"\\\\srv\\pub\\a.txt", u"\\\\srv\\pub"},
      {"server, no directory: no separator before the name", u"\\\\srv", u"", u"a.txt",
       u"\\\\srva.txt", u"\\\\srv"},
      {"drive-relative directory", u"C:", u"photos\\", u"img.cr2", u"C:photos\\img.cr2",
       u"C:photos"},
      {"root keeps its backslash", u"C:", u"\\", u"img.cr2", u"C:\\img.cr2", u"C:\\"},
      {"directory path drops the final backslash", u"C:", u"\\photos\\", u"img.cr2",
       u"C:\\photos\\img.cr2", u"C:\\photos"},
      {"one-character relative directory", u"", u"a", u"", u"a", u"a"},
      {"nothing", u"", u"", u"", u"", u""},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // Filling the fields by hand skips the parser, so the directory reaches inq_path without any
    // clean-up.
    ZFileLocation location;
    location.m_drive = c.drive;
    location.m_directory = c.directory;
    location.m_name = c.name;
    EXPECT_EQ(u8(location.inq_path()), u8(c.path));
    EXPECT_EQ(u8(location.inq_directory_path()), u8(c.directory_path));
  }
}

TEST(ZFileLocationTest, RoundTripsBackslashPaths) {
  // Only backslash paths can round-trip, since parsing rewrites slashes. The two that end in a
  // backslash have an empty name even without the directory flag.
  const char16_t* const k_paths[] = {u"C:\\photos\\2009\\img.cr2", u"\\\\srv\\pub\\x\\y.z",
                                     u"D:\\", u"\\\\srv\\pub\\"};
  for (const char16_t* path : k_paths) {
    SCOPED_TRACE(u8(path));
    EXPECT_EQ(u8(ZFileLocation(path, false).inq_path()), u8(path));
  }
}

TEST(ZFileLocationTest, NameIsStoredUnchanged) {
  ZFileLocation location(u"C:/a/b", false);
  // set_name neither splits nor converts its text, unlike the constructor. The slash therefore
  // survives into the path, and parsing that path again would give the directory "\a\x\" and the
  // name "y.txt".
  location.set_name(u"x/y.txt");
  EXPECT_EQ(u8(location.m_name), "x/y.txt");
  EXPECT_EQ(u8(location.inq_path()), "C:\\a\\x/y.txt");
}

TEST(ZFileLocationTest, ExtensionAndBaseNameComeFromTheLastDot) {
  struct Case {
    const char* label;
    const char16_t* name;
    const char16_t* extension;
    const char16_t* base;
    const char16_t* without_extension;
  };
  // In each row base name plus extension gives the name back, with the dot on the extension's
  // side. So ".profile" is all extension with an empty base, and "name." has the extension ".".
  const Case k_cases[] = {
      {"plain", u"img.cr2", u".cr2", u"img", u"img"},
      {"several dots", u"archive.tar.gz", u".gz", u"archive.tar", u"archive.tar"},
      {"only a leading dot", u".profile", u".profile", u"", u""},
      {"no dot", u"README", u"", u"README", u"README"},
      {"final dot", u"name.", u".", u"name", u"name"},
      {"empty", u"", u"", u"", u""},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZFileLocation location;
    location.set_name(c.name);
    EXPECT_EQ(u8(location.inq_extension()), u8(c.extension));
    EXPECT_EQ(u8(location.inq_base_name()), u8(c.base));
    // Comes after both queries because it changes m_name, which they read.
    location.remove_extension();
    EXPECT_EQ(u8(location.m_name), u8(c.without_extension));
  }
  // The only dot is in the directory part; the search for an extension must not look beyond
  // m_name.
  ZFileLocation dotted(u"\\x.dir\\file", false);
  EXPECT_EQ(u8(dotted.inq_extension()), "");
}

TEST(ZFileLocationTest, SetExtensionReplacesTheOldOne) {
  struct Case {
    const char* label;
    const char16_t* name;
    const char16_t* extension;
    const char16_t* result;
  };
  // The dot is added only when the given extension lacks one, so "tif" and ".tif" both give
  // "img.tif". An empty extension takes the old dot away too, leaving "img" and not "img.".
  const Case k_cases[] = {
      {"without dot", u"img.cr2", u"tif", u"img.tif"},
      {"with dot", u"img.cr2", u".tif", u"img.tif"},
      {"empty removes", u"img.cr2", u"", u"img"},
      {"name without extension", u"img", u"tif", u"img.tif"},
      {"empty name", u"", u"tif", u".tif"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZFileLocation location;
    location.set_name(c.name);
    location.set_extension(c.extension);
    EXPECT_EQ(u8(location.m_name), u8(c.result));
  }
}

TEST(ZFileLocationTest, DriveLetterAndServerQueries) {
  struct Case {
    const char* label;
    const char16_t* text;
    char16_t letter;
    const char16_t* server;
  };
  // Each query answers only for its own kind of drive: 0 means there is no letter, even when
  // m_drive holds a server. The server name comes without its two backslashes.
  const Case k_cases[] = {
      {"drive letter", u"C:\\a", u'C', u""},
      {"server", u"\\\\srv\\pub\\a", 0, u"srv"},
      {"no drive", u"\\a\\b", 0, u""},
      {"relative", u"a", 0, u""},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZFileLocation location(c.text, false);
    EXPECT_EQ(location.inq_drive_letter(), c.letter);
    EXPECT_EQ(u8(location.inq_server()), u8(c.server));
  }
}

TEST(ZFileLocationTest, DriveEditsReplaceTheDrivePart) {
  // The steps build on each other: the drive part goes from "\\srv" to "D:", to "\\host", to
  // empty, while directory and name stay as parsed.
  ZFileLocation location(u"\\\\srv\\pub\\a.txt", false);
  location.set_drive_letter(u'D');
  EXPECT_EQ(u8(location.inq_path()), "D:\\pub\\a.txt");
  location.set_server(u"host");
  EXPECT_EQ(u8(location.inq_path()), "\\\\host\\pub\\a.txt");
  location.set_server(u"");
  // An empty server must clear the whole part. If the two backslashes stayed, the path would start
  // with three.
  EXPECT_EQ(location.m_drive.inq_length(), 0);
  EXPECT_EQ(u8(location.inq_path()), "\\pub\\a.txt");
}

TEST(ZFileLocationTest, SetDirectoryConvertsSlashesAndEndsWithBackslash) {
  struct Case {
    const char* label;
    const char16_t* directory;
    const char16_t* stored;
  };
  // Empty text becomes the root here, whereas parsing an empty path leaves the directory empty. A
  // relative directory stays relative: "photos" gains only the final backslash.
  const Case k_cases[] = {
      {"empty becomes root", u"", u"\\"},
      {"slashes", u"/a/b", u"\\a\\b\\"},
      {"already ends with backslash", u"\\a\\", u"\\a\\"},
      {"relative", u"photos", u"photos\\"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZFileLocation location;
    location.set_directory(c.directory);
    EXPECT_EQ(u8(location.m_directory), u8(c.stored));
  }
}

TEST(ZFileLocationTest, DirectoryToNameTakesTheLastComponent) {
  struct Case {
    const char* label;
    const char16_t* directory;
    const char16_t* new_directory;
    const char16_t* new_name;
  };
  // The last component moves only if a backslash stands before it. "\photos\2009\" gives
  // "\photos\" and "2009", but "photos\" has nothing to split at and stays whole.
  const Case k_cases[] = {
      {"two levels", u"\\photos\\2009\\", u"\\photos\\", u"2009"},
      {"one level", u"\\photos\\", u"\\", u"photos"},
      {"root stays", u"\\", u"\\", u"old.txt"},
      {"relative single component stays", u"photos\\", u"photos\\", u"old.txt"},
      {"relative two components", u"a\\b\\", u"a\\", u"b"},
      {"no final backslash", u"\\a\\b", u"\\a\\", u"b"},
      {"empty stays", u"", u"", u"old.txt"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZFileLocation location;
    location.m_directory = c.directory;
    // A name set beforehand shows both outcomes: it is replaced when a component moves and kept
    // when none does.
    location.set_name(u"old.txt");
    location.directory_to_name();
    EXPECT_EQ(u8(location.m_directory), u8(c.new_directory));
    EXPECT_EQ(u8(location.m_name), u8(c.new_name));
  }
}

TEST(ZFileLocationTest, ToParentDirectoryClimbsOneLevel) {
  struct Case {
    const char* label;
    const char16_t* directory;
    bool answer;
    const char16_t* result;
  };
  // The answer tells whether m_directory changed, so a loop that climbs while it is true stops at
  // the root. Here "photos\" does climb, to "\", although directory_to_name leaves the same
  // directory alone.
  const Case k_cases[] = {
      {"two levels", u"\\photos\\2009\\", true, u"\\photos\\"},
      {"one level", u"\\photos\\", true, u"\\"},
      {"relative becomes rooted", u"photos\\", true, u"\\"},
      {"single-character relative", u"a\\", false, u"a\\"},
      {"root", u"\\", false, u"\\"},
      {"empty", u"", false, u""},
      {"relative two levels", u"a\\b\\", true, u"a\\"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZFileLocation location;
    location.m_directory = c.directory;
    location.set_name(u"n");
    EXPECT_EQ(location.to_parent_directory(), c.answer);
    EXPECT_EQ(u8(location.m_directory), u8(c.result));
    EXPECT_EQ(u8(location.m_name), "n");
  }
}

TEST(ZFileLocationTest, ComponentEdits) {
  // One location is carried through all the edits, so each expected text includes the results of
  // the steps before it.
  ZFileLocation location(u"C:\\a\\img.cr2", false);
  location.name_to_directory();
  EXPECT_EQ(u8(location.m_directory), "\\a\\img.cr2\\");
  EXPECT_EQ(location.m_name.inq_length(), 0);
  location.name_to_directory();   // no name: nothing changes
  EXPECT_EQ(u8(location.m_directory), "\\a\\img.cr2\\");
  location.add_directory(u"b c");
  EXPECT_EQ(u8(location.m_directory), "\\a\\img.cr2\\b c\\");
  location.set_name(u"x");
  location.append_tilde_to_name();
  location.append_plus_to_name();
  EXPECT_EQ(u8(location.m_name), "x~+");
  // The display name puts the file name first, then " - ", then drive and directory. The directory
  // keeps its final backslash here, unlike in inq_directory_path.
  EXPECT_EQ(u8(location.inq_display_name()), "x~+ - C:\\a\\img.cr2\\b c\\");
  location.clear();
  EXPECT_TRUE(location.inq_is_empty());
  // The separator is there even when all the parts are empty.
  EXPECT_EQ(u8(location.inq_display_name()), " - ");
}

TEST(ZFileLocationTest, EqualityIgnoresLetterCase) {
  struct Case {
    const char* label;
    const char16_t* a;
    const char16_t* b;
    bool equal;
  };
  // Equality goes by the parts: "C:\a" holds the name "a", while "C:\a\" holds the directory "\a\"
  // and no name, so they differ. Slashes make no difference because parsing has already converted
  // them.
  const Case k_cases[] = {
      {"case differs", u"C:\\Photos\\IMG.CR2", u"c:\\photos\\img.cr2", true},
      {"slash and backslash", u"C:/a/b", u"C:\\a\\b", true},
      {"names differ", u"C:\\a\\b", u"C:\\a\\c", false},
      {"same text, parts split differently", u"C:\\a", u"C:\\a\\", false},
      {"both empty", u"", u"", true},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ZFileLocation(c.a, false) == ZFileLocation(c.b, false), c.equal);
    EXPECT_EQ(ZFileLocation(c.a, false) != ZFileLocation(c.b, false), !c.equal);
  }
  // Parts that were never set and parts that were assigned empty text must compare equal, however
  // the strings represent the two.
  ZFileLocation no_blocks;
  ZFileLocation empty_blocks;
  empty_blocks.m_drive = u"";
  empty_blocks.m_directory = u"";
  empty_blocks.m_name = u"";
  EXPECT_TRUE(no_blocks == empty_blocks);
}

TEST(ZFileLocationTest, CopiesAreDeepAndSelfAssignmentKeepsTheValue) {
  ZFileLocation original(u"C:\\a\\b.txt", false);
  ZFileLocation copy(original);
  // Changing the original after the copy would show through if both shared their text.
  original.set_name(u"changed");
  EXPECT_EQ(u8(copy.inq_path()), "C:\\a\\b.txt");
  // Going through a reference gives a self-assignment that does not look like one in the source.
  // An assignment that released the old text before reading the new one would lose the value here.
  ZFileLocation& alias = copy;
  copy = alias;
  EXPECT_EQ(u8(copy.inq_path()), "C:\\a\\b.txt");
  copy = original;
  EXPECT_EQ(u8(copy.inq_path()), "C:\\a\\changed");
}
