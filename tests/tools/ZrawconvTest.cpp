// The converter end to end: zrawconv loads libzraw.so, which drives the real SDK
// stand-in, on the real Canon photo and on damaged inputs.

#include "ZRawFixtures.h"
#include "ZToolTestSupport.h"
#include "ZUnprivileged.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace ztooltest;

namespace {

struct Outcome {
  int m_status = -1;
  std::string m_stderr;
};

// Every name below the folder, relative to it.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    names.insert(it->path().lexically_relative(folder).string());
  return names;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ZrawconvTest : ::testing::Test {
  fs::path m_root, m_tmp;

  void SetUp() override {
    char pattern[] = "/tmp/zrawconv-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_tmp = m_root / "tmp";
    fs::create_directory(m_tmp);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto& entry : fs::recursive_directory_iterator(m_root, ignored))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_root, ignored);
  }

  // Runs zrawconv with TMPDIR pointed at a folder of the test's own; unprivileged, as
  // nobody when the test runs as root.
  Outcome run(const std::string& args, bool unprivileged = false) {
    const std::string tmpdir = "TMPDIR=" + quoted(m_tmp.string()) + " ";
    return run_shell((unprivileged ? zunprivileged::shell_prefix() + tmpdir
                                   : "env " + tmpdir) +
                     quoted(ZRAWCONV_PATH) + " " + args);
  }

  // Runs a shell command with its standard error collected.
  Outcome run_shell(const std::string& command) {
    const fs::path err = m_root / "stderr.txt";
    Outcome result;
    const int raw_status =
        std::system((command + " 2>" + quoted(err.string()) + " >/dev/null").c_str());
    result.m_status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
    result.m_stderr = read_text(err);
    fs::remove(err);
    return result;
  }

  // Hands the test's folders to nobody, for a run as nobody.
  void give_to_nobody(const std::vector<fs::path>& paths) {
    if (geteuid() != 0) return;
    for (const fs::path& path : {m_root, m_tmp})
      ASSERT_EQ(chown(path.c_str(), zunprivileged::k_uid, zunprivileged::k_gid), 0) << path;
    for (const fs::path& path : paths)
      ASSERT_EQ(chown(path.c_str(), zunprivileged::k_uid, zunprivileged::k_gid), 0) << path;
  }

  fs::path copy_photo(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(k_photo, to);
    return to;
  }

  fs::path write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string photo_bytes(size_t limit = std::string::npos) {
    std::ifstream in(k_photo, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.substr(0, limit);
  }

  bool tmp_is_empty() const { return fs::is_empty(m_tmp); }
};

TEST_F(ZrawconvTest, ConvertsTheRealPhotoToTheReferencePixels) {
  // Spaces and non-ASCII characters in both folder and name.
  const fs::path raw = copy_photo(m_root / "Fotos mit Umlaut \u00C4" / "Bild 5952 \u00E9.CR2");
  const fs::path tiff = m_root / "Ausgabe \u00DF.tiff";
  const Outcome run_result = run(quoted(raw.string()) + " " + quoted(tiff.string()));
  ASSERT_EQ(run_result.m_status, 0) << run_result.m_stderr;
  EXPECT_EQ(run_result.m_stderr, "");
  EXPECT_TRUE(tmp_is_empty());

  const fs::path reference_raw = copy_photo(m_root / "reference" / "IMG_5952.CR2");
  const std::string reference_command =
      "dcraw_emu -T -6 -w " + quoted(reference_raw.string()) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(reference_command.c_str()), 0) << "dcraw_emu (libraw-bin) is needed";

  Image ours, reference;
  ASSERT_TRUE(read_tiff(tiff, ours));
  ASSERT_TRUE(read_tiff(reference_raw.string() + ".tiff", reference));
  EXPECT_EQ(ours.m_bits, 16);
  EXPECT_EQ(ours.m_samples, 3);
  EXPECT_EQ(ours.m_make, "Canon");
  EXPECT_EQ(ours.m_width, reference.m_width);
  EXPECT_EQ(ours.m_height, reference.m_height);
  EXPECT_TRUE(ours.m_pixels == reference.m_pixels) << "pixels differ from dcraw_emu -T -6 -w";
}

TEST_F(ZrawconvTest, DefaultOutputIsBesideTheInput) {
  const fs::path raw = copy_photo(m_root / "in" / "IMG_5952.CR2");
  ASSERT_EQ(run(quoted(raw.string())).m_status, 0);
  EXPECT_TRUE(fs::is_regular_file(m_root / "in" / "IMG_5952.tiff"));
}

struct BadInput {
  const char* label;
  const char* name;          // the raw file handed over, under the test's root
  int content;               // 0: none (missing), 1: empty, 2: text, 3: truncated photo,
                             // 4: flipped bits in the photo's data, 5: a directory
  int status;
  const char* reason;
};

const BadInput k_bad_inputs[] = {
    {"missing file", "gone.CR2", 0, 10, "raw file not found"},
    {"missing file with another extension", "gone.txt", 0, 10, "raw file not found"},
    {"wrong extension", "notes.txt", 2, 11, "not a Canon raw file, or it could not be converted"},
    {"no extension", "IMG_5952", 3, 11, "not a Canon raw file, or it could not be converted"},
    {"empty file", "empty.CR2", 1, 11, "not a Canon raw file, or it could not be converted"},
    {"text named like a raw file", "text.CRW", 2, 11,
     "not a Canon raw file, or it could not be converted"},
    {"truncated photo", "cut.CR2", 3, 11, "not a Canon raw file, or it could not be converted"},
    {"directory named like a raw file", "folder.CR2", 5, 11,
     "not a Canon raw file, or it could not be converted"},
};

TEST_F(ZrawconvTest, BadInputGivesOneClearLineAndLeavesNothing) {
  for (const BadInput& c : k_bad_inputs) {
    SCOPED_TRACE(c.label);
    const fs::path raw = m_root / "bad" / c.name;
    fs::create_directories(raw.parent_path());
    if (c.content == 1) write_file(raw, "");
    if (c.content == 2) write_file(raw, "not a photo\n");
    if (c.content == 3) write_file(raw, photo_bytes(100000));
    if (c.content == 5) fs::create_directory(raw);
    const fs::path tiff = m_root / "out" / (std::string(c.name) + ".tiff");
    fs::create_directories(tiff.parent_path());

    const Outcome r = run(quoted(raw.string()) + " " + quoted(tiff.string()));
    EXPECT_EQ(r.m_status, c.status);
    EXPECT_EQ(r.m_stderr, "zrawconv: " + raw.string() + ": " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(tiff));
    EXPECT_TRUE(fs::is_empty(m_root / "out"));
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(ZrawconvTest, UnwritableOutputFolderFailsAndCreatesNothing) {
  const fs::path raw = copy_photo(m_root / "IMG_5952.CR2");
  const Outcome r = run(quoted(raw.string()) + " " + quoted((m_root / "no such dir" / "x.tiff").string()));
  EXPECT_EQ(r.m_status, 11);
  EXPECT_FALSE(fs::exists(m_root / "no such dir"));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ZrawconvTest, AFailedConversionKeepsTheTiffThatStoodThere) {
  const fs::path raw = write_file(m_root / "cut.CR2", photo_bytes(50000));
  const fs::path tiff = write_file(m_root / "keep.tiff", "an earlier conversion");
  EXPECT_EQ(run(quoted(raw.string()) + " " + quoted(tiff.string())).m_status, 11);
  std::ifstream in(tiff);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "an earlier conversion");
  EXPECT_EQ(std::distance(fs::directory_iterator(m_root), fs::directory_iterator()), 3)
      << "only tmp, the raw file and the kept TIFF";
}

TEST_F(ZrawconvTest, BatchConvertsWhatItCanAndReportsTheRest) {
  const fs::path good = copy_photo(m_root / "in" / "IMG_5952.CR2");
  const fs::path also_good = copy_photo(m_root / "in" / "second.cr2");
  const fs::path missing = m_root / "in" / "gone.CR2";
  const fs::path out = m_root / "out";
  fs::create_directory(out);

  const Outcome r = run("-j 3 -o " + quoted(out.string()) + " " + quoted(good.string()) + " " +
                    quoted(missing.string()) + " " + quoted(also_good.string()));
  EXPECT_EQ(r.m_status, 1);
  // No progress line: standard error is not a terminal here.
  EXPECT_EQ(r.m_stderr, "zrawconv: " + missing.string() + ": raw file not found\n");
  EXPECT_TRUE(fs::is_regular_file(out / "IMG_5952.tiff"));
  EXPECT_TRUE(fs::is_regular_file(out / "second.tiff"));
  EXPECT_FALSE(fs::exists(out / "gone.tiff"));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ZrawconvTest, RefusesToOverwriteItsOwnInputs) {
  const fs::path raw = copy_photo(m_root / "IMG_5952.CR2");
  const auto size = fs::file_size(raw);
  EXPECT_EQ(run(quoted(raw.string()) + " " + quoted(raw.string())).m_status, 2);
  EXPECT_EQ(fs::file_size(raw), size);

  const fs::path other = write_file(m_root / "IMG_5952.CRW", "x");
  const fs::path out = m_root / "out";
  fs::create_directory(out);
  const Outcome r = run("-o " + quoted(out.string()) + " " + quoted(raw.string()) + " " +
                    quoted(other.string()));
  EXPECT_EQ(r.m_status, 1);
  EXPECT_NE(r.m_stderr.find("another input already writes"), std::string::npos);
}

TEST_F(ZrawconvTest, UsageErrors) {
  EXPECT_EQ(run("").m_status, 2);
  EXPECT_EQ(run("-j 0 a.CR2").m_status, 2);
  EXPECT_EQ(run("--bogus a.CR2").m_status, 2);
  EXPECT_EQ(run("a.CR2 b.CR2 c.CR2").m_status, 2);
  EXPECT_EQ(run("--help").m_status, 0);
}

TEST_F(ZrawconvTest, ReadOnlyPhotoConvertsThroughATemporaryCopy) {
  // As root every file is writable, so the photo is converted by an unprivileged user.
  give_to_nobody({});
  const fs::path folder = m_root / "read only";
  const fs::path raw = copy_photo(folder / "IMG_5952.CR2");
  fs::permissions(raw, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  const fs::path tiff = m_root / "IMG_5952.tiff";
  const Outcome r = run(quoted(raw.string()) + " " + quoted(tiff.string()), true);
  EXPECT_EQ(r.m_status, 0) << r.m_stderr;
  EXPECT_TRUE(fs::is_regular_file(tiff));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ZrawconvTest, ConvertsBothRawTypesOnFourThreads) {
  const fs::path out = m_root / "out";
  fs::create_directory(out);
  std::string args = "-j 4 -o " + quoted(out.string());
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    const bool cr2 = i % 2 == 0;
    const std::string name = "fixture " + std::to_string(i) + (cr2 ? ".CR2" : ".crw");
    write_fixture(m_root / "in" / name, cr2 ? make_cr2_fixture() : make_crw_fixture(i % 3));
    args += " " + quoted((m_root / "in" / name).string());
    names.push_back("fixture " + std::to_string(i) + ".tiff");
  }
  const Outcome r = run(args);
  ASSERT_EQ(r.m_status, 0) << r.m_stderr;
  EXPECT_EQ(r.m_stderr, "");
  for (const std::string& name : names) expect_fixture_pattern(out / name);
  EXPECT_TRUE(tmp_is_empty());
}

// Damage that leaves no image behind: cut short, or with its signature bits flipped.
TEST_F(ZrawconvTest, DamagedFixturesAreNotConverted) {
  struct Damage {
    const char* label;
    bool cr2;
    size_t keep;        // bytes kept; 0 keeps all
    size_t flip_at;     // byte whose bits are all flipped
  };
  const Damage k_damage[] = {
      {"CR2 cut after its header", true, 16, size_t(-1)},
      {"CR2 cut in its raw data", true, 12000, size_t(-1)},
      {"CR2 byte order flipped", true, 0, 0},
      {"CRW cut after its header", false, 20, size_t(-1)},
      {"CRW cut in its raw data", false, 2000, size_t(-1)},
      {"CRW heap signature flipped", false, 0, 6},
  };
  for (const Damage& d : k_damage) {
    SCOPED_TRACE(d.label);
    std::vector<unsigned char> bytes = d.cr2 ? make_cr2_fixture() : make_crw_fixture();
    if (d.keep) bytes.resize(d.keep);
    if (d.flip_at < bytes.size()) bytes[d.flip_at] ^= 0xFF;
    const fs::path raw = write_fixture(m_root / "bad" / (d.cr2 ? "x.CR2" : "x.CRW"), bytes);
    const fs::path tiff = m_root / "x.tiff";
    const Outcome r = run(quoted(raw.string()) + " " + quoted(tiff.string()));
    EXPECT_EQ(r.m_status, 11) << r.m_stderr;
    EXPECT_FALSE(fs::exists(tiff));
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(ZrawconvTest, RefusesAnOutputThatIsARawFile) {
  // A shell pattern that matched two photos, or one given twice: the second would be
  // replaced by a TIFF of the first.
  struct Case {
    const char* label;
    const char* output;
    int content;   // 0: none, 1: the CR2 fixture, 2: the CRW fixture
  };
  const Case k_cases[] = {
      {"a second raw file", "second.CR2", 1},
      {"a second raw file of the other kind", "second.crw", 2},
      {"a raw extension in mixed case, no file yet", "new.cR2", 0},
      {"a raw photo without its extension", "second", 2},
      {"the input itself", "first.CR2", 1},
  };
  const fs::path input = write_fixture(m_root / "in" / "first.CR2", make_cr2_fixture());
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    const fs::path output = m_root / "in" / c.output;
    if (c.content != 0 && output != input)
      write_fixture(output, c.content == 1 ? make_cr2_fixture() : make_crw_fixture());
    const std::set<std::string> before = listing(m_root);
    const uintmax_t size = c.content ? fs::file_size(output) : 0;

    const Outcome r = run(quoted(input.string()) + " " + quoted(output.string()));
    EXPECT_EQ(r.m_status, 2);
    EXPECT_EQ(r.m_stderr, "zrawconv: " + output.string() +
                              ": the output would be a raw file; to convert several files, "
                              "use -o DIR\n");
    EXPECT_EQ(listing(m_root), before);
    if (c.content) {
      EXPECT_EQ(fs::file_size(output), size);
    }
    if (output != input) fs::remove(output);
  }
}

TEST_F(ZrawconvTest, NamesThatAreNotUtf8AreRefusedUpFront) {
  // The library would read each of these as another name, with U+FFFD in it.
  struct Case {
    const char* label;
    const char* bad;     // put into the name of the input, the output or the -o folder
    const char* shown;   // as the message shows it
  };
  const Case k_bytes[] = {
      {"a Latin-1 byte", "\xE9", "\\xE9"},
      {"a lone continuation byte", "\x80", "\\x80"},
      {"a sequence cut short", "\xE2\x82", "\\xE2\\x82"},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"an encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
  };
  const std::string why = ": the name is not valid UTF-8, and zrawconv takes only UTF-8 names\n";
  const fs::path good_raw = write_fixture(m_root / "in" / "good.CR2", make_cr2_fixture());
  fs::create_directory(m_root / "out");
  for (const Case& c : k_bytes) {
    SCOPED_TRACE(c.label);
    const std::string bad = c.bad;
    const fs::path bad_raw = write_fixture(m_root / "in" / ("photo" + bad + ".CR2"),
                                           make_cr2_fixture());
    const fs::path bad_dir = m_root / ("out" + bad);
    fs::create_directory(bad_dir);
    const std::set<std::string> before = listing(m_root);
    const std::string shown_root = (m_root / "").string();

    Outcome r = run(quoted(bad_raw.string()) + " " + quoted((m_root / "out" / "x.tiff").string()));
    EXPECT_EQ(r.m_status, 2);
    EXPECT_EQ(r.m_stderr, "zrawconv: " + shown_root + "in/photo" + c.shown + ".CR2" + why);
    r = run(quoted(good_raw.string()) + " " + quoted((m_root / "out" / ("x" + bad + ".tiff")).string()));
    EXPECT_EQ(r.m_status, 2);
    EXPECT_EQ(r.m_stderr, "zrawconv: " + shown_root + "out/x" + c.shown + ".tiff" + why);
    r = run("-o " + quoted(bad_dir.string()) + " " + quoted(good_raw.string()));
    EXPECT_EQ(r.m_status, 2);
    EXPECT_EQ(r.m_stderr, "zrawconv: " + shown_root + "out" + c.shown + why);
    EXPECT_EQ(listing(m_root), before) << "a file was written under some name";

    fs::remove(bad_raw);
    fs::remove(bad_dir);
  }
}

// What stands in the output's way is named, and found before the photo is developed.
TEST_F(ZrawconvTest, OutputSideFailuresNameTheirCause) {
  struct Case {
    const char* label;
    const char* output;   // under the test's root
    bool unprivileged;
    const char* cause;
  };
  const Case k_cases[] = {
      {"missing folder", "no such dir/x.tiff", false, "its folder does not exist"},
      {"a folder at the target", "a folder.tiff", false, "a folder of that name is in the way"},
      {"a file in the folder's path", "plain/x.tiff", false,
       "a part of its folder's path is not a folder"},
      {"a folder others may not write", "locked/x.tiff", true,
       "no permission to write in its folder"},
  };
  give_to_nobody({});
  const fs::path raw = write_fixture(m_root / "in" / "photo.CR2", make_cr2_fixture());
  fs::create_directory(m_root / "a folder.tiff");
  write_file(m_root / "plain", "a file, not a folder");
  fs::create_directory(m_root / "locked");
  fs::permissions(m_root / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  const std::set<std::string> before = listing(m_root);
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    const fs::path output = m_root / c.output;
    const Outcome r = run(quoted(raw.string()) + " " + quoted(output.string()), c.unprivileged);
    EXPECT_EQ(r.m_status, 11);
    EXPECT_EQ(r.m_stderr,
              "zrawconv: " + raw.string() + ": cannot write " + output.string() + ": " + c.cause + "\n");
    EXPECT_EQ(listing(m_root), before);
  }

  // In a batch each file says so, and the batch's status stays 1.
  const fs::path second = write_fixture(m_root / "in" / "second.crw", make_crw_fixture());
  const Outcome r = run("-o " + quoted((m_root / "gone").string()) + " " + quoted(raw.string()) +
                        " " + quoted(second.string()));
  EXPECT_EQ(r.m_status, 1);
  EXPECT_EQ(r.m_stderr,
            "zrawconv: " + raw.string() + ": cannot write " + (m_root / "gone/photo.tiff").string() +
                ": its folder does not exist\nzrawconv: " + second.string() + ": cannot write " +
                (m_root / "gone/second.tiff").string() + ": its folder does not exist\n");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ZrawconvTest, AFullDiskIsNamedAsTheCause) {
  if (geteuid() != 0) GTEST_SKIP() << "a small file system to fill needs root";
  if (std::system("command -v unshare >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "unshare (util-linux) is needed to mount a small file system privately";
  // 64 KB cannot take the 128x96 picture's TIFF (about 75 KB). The mount lives in a
  // mount namespace of its own, gone with the command.
  const fs::path raw = write_fixture(m_root / "in" / "photo.CR2", make_cr2_fixture());
  const fs::path disk = m_root / "small disk";
  fs::create_directory(disk);
  const fs::path output = disk / "photo.tiff";
  const fs::path left = m_root / "left.txt";
  const std::string inner = "mount -t tmpfs -o size=64k zraw-test " + quoted(disk.string()) +
                            " || exit 99; TMPDIR=" + quoted(m_tmp.string()) + " " +
                            quoted(ZRAWCONV_PATH) + " " + quoted(raw.string()) + " " +
                            quoted(output.string()) + "; status=$?; ls -A " +
                            quoted(disk.string()) + " >" + quoted(left.string()) +
                            "; exit $status";
  const Outcome r = run_shell("unshare --mount sh -c " + quoted(inner));
  ASSERT_NE(r.m_status, 99) << "no tmpfs could be mounted: " << r.m_stderr;
  EXPECT_EQ(r.m_status, 11);
  EXPECT_EQ(r.m_stderr, "zrawconv: " + raw.string() + ": cannot write " + output.string() +
                            ": not enough free space on its disk\n");
  EXPECT_EQ(read_text(left), "") << "left on the full disk";
  EXPECT_TRUE(tmp_is_empty());
}

// A library that runs out of memory fails that file alone; and what stands in the
// output's way is found without calling the library at all.
TEST_F(ZrawconvTest, OutOfMemoryFailsOneFileAndBlockedOutputsNeverReachTheLibrary) {
  const fs::path tool = m_root / "tool";
  fs::create_directory(tool);
  fs::copy_file(ZRAWCONV_PATH, tool / "zrawconv");
  fs::copy_file(ZRAW_FAKE_CONVERTER, tool / "libzraw.so");
  const fs::path a = write_file(m_root / "in" / "a.CR2", "a");
  const fs::path b = write_file(m_root / "in" / "b.CR2", "b");
  fs::create_directory(m_root / "out");
  struct Case {
    const char* label;
    const char* answers;   // the fake library's, call by call
    std::string args;
    int status;
    std::string message;
  };
  const Case k_cases[] = {
      {"one file, memory exhausted", "bad_alloc", quoted(a.string()) + " " +
           quoted((m_root / "out" / "a.tiff").string()),
       11, "zrawconv: " + a.string() + ": memory ran out while converting it\n"},
      {"the first of a batch, memory exhausted", "bad_alloc,0",
       "-o " + quoted((m_root / "out").string()) + " " + quoted(a.string()) + " " +
           quoted(b.string()),
       1, "zrawconv: " + a.string() + ": memory ran out while converting it\n"},
      {"an output folder that does not exist", "",
       quoted(a.string()) + " " + quoted((m_root / "gone" / "a.tiff").string()), 11,
       "zrawconv: " + a.string() + ": cannot write " + (m_root / "gone" / "a.tiff").string() +
           ": its folder does not exist\n"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    const Outcome r = run_shell("env ZRAW_FAKE_RESULTS=" + quoted(c.answers) + " " +
                                quoted((tool / "zrawconv").string()) + " " + c.args);
    EXPECT_EQ(r.m_status, c.status);
    EXPECT_EQ(r.m_stderr, c.message);
  }
}

// zrawconv started directly, so that the test can signal it.
struct Started {
  pid_t m_pid = -1;

  int wait() {
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  ~Started() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      wait();
    }
  }
};

Started start_zrawconv(const std::vector<std::string>& args, const fs::path& tmp,
                       const fs::path& err) {
  Started started;
  started.m_pid = fork();
  if (started.m_pid == 0) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) dup2(fd, STDERR_FILENO);
    setenv("TMPDIR", tmp.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(ZRAWCONV_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(ZRAWCONV_PATH, argv.data());
    _exit(127);
  }
  return started;
}

size_t count_tiffs(const fs::path& folder) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".tiff" && it->path().filename().string()[0] != '.') ++n;
  return n;
}

// Neither ended nor waiting to be reaped.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end_of_name = text.rfind(") ");
  return end_of_name != std::string::npos && end_of_name + 2 < text.size() &&
         text[end_of_name + 2] != 'Z' && text[end_of_name + 2] != 'X';
}

// A signal the process has not taken yet; two of one kind would merge into one.
bool signal_pending(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
      if (line.find_first_not_of("0\t ", line.find(':') + 1) != std::string::npos) return true;
    }
  }
  return false;
}

TEST_F(ZrawconvTest, ASignalLetsTheFilesInFlightFinishAndStartsNoOther) {
  const int k_files = 150;
  std::vector<std::string> args = {"-j", "2", "-o", (m_root / "out").string()};
  for (int i = 0; i < k_files; ++i) {
    const bool cr2 = i % 2 == 0;
    const fs::path raw = m_root / "in" / ("f" + std::to_string(i) + (cr2 ? ".CR2" : ".crw"));
    write_fixture(raw, cr2 ? make_cr2_fixture() : make_crw_fixture());
    args.push_back(raw.string());
  }
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path out = m_root / "out";
    fs::create_directory(out);
    const fs::path err = m_root / "stderr.txt";
    Started zrawconv = start_zrawconv(args, m_tmp, err);
    ASSERT_GT(zrawconv.m_pid, 0);
    size_t seen = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((seen = count_tiffs(out)) < 2 && running(zrawconv.m_pid) &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(kill(zrawconv.m_pid, sig), 0);
    EXPECT_EQ(zrawconv.wait(), 130);

    // At most the two in flight were finished, and one that may have ended between the
    // look above and the signal.
    const size_t converted = count_tiffs(out);
    EXPECT_LE(converted, seen + 3);
    EXPECT_GE(converted, seen);
    EXPECT_EQ(listing(out).size(), converted) << "something partial or hidden was left";
    for (const fs::path& tiff : fs::directory_iterator(out)) expect_fixture_pattern(tiff);
    EXPECT_NE(read_text(err).find("zrawconv: interrupted; "), std::string::npos)
        << read_text(err);
    EXPECT_TRUE(tmp_is_empty());
    fs::remove_all(out);
  }
}

TEST_F(ZrawconvTest, ASecondSignalEndsItAtOnce) {
  // Whole photos, so that both are still being developed when the signals come.
  const fs::path a = copy_photo(m_root / "in" / "a.CR2");
  const fs::path b = copy_photo(m_root / "in" / "b.CR2");
  const fs::path out = m_root / "out";
  fs::create_directory(out);
  const fs::path err = m_root / "stderr.txt";
  Started zrawconv = start_zrawconv({"-j", "2", "-o", out.string(), a.string(), b.string()},
                                    m_tmp, err);
  ASSERT_GT(zrawconv.m_pid, 0);
  // A third thread (the signal waiter, a second worker) means the batch is under way
  // with the signals blocked.
  const fs::path tasks = "/proc/" + std::to_string(zrawconv.m_pid) + "/task";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (running(zrawconv.m_pid) &&
         std::distance(fs::directory_iterator(tasks), fs::directory_iterator()) < 3 &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ASSERT_EQ(kill(zrawconv.m_pid, SIGINT), 0);
  while (running(zrawconv.m_pid) && signal_pending(zrawconv.m_pid) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_EQ(kill(zrawconv.m_pid, SIGTERM), 0);
  EXPECT_EQ(zrawconv.wait(), 130);
  EXPECT_EQ(read_text(err), "") << "it waited for the photos in flight";
  EXPECT_TRUE(fs::is_empty(out)) << "a photo was finished, or something was left";
}

}  // namespace
