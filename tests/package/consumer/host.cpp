// A host as an outside project writes it against the installed package: it links
// libzraw.so.1, builds both locations with zbase's classes, and prints the result.
//
//     host RAW TIFF
#include "ZFileLocation.h"
#include "ZMBString.h"
#include "ZRaw.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s RAW TIFF\n", argv[0]);
    return 2;
  }
  const int result = convert_raw_to_tiff(ZFileLocation(from_mb(argv[1]), false),
                                         ZFileLocation(from_mb(argv[2]), false));
  std::printf("convert_raw_to_tiff: %d\n", result);
  return result;
}
