// A stand-in for libzraw.so that answers what ZRAW_FAKE_RESULTS scripts, so zrawconv
// can be shown what no real conversion produces on demand. The variable lists one
// answer per call, in the order of the calls, separated by commas: a number is
// returned, "bad_alloc" throws std::bad_alloc, and "N@MS" returns N after MS
// milliseconds, a conversion as slow as the test needs. Calls beyond the list answer
// 99, which zrawconv reports as an unexpected result: a call that should not have
// happened shows.

#include "ZRaw.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

extern "C" int convert_raw_to_tiff(const ZFileLocation&, const ZFileLocation&) {
  static std::atomic<int> calls{0};
  const int call = calls++;
  const char* script = std::getenv("ZRAW_FAKE_RESULTS");
  std::string answers = script ? script : "";
  for (int i = 0; i < call; ++i) {
    const size_t comma = answers.find(',');
    answers = comma == std::string::npos ? std::string() : answers.substr(comma + 1);
  }
  const std::string answer = answers.substr(0, answers.find(','));
  if (answer.empty()) return 99;
  if (answer == "bad_alloc") throw std::bad_alloc();
  const size_t at = answer.find('@');
  if (at != std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(answer.c_str() + at + 1)));
  return std::atoi(answer.c_str());
}
