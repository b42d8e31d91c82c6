#include "ZTmpPath.h"
#include "ZFile.h"
#include "ZFilesTestSupport.h"
#include "ZPlatformCalls.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using ztest::u8;

namespace {

// --- ZRandom ------------------------------------------------------------------------

TEST(ZRandomTest, SeedOneStepsThroughTheMinimalStandardSequence) {
  ZRandom random(1);
  EXPECT_EQ(random.m_state, 1);
  EXPECT_EQ(random.m_byte_index, 3);
  const int k_states[] = {16807, 282475249, 1622650073};
  for (int expected : k_states) {
    random.next_double();
    EXPECT_EQ(random.m_state, expected);
  }
  // The published check of the generator: the 10000th state from seed 1.
  ZRandom check(1);
  for (int i = 0; i < 10000; ++i) check.next_uint16();
  EXPECT_EQ(check.m_state, 1043618065);
}

TEST(ZRandomTest, DrawsFromSeedOne) {
  {
    ZRandom random(1);
    EXPECT_EQ(random.next_uint32(), 0x41A73AF1u);
    EXPECT_EQ(random.m_byte_index, 2);
    EXPECT_EQ(random.next_byte(), 0xD6) << "bits 16 to 23 of 282475249";
  }
  {
    ZRandom random(1);
    EXPECT_DOUBLE_EQ(random.next_double(), 16806 / 2147483647.0);
    EXPECT_EQ(random.m_byte_index, 3);
  }
  {
    ZRandom random(1);
    const unsigned char k_bytes[] = {0xA7, 0x41, 0x00, 0xF1, 0x3A, 0xD6, 0xD9, 0xAC, 0xB7};
    for (unsigned char expected : k_bytes) EXPECT_EQ(random.next_byte(), expected);
  }
  {
    ZRandom random(1);
    EXPECT_EQ(random.next_uint16(), 0x41A7);
    EXPECT_EQ(random.next_byte(), 0x00) << "the top byte of the same state";
    EXPECT_EQ(random.next_byte(), 0xF1) << "then a new state";
  }
}

TEST(ZRandomTest, SetSeedMasksTheSignBitAndAsksTheClockOnlyForZero) {
  ZRandom random(5);
  EXPECT_EQ(random.set_seed(static_cast<int>(0x80000001u)), 1);
  EXPECT_EQ(random.m_byte_index, 3);
  EXPECT_EQ(random.set_seed(12345), 12345);
  for (int seed : {0, static_cast<int>(0x80000000u)}) {
    SCOPED_TRACE(seed);
    int state = random.set_seed(seed);
    EXPECT_EQ(state, random.m_state);
    // Never a state that the generator cannot leave.
    EXPECT_GT(state, 0);
    EXPECT_LT(state, 2147483647);
  }
  EXPECT_GT(ZRandom(0).m_state, 0);
}

TEST(ZRandomTest, GlobalIsOneGenerator) {
  ZRandom& a = ZRandom::global();
  ZRandom& b = ZRandom::global();
  EXPECT_EQ(&a, &b);
  EXPECT_GT(a.m_state, 0);
}

// --- ZTmpPath -----------------------------------------------------------------------

// The variable that names the temporary directory first: GetTempPathW reads TMP before
// TEMP.
#ifdef _WIN32
const char k_temp_variable[] = "TMP";
#else
const char k_temp_variable[] = "TMPDIR";
#endif

struct ZTmpPathTest : ::testing::Test {
  ztest::ZScratchFolder m_dir;
  ztest::EnvironmentGuard m_tmpdir{k_temp_variable, m_dir.path().u8string().c_str()};
  ztest::SystemCallsGuard m_calls;

  // The drive and directory parts a location made from the scratch directory has.
  std::string scratch_drive() const {
    return u8(ztest::location_of(m_dir.path(), true).m_drive);
  }
  std::string scratch_directory() const {
    return u8(ztest::location_of(m_dir.path(), true).m_directory);
  }
};

bool is_name_character(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z'); }

// Checks prefix + 20 characters of 0-9/A-Z + extension.
void expect_name_form(const ZUString& name, const ZUString& prefix, const ZUString& extension) {
  int p = prefix.inq_length();
  int e = extension.inq_length();
  ASSERT_EQ(name.inq_length(), p + ZTmpPath::k_random_chars + e) << u8(name);
  EXPECT_TRUE(name.inq_substring(0, p) == prefix) << u8(name);
  EXPECT_TRUE(name.inq_substring(p + ZTmpPath::k_random_chars, -1) == extension) << u8(name);
  for (int i = p; i < p + ZTmpPath::k_random_chars; ++i)
    EXPECT_TRUE(is_name_character(name.inq_char(i))) << u8(name) << " at " << i;
}

TEST_F(ZTmpPathTest, NamesAFreePathInTheTemporaryDirectory) {
  struct Case {
    const char* label;
    const char16_t* prefix;
    const char16_t* extension;   // null: the one-argument constructor
    const char16_t* expected_extension;
  };
  const Case k_cases[] = {
      {"the converter's", u"KW-", u".tiff", u".tiff"},
      {"default extension", u"tmp", nullptr, u".tmp"},
      {"empty prefix and extension", u"", u"", u""},
      {"non-ASCII prefix", u"\u00e9t\u00e9 ", u".cr2", u".cr2"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZTmpPath tmp = c.extension ? ZTmpPath(c.prefix, c.extension) : ZTmpPath(c.prefix);
    const ZFileLocation& location = tmp.inq_path();
    EXPECT_FALSE(tmp.m_delete_on_destroy);
    EXPECT_EQ(u8(location.m_drive), scratch_drive());
    EXPECT_EQ(u8(location.m_directory), scratch_directory());
    expect_name_form(location.m_name, c.prefix, c.expected_extension);
    EXPECT_FALSE(ZFile::inq_exists(location));
  }
  EXPECT_TRUE(fs::is_empty(m_dir.path())) << "finding a name creates nothing";
}

#ifndef _WIN32
// POSIX only: TMPDIR and /tmp; Windows has its twin below.
TEST_F(ZTmpPathTest, TemporaryDirectoryComesFromTheEnvironment) {
  std::string slash = m_dir.path().string() + "/";
  std::string longest(258, 'a');
  longest[0] = '/';
  std::string too_long(259, 'a');
  too_long[0] = '/';
  struct Case {
    const char* label;
    const char* tmpdir;   // null: unset
    std::string directory;
  };
  const Case k_cases[] = {
      {"without final slash", m_dir.path().c_str(), scratch_directory()},
      {"with final slash", slash.c_str(), scratch_directory()},
      {"unset", nullptr, "\\tmp\\"},
      {"empty", "", "\\tmp\\"},
      {"longest that fits with its separator", longest.c_str(),
       u8(ztest::location_of(longest, true).m_directory)},
      // Never the caller's current directory, where a copy of a photo has no business.
      {"too long: the system's own", too_long.c_str(), "\\tmp\\"},
      // Never the folder the replacement of its bytes would name instead.
      {"UTF-8 beyond ASCII", "/tmp/caf\xc3\xa9", "\\tmp\\caf\xc3\xa9\\"},
      {"not UTF-8: the system's own", "/tmp/caf\xe9", "\\tmp\\"},
      {"a truncated sequence: the system's own", "/tmp/caf\xc3", "\\tmp\\"},
      {"a backslash, which the library takes for a separator", "/tmp/a\\b", "\\tmp\\"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ztest::EnvironmentGuard tmpdir("TMPDIR", c.tmpdir);
    ZTmpPath tmp(u"KW-", u".tiff");
    EXPECT_EQ(u8(tmp.inq_path().m_drive), "");
    EXPECT_EQ(u8(tmp.inq_path().m_directory), c.directory);
    expect_name_form(tmp.inq_path().m_name, u"KW-", u".tiff");
  }
}
#else
// The Windows folder's Temp folder: where the layer goes when GetTempPathW has nothing
// that fits.
std::string windows_temp() {
  wchar_t dir[261];
  unsigned int n = zplatform::system_calls().m_windows_directory(dir, 261);
  std::u16string text(reinterpret_cast<const char16_t*>(dir), n);
  return u8(ZUString(text.c_str())) + "\\Temp\\";
}

void expect_directory(const ZTmpPath& tmp, const std::string& expected) {
  const ZFileLocation want(from_mb(expected.c_str()), true);
  EXPECT_EQ(u8(tmp.inq_path().m_drive), u8(want.m_drive));
  EXPECT_EQ(u8(tmp.inq_path().m_directory), u8(want.m_directory));
  expect_name_form(tmp.inq_path().m_name, u"KW-", u".tiff");
}

TEST_F(ZTmpPathTest, TemporaryDirectoryComesFromTmpOrTemp) {
  const std::string scratch = m_dir.path().u8string();
  std::string forward = scratch;
  for (char& c : forward)
    if (c == '\\') c = '/';
  const std::string with_separator = scratch + "\\";
  const std::string other = scratch + "\\other";
  // With the separator GetTempPathW adds, 258 units fit in 260 with the terminator.
  const std::string longest = "C:\\" + std::string(255, 'a');
  const std::string too_long = "C:\\" + std::string(256, 'a');
  struct Case {
    const char* label;
    const char* tmp;    // null: unset
    const char* temp;   // null: unset
    std::string directory;
  };
  const Case k_cases[] = {
      {"TMP without final separator", scratch.c_str(), other.c_str(), scratch},
      {"TMP with final separator", with_separator.c_str(), other.c_str(), scratch},
      {"TMP with forward slashes", forward.c_str(), other.c_str(), scratch},
      {"TMP unset: TEMP", nullptr, other.c_str(), other},
      {"TMP empty: TEMP", "", other.c_str(), other},
      {"longest that fits with its separator", longest.c_str(), other.c_str(), longest},
      // Never the caller's current directory, where a copy of a photo has no business.
      {"too long: the system's own", too_long.c_str(), other.c_str(), windows_temp()},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ztest::EnvironmentGuard tmp_variable("TMP", c.tmp);
    ztest::EnvironmentGuard temp_variable("TEMP", c.temp);
    ZTmpPath tmp(u"KW-", u".tiff");
    expect_directory(tmp, c.directory);
  }
}

std::wstring g_temp_answer;
unsigned int temp_path_answering(unsigned int units, wchar_t* buffer) {
  const unsigned int length = static_cast<unsigned int>(g_temp_answer.size());
  if (length + 1 > units) return length + 1;
  g_temp_answer.copy(buffer, length);
  buffer[length] = 0;
  return length;
}

// The layer's own limit, 260 units with the terminator, whatever the system would
// accept: Wine answers longer paths than Windows does.
TEST_F(ZTmpPathTest, TemporaryDirectoryTextIsLimitedTo260Units) {
  zplatform::platform_calls().m_temp_path = temp_path_answering;
  // A text of n units: drive, folder, and the final separator when asked for.
  auto text = [](size_t n, bool separator) {
    return "C:\\" + std::string(n - 3 - (separator ? 1 : 0), 'a') + (separator ? "\\" : "");
  };
  struct Case {
    const char* label;
    std::string answer;
    bool fits;
  };
  const Case k_cases[] = {
      {"259 units and the terminator", text(259, true), true},
      {"258 units, the separator added", text(258, false), true},
      {"259 units, no room for the separator", text(259, false), false},
      {"260 units: no room for the terminator", text(260, true), false},
      {"longer than GetTempPathW may answer", text(300, true), false},
      {"GetTempPathW fails", "", false},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    g_temp_answer.assign(c.answer.begin(), c.answer.end());
    ZTmpPath tmp(u"KW-", u".tiff");
    expect_directory(tmp, c.fits ? c.answer : windows_temp());
  }
}

unsigned int windows_directory_failing(wchar_t*, unsigned int) {
  zplatform::set_last_error(zplatform::k_error_io);
  return 0;
}

// With neither GetTempPathW nor the Windows folder to go by there is no temporary
// folder: the path names nothing, not a file in the current folder.
TEST_F(ZTmpPathTest, WithoutATemporaryFolderThePathNamesNothing) {
  zplatform::platform_calls().m_temp_path = temp_path_answering;
  zplatform::platform_calls().m_windows_directory = windows_directory_failing;
  g_temp_answer.clear();
  ZTmpPath tmp(u"KW-", u".tiff");
  EXPECT_TRUE(tmp.inq_path().inq_is_empty()) << u8(tmp.inq_path().inq_path());
}
#endif

// --- the candidates, seen through the status queries they make -----------------------

std::vector<std::string> g_queried;
int g_taken = 0;   // how many queries answer "exists"

#ifdef _WIN32
int status_taken_first(const wchar_t* path, unsigned int* kind) {
  g_queried.push_back(u8(ZUString(reinterpret_cast<const char16_t*>(path))));
#else
int status_taken_first(const char* path, unsigned int* kind) {
  g_queried.push_back(path);
#endif
  if (static_cast<int>(g_queried.size()) <= g_taken) {
    *kind = 0x8000;
    return 0;
  }
  return zplatform::system_calls().m_status(path, kind);
}

// Candidates made one after another (all within a millisecond or two) are all different,
// so a taken name is not tried again and again.
TEST_F(ZTmpPathTest, EachCandidateDiffersFromTheOnesBefore) {
  g_queried.clear();
  g_taken = 5;
  zplatform::platform_calls().m_status = status_taken_first;
  ZTmpPath tmp(u"KW-", u".tiff");
  zplatform::platform_calls() = zplatform::system_calls();
  ASSERT_EQ(g_queried.size(), 6u);
  EXPECT_EQ(std::set<std::string>(g_queried.begin(), g_queried.end()).size(), 6u);
  EXPECT_EQ(ztest::slashed(tmp.inq_path().inq_path()), g_queried.back());
  for (const std::string& queried : g_queried) {
    SCOPED_TRACE(queried);
    ZFileLocation candidate(from_mb(queried.c_str()), false);
    EXPECT_EQ(u8(candidate.m_directory), scratch_directory());
    expect_name_form(candidate.m_name, u"KW-", u".tiff");
  }
}

// When every candidate is taken the location keeps the directory and has no name, so
// that nothing done with it touches a file that exists.
TEST_F(ZTmpPathTest, WhenEveryCandidateIsTakenTheLocationHasNoName) {
  ztest::write_file(m_dir / "source", "bytes");
  g_queried.clear();
  g_taken = ZTmpPath::k_attempts;
  zplatform::platform_calls().m_status = status_taken_first;
  {
    ZTmpPath tmp(u"KW-", u".tiff");
    zplatform::platform_calls() = zplatform::system_calls();
    EXPECT_EQ(g_queried.size(), static_cast<size_t>(ZTmpPath::k_attempts));
    EXPECT_EQ(std::set<std::string>(g_queried.begin(), g_queried.end()).size(),
              static_cast<size_t>(ZTmpPath::k_attempts));
    EXPECT_EQ(tmp.inq_path().m_name.inq_length(), 0);
    EXPECT_EQ(u8(tmp.inq_path().m_directory), scratch_directory());
    EXPECT_FALSE(ZFile(ztest::location_of(m_dir / "source")).copy_to(tmp.inq_path()));
    tmp.m_delete_on_destroy = true;
  }
  EXPECT_TRUE(fs::is_directory(m_dir.path()));
  EXPECT_EQ(ztest::read_file(m_dir / "source"), "bytes");
}

// Conversions on many threads and in many processes draw their names in the same
// millisecond; the same name for two of them would hand one the other's copy.
TEST_F(ZTmpPathTest, NamesDrawnAtTheSameMomentDiffer) {
  const int k_threads = 32;
#ifdef _WIN32
  const int k_processes = 0;   // forked children are POSIX only
#else
  const int k_processes = 8;
#endif
  std::vector<std::string> names;

  std::mutex mutex;
  std::condition_variable go;
  bool started = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        go.wait(lock, [&] { return started; });
      }
      ZTmpPath tmp(u"KW-", u".tiff");
      std::lock_guard<std::mutex> lock(mutex);
      names.push_back(u8(tmp.inq_path().m_name));
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    started = true;
  }
  go.notify_all();
  for (std::thread& t : threads) t.join();

#ifndef _WIN32
  // Forked children start from the same counter as their parent and draw at once, when
  // the parent closes the pipe they wait on: only the system's randomness tells them apart.
  int gate[2], results[2];
  ASSERT_EQ(pipe(gate), 0);
  ASSERT_EQ(pipe(results), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < k_processes; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char byte;
      (void)!read(gate[0], &byte, 1);
      ZTmpPath tmp(u"KW-", u".tiff");
      std::string line = u8(tmp.inq_path().m_name) + "\n";
      (void)!write(results[1], line.data(), line.size());
      _exit(0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  close(results[1]);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(results[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(results[0]);
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    names.push_back(text.substr(at, end - at));
#endif

  ASSERT_EQ(names.size(), static_cast<size_t>(k_threads + k_processes));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (const std::string& name : names) expect_name_form(from_mb(name.c_str()), u"KW-", u".tiff");
}

TEST_F(ZTmpPathTest, DeleteOnDestroyRemovesTheFileAtThePath) {
  for (bool remove : {true, false}) {
    SCOPED_TRACE(remove);
    fs::path made;
    {
      ZTmpPath tmp(u"KW-", u".tiff");
      made = fs::u8path(ztest::slashed(tmp.inq_path().inq_path()));
      ztest::write_file(made, "temporary copy");
      tmp.m_delete_on_destroy = remove;
    }
    EXPECT_EQ(fs::exists(made), !remove);
  }
  {
    ZTmpPath nothing_made(u"KW-");
    nothing_made.m_delete_on_destroy = true;   // removing a missing file is harmless
  }
}

}  // namespace
