// Conversions on several threads at once: each thread initialises, converts and
// terminates on its own, as the converter does, and every picture comes out exact.

#include "EdsTestSupport.h"

#include <future>
#include <thread>

using namespace edsdk_test;

namespace {

const int k_threads = 4;

TEST(EdsConcurrencyTest, FourThreadsConvertAtOnce) {
  ZScratchFolder dir;
  const std::string raw = photo_copy(dir);
  ASSERT_FALSE(raw.empty());

  std::promise<void> start;
  std::shared_future<void> started = start.get_future().share();
  std::vector<EdsError> results(k_threads, EDS_ERR_INTERNAL_ERROR);
  std::vector<std::thread> threads;
  for (int i = 0; i < k_threads; ++i) {
    threads.emplace_back([&, i] {
      started.wait();   // all four inside the SDK together
      results[i] = convert(raw, dir.file("out-" + std::to_string(i) + ".tiff"));
    });
  }
  start.set_value();
  for (std::thread& thread : threads) thread.join();

  std::vector<std::string> expected_names{"photo.CR2"};
  for (int i = 0; i < k_threads; ++i) {
    SCOPED_TRACE("thread " + std::to_string(i));
    EXPECT_EQ(results[i], EDS_ERR_OK);
    expected_names.push_back("out-" + std::to_string(i) + ".tiff");
  }
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(dir.listing(), expected_names);

  ZTiffPicture reference;
  ASSERT_TRUE(dcraw_emu_reference(dir, reference));
  for (int i = 0; i < k_threads; ++i) {
    SCOPED_TRACE("thread " + std::to_string(i));
    ZTiffPicture picture;
    ASSERT_TRUE(read_picture(dir.file("out-" + std::to_string(i) + ".tiff"), picture));
    EXPECT_TRUE(same_pixels(picture, reference));
  }
}

}  // namespace
