/* What a host does with zraw.h, compiled by zraw_header_check.sh as C89, C11, C++98 and
 * C++17, for Linux and for Windows: a location filled with the texts the host's
 * language has, the codes by name, the entry called and its address taken. */
#include "zraw.h"

#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1900))
#define ZTEXT(s) u##s
#elif defined(_WIN32) && !defined(__cplusplus)
/* wchar_t is unsigned short in C on Windows: wide literals go in as they are. */
#define ZTEXT(s) L##s
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZTEXT(s) u##s
#endif

typedef char zraw_codes_are_fixed[zrawerr_ok == 0 && zrawerr_raw_missing == 10 &&
                                          zrawerr_not_converted == 11
                                      ? 1
                                      : -1];
typedef char zraw_units_are_16_bits[sizeof(zraw_char16) == 2 ? 1 : -1];
typedef char zraw_three_pointers[sizeof(zraw_location) == 3 * sizeof(const zraw_char16*) ? 1 : -1];

#ifdef ZTEXT
static const zraw_location raw = {0, ZTEXT("photos/"), ZTEXT("IMG_0001.CR2")};
static const zraw_location tiff = {0, ZTEXT("photos/"), ZTEXT("IMG_0001.tiff")};
#else
/* No literal of 16-bit units in this language: arrays of them. */
static const zraw_char16 directory[] = {'p', 'h', 'o', 't', 'o', 's', '/', 0};
static const zraw_char16 raw_name[] = {'I', 'M', 'G', '.', 'C', 'R', '2', 0};
static const zraw_char16 tiff_name[] = {'I', 'M', 'G', '.', 't', 'i', 'f', 'f', 0};
static const zraw_location raw = {0, directory, raw_name};
static const zraw_location tiff = {0, directory, tiff_name};
#endif

int zraw_convert_both(void);

int zraw_convert_both(void) {
  zraw_convert_fn convert = convert_raw_to_tiff;
  zrawerr_t ok = zrawerr_ok;
  return convert(&raw, &tiff) == (int)ok && convert_raw_to_tiff(&raw, &tiff) == zrawerr_ok;
}
