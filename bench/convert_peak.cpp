// A host that converts one raw file through libzraw.so and prints the peak resident
// memory of its own process and of the develop helper apart, which /usr/bin/time
// cannot do: it reports the larger of a process and its waited-for children.
//
//     convert_peak RAW TIFF
//
// Prints "result R host_kib H helper_kib C"; the exit status is the converter's result.
// The helper is reaped when the image is released, inside the call, so that its peak
// is among this process's children when the call returns.

#include "ZFileLocation.h"
#include "ZMBString.h"
#include "ZRaw.h"
#include "ZUString.h"
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s RAW TIFF\n", argv[0]);
    return 2;
  }
  const int result = convert_raw_to_tiff(ZFileLocation(from_mb(argv[1]), false),
                                         ZFileLocation(from_mb(argv[2]), false));
  rusage self{};
  rusage children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("result %d host_kib %ld helper_kib %ld\n", result, self.ru_maxrss,
              children.ru_maxrss);
  return result;
}
