// Many conversions of read-only raw files at once, each through its own temporary copy:
// threads of one host and zrawconv processes beside it, all as an unprivileged user
// sharing one temporary folder. Each TIFF must show its own input's picture.

#include "ZRawFixtures.h"
#include "ZScratchFolder.h"
#include "ZToolTestSupport.h"
#include "ZUnprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ztooltest;

namespace {

const int k_host_threads = 16;
const int k_processes = 4;
const int k_files_per_process = 8;

enum class Input { cr2, crw, photo };

struct Conversion {
  fs::path m_raw;
  fs::path m_tiff;
  Input m_input;
};

struct ConvertConcurrencyTest : ::testing::Test {
  // Under /tmp, which nobody can reach whatever TMPDIR says.
  ztest::ZScratchFolder m_scratch{"convert-concurrency", "/tmp"};
  fs::path m_root, m_in, m_tmp;

  void SetUp() override {
    ASSERT_FALSE(m_scratch.path().empty());
    m_root = m_scratch.path();
    // Nobody reads the inputs and writes the outputs and the temporary folder, which
    // is nobody's own: the converter's copy goes into a folder it makes there.
    ASSERT_EQ(chmod(m_root.c_str(), 0755), 0);
    m_in = m_root / "in";
    m_tmp = m_root / "tmp";
    fs::create_directory(m_in);
    fs::create_directory(m_tmp);
    ASSERT_EQ(chmod(m_tmp.c_str(), 0700), 0);
    hand_over(m_tmp);
    m_cr2 = make_cr2_fixture();
    m_crw = make_crw_fixture(1);
  }

  void hand_over(const fs::path& path) {
    if (geteuid() != 0) return;
    ASSERT_EQ(chown(path.c_str(), zunprivileged::k_uid, zunprivileged::k_gid), 0) << path;
  }

  // A read-only raw file: the SDK cannot open it for writing, so the converter works
  // on a copy.
  fs::path read_only_raw(const std::string& stem, Input input) {
    const fs::path raw = m_in / (stem + (input == Input::crw ? ".crw" : ".CR2"));
    if (input == Input::photo)
      fs::copy_file(k_photo, raw);
    else
      EXPECT_TRUE(write_fixture_file(input == Input::cr2 ? m_cr2 : m_crw, raw.c_str()));
    EXPECT_EQ(chmod(raw.c_str(), 0444), 0);
    return raw;
  }

  fs::path output_folder(const std::string& name) {
    const fs::path folder = m_root / name;
    fs::create_directory(folder);
    hand_over(folder);
    return folder;
  }

  // One round: the host's threads and the zrawconv processes all start together.
  void run_round(int round, int photos) {
    std::vector<Conversion> host, processes;
    std::string command = zunprivileged::shell_prefix() + "--with " + quoted(ZRAWCONV_PATH) +
                          " TMPDIR=" + quoted(m_tmp.string()) + " " +
                          quoted(ZRAW_CONCURRENCY_HOST) + " " +
                          std::to_string(k_host_threads);
    const fs::path host_out = output_folder("host " + std::to_string(round));
    for (int i = 0; i < 2 * k_host_threads; ++i) {
      // The photos among the first conversions, so that they run beside fixtures.
      const Input input = i < photos ? Input::photo : (i + round) % 2 ? Input::crw : Input::cr2;
      const std::string stem = "r" + std::to_string(round) + " host " + std::to_string(i);
      host.push_back({read_only_raw(stem, input), host_out / (stem + ".tiff"), input});
      command += " " + quoted(host.back().m_raw.string()) + " " +
                 quoted(host.back().m_tiff.string());
    }
    for (int p = 0; p < k_processes; ++p) {
      const fs::path out = output_folder("process " + std::to_string(round) + "-" + std::to_string(p));
      command += " -- -j 4 -o " + quoted(out.string());
      for (int i = 0; i < k_files_per_process; ++i) {
        const Input input = (i + p + round) % 2 ? Input::crw : Input::cr2;
        const std::string stem = "r" + std::to_string(round) + " p" + std::to_string(p) + " " +
                                 std::to_string(i);
        processes.push_back({read_only_raw(stem, input), out / (stem + ".tiff"), input});
        command += " " + quoted(processes.back().m_raw.string());
      }
    }
    const fs::path report = m_root / "report.txt";
    const fs::path err = m_root / "stderr.txt";
    ASSERT_EQ(std::system((command + " >" + quoted(report.string()) + " 2>" +
                           quoted(err.string()))
                              .c_str()),
              0);
    std::ifstream err_in(err);
    std::ostringstream errors;
    errors << err_in.rdbuf();
    std::ifstream in(report);
    std::string word, raw;
    for (const Conversion& c : host) {
      int result = -1;
      ASSERT_TRUE(in >> word >> result && std::getline(in, raw)) << errors.str();
      EXPECT_EQ(result, 0) << c.m_raw;
    }
    for (int p = 0; p < k_processes; ++p) {
      int status = -1;
      ASSERT_TRUE(in >> word >> status) << errors.str();
      EXPECT_EQ(status, 0) << "zrawconv process " << p << ": " << errors.str();
    }
    for (const Conversion& c : host) expect_own_picture(c);
    for (const Conversion& c : processes) expect_own_picture(c);
    EXPECT_TRUE(fs::is_empty(m_tmp)) << "the temporary folder kept something";
  }

  void expect_own_picture(const Conversion& c) {
    SCOPED_TRACE(c.m_tiff.string());
    ZTiffPicture image;
    std::string why;
    ASSERT_TRUE(ztest::read_tiff(c.m_tiff.string(), image, &why, c.m_input != Input::photo))
        << why;
    EXPECT_EQ(image.m_make, "Canon");
    if (c.m_input == Input::photo) {
      EXPECT_EQ(image.m_width, k_photo_width);
      EXPECT_EQ(image.m_height, k_photo_height);
      return;
    }
    // Both fixtures develop to one picture; their models tell them apart.
    EXPECT_EQ(image.m_model, c.m_input == Input::cr2 ? "EOS 30D" : "EOS 10D");
    ASSERT_EQ(image.m_samples, 3);
    EXPECT_TRUE(check_fixture_pattern(image.m_pixels.data(), int(image.m_width),
                                      int(image.m_height), &why))
        << why;
  }

  std::vector<unsigned char> m_cr2, m_crw;
};

TEST_F(ConvertConcurrencyTest, EveryCopyOfAReadOnlyRawKeepsItsOwnPicture) {
  const int k_rounds = 12;
  for (int round = 0; round < k_rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    run_round(round, round == 0 ? 4 : 0);
  }
}

}  // namespace
