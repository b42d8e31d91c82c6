// zraw.h and ZRaw.h in one C++ file, in either order (ZRAW_C_HEADER_FIRST): the codes
// are one enum, and the entry is declared once, in the form of the header that came
// first. Compiled by zraw_header_check.sh without a standard library, as clang for
// MSVC has none here.
#ifdef ZRAW_C_HEADER_FIRST
#include "zraw.h"
#include "ZRaw.h"
#else
#include "ZRaw.h"
#include "zraw.h"
#endif

template <typename A, typename B>
struct same {
  enum { value = 0 };
};
template <typename A>
struct same<A, A> {
  enum { value = 1 };
};

static_assert(zrawerr_ok == 0 && zrawerr_raw_missing == 10 && zrawerr_not_converted == 11,
              "the result codes");
static_assert(same<zraw_char16, char16_t>::value, "u\"...\" goes into a location");

#ifdef ZRAW_C_HEADER_FIRST
static_assert(same<decltype(&convert_raw_to_tiff), zraw_convert_fn>::value,
              "zraw.h's declaration, taking pointers");
int convert(const zraw_location& raw, const zraw_location& tiff) {
  return convert_raw_to_tiff(&raw, &tiff);
}
#else
static_assert(same<decltype(&convert_raw_to_tiff), convert_raw_to_tiff_fn>::value,
              "ZRaw.h's declaration, taking references");
int convert(const ZFileLocation& raw, const ZFileLocation& tiff) {
  return convert_raw_to_tiff(raw, tiff);
}
#endif

#ifdef _WIN32
// A C++ host on Windows hands its wchar_t texts over with a cast.
zraw_location windows_location() {
  const zraw_location location = {reinterpret_cast<const char16_t*>(L"C:"),
                                  reinterpret_cast<const char16_t*>(L"\\photos\\"),
                                  u"IMG.CR2"};
  return location;
}
#endif
