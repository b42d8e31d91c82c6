// zraw.h, the entry as C hosts declare it: its struct is ZFileLocation by layout, its
// result codes are ZRaw.h's, and a call through its declaration taking pointers reaches
// the entry defined with references. zraw.h comes first here, so its declaration is the
// one this file has; tests/raw/zraw_header_check.sh compiles the other order and C.

#include "zraw.h"

#include "ZRaw.h"

#include "ZFileLocation.h"
#include "ZMBString.h"
#include "ZScratchFolder.h"
#include "ZUString.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <type_traits>

// A host builds a zraw_location where the library reads a ZFileLocation.
static_assert(sizeof(zraw_location) == sizeof(ZFileLocation));
static_assert(alignof(zraw_location) == alignof(ZFileLocation));
static_assert(std::is_standard_layout_v<zraw_location>);
static_assert(std::is_standard_layout_v<ZFileLocation>);
static_assert(offsetof(zraw_location, drive) == offsetof(ZFileLocation, m_drive));
static_assert(offsetof(zraw_location, directory) == offsetof(ZFileLocation, m_directory));
static_assert(offsetof(zraw_location, name) == offsetof(ZFileLocation, m_name));
static_assert(sizeof(ZUString) == sizeof(const zraw_char16*));
// u"..." goes into a location as it is.
static_assert(std::is_same_v<zraw_char16, char16_t>);

// One definition of the codes: ZRaw.h's zrawerr_t is zraw.h's.
static_assert(zrawerr_ok == 0 && zrawerr_raw_missing == 10 && zrawerr_not_converted == 11);
static_assert(std::is_same_v<decltype(&convert_raw_to_tiff), zraw_convert_fn>);

namespace {

TEST(ZRawHeaderTest, TheEntryReadsTheThreePartsInTheirOrder) {
  ztest::ZScratchFolder scratch("zraw-header");
  ASSERT_FALSE(scratch.path().empty());
  std::ofstream(scratch / "notes.txt") << "not a photo\n";
  const ZFileLocation folder(from_mb(scratch.path().u8string().c_str()), true);
  // The folder exists and the name has no raw extension: 11 when both parts are read
  // where they are; a name read as the directory or the other way round misses (10).
  struct Case {
    const char* label;
    const char16_t* name;
    int expected;
  };
  for (const Case& c : {Case{"notes.txt", u"notes.txt", zrawerr_not_converted},
                        Case{"missing.CR2", u"missing.CR2", zrawerr_raw_missing}}) {
    const zraw_location raw = {folder.m_drive, folder.m_directory, c.name};
    const zraw_location tiff = {folder.m_drive, folder.m_directory, u"out.tiff"};
    EXPECT_EQ(convert_raw_to_tiff(&raw, &tiff), c.expected) << c.label;
    const zraw_convert_fn convert = &convert_raw_to_tiff;
    EXPECT_EQ(convert(&raw, &tiff), c.expected) << c.label;
  }
  EXPECT_FALSE(std::ifstream(scratch / "out.tiff").good());
}

}  // namespace
