// The converter end to end: zrawconv loads libzraw.so, which drives the real SDK
// stand-in, on the real Canon photo and on damaged inputs.

#include "ZRawFixtures.h"
#include "ZReferenceConverter.h"
#include "ZScratchFolder.h"
#include "ZToolTestSupport.h"
#include "ZUnprivileged.h"
#include "libraw_version.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace ztooltest;

namespace {

// What a finished command left behind. m_status stays -1 when there was no normal exit, a value no
// exit status can have, since those run from 0 to 255.
struct Outcome {
  int m_status = -1;
  std::string m_stderr;
  std::string m_stdout;
};

// Every name below the folder, relative to it.
std::set<std::string> listing(const fs::path& folder) {
  // A set makes two listings comparable whatever order the directory iterator gives, so a test can
  // take one before a run and one after it. An error ends the walk and leaves the names found so
  // far.
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    names.insert(it->path().lexically_relative(folder).string());
  return names;
}

// What can be read of the file; empty when it cannot be opened. Plain reads, not a
// stream's: a file of /proc whose process ends while it is read fails with ESRCH, which
// libstdc++'s file buffer throws as an exception.
std::string read_text(const fs::path& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char block[4096];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

// Gives each test a scratch folder of its own and the helpers to fill it and run zrawconv in it.
// GoogleTest builds a new fixture object for every test, so nothing is carried over from one test
// to the next, and the folder goes when m_scratch is destroyed.
struct ZrawconvTest : ::testing::Test {
  // Under /tmp, which nobody can reach whatever TMPDIR says.
  ztest::ZScratchFolder m_scratch{"zrawconv-test", "/tmp"};
  // m_tmp is a folder apart from the inputs and outputs below m_root, so that tmp_is_empty can
  // tell what a conversion left in its temporary folder.
  fs::path m_root, m_tmp;

  void SetUp() override {
    // A fatal failure here keeps the test body from running. With an empty path, m_root / "tmp"
    // would become a relative name and the test would write into the working directory.
    ASSERT_FALSE(m_scratch.path().empty());
    m_root = m_scratch.path();
    m_tmp = m_root / "tmp";
    fs::create_directory(m_tmp);
  }

  // Runs zrawconv with TMPDIR pointed at a folder of the test's own; unprivileged, as
  // nobody when the test runs as root.
  Outcome run(const std::string& args, bool unprivileged = false) {
    // args is pasted into the command as it stands, so callers quote each name themselves. That
    // also lets a test add a redirection such as " <list". The TMPDIR assignment follows the
    // prefix, because the unprivileged script takes NAME=VALUE words after its own; without the
    // script, env takes it.
    const std::string tmpdir = "TMPDIR=" + quoted(m_tmp.string()) + " ";
    return run_shell((unprivileged ? zunprivileged::shell_prefix() + tmpdir
                                   : "env " + tmpdir) +
                     quoted(ZRAWCONV_PATH) + " " + args);
  }

  // Runs a shell command with its standard error and output collected.
  Outcome run_shell(const std::string& command) {
    // Both files lie in m_root and are removed again before returning. Tests compare listings of
    // m_root from before and after a run, and would otherwise find these two in them.
    const fs::path err = m_root / "stderr.txt";
    const fs::path out = m_root / "stdout.txt";
    Outcome result;
    // The redirections are appended at the end, so in a list such as "cd DIR && PROGRAM" they
    // belong to the last command. A caller with a pipeline or a script of several commands wraps
    // it in a quoted "sh -c" or "bash -c", so that the output of the whole is collected.
    const int raw_status = std::system(
        (command + " 2>" + quoted(err.string()) + " >" + quoted(out.string())).c_str());
    // std::system answers a wait status, not an exit status: on Linux an exit with 2 arrives as
    // 512, and WEXITSTATUS turns it back into 2.
    result.m_status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
    result.m_stderr = read_text(err);
    result.m_stdout = read_text(out);
    fs::remove(err);
    fs::remove(out);
    return result;
  }

  // Hands the test's folders to nobody, for a run as nobody.
  void give_to_nobody(const std::vector<fs::path>& paths) {
    // Giving files away takes root, and without root the runs stay with the current user, who owns
    // the folders already.
    if (geteuid() != 0) return;
    // The scratch folder admits its owner alone, so nobody has to own m_root to reach anything
    // below it. What a test creates after this call still belongs to root, which some tests rely
    // on to deny nobody the writing.
    for (const fs::path& path : {m_root, m_tmp})
      ASSERT_EQ(chown(path.c_str(), zunprivileged::k_uid, zunprivileged::k_gid), 0) << path;
    for (const fs::path& path : paths)
      ASSERT_EQ(chown(path.c_str(), zunprivileged::k_uid, zunprivileged::k_gid), 0) << path;
  }

  // copy_file throws when the target exists already or the photo is not installed, and GoogleTest
  // reports the exception as a failure of the test.
  fs::path copy_photo(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(k_photo, to);
    return to;
  }

  // The stream is a temporary that is closed at the end of its statement, so the bytes are in the
  // file before the path is returned. An existing file is replaced.
  fs::path write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The first limit bytes of the photo, for inputs that break off in the middle. The default of
  // npos keeps the whole file, and so does a limit beyond its end.
  std::string photo_bytes(size_t limit = std::string::npos) {
    std::ifstream in(k_photo, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.substr(0, limit);
  }

  // is_empty counts hidden names as well, so a leftover that starts with a dot is noticed too.
  bool tmp_is_empty() const { return fs::is_empty(m_tmp); }

  // A copy of zrawconv with the scripted library beside it, under the names a host
  // loads it by (the soname and the development link).
  fs::path tool_with_fake_converter() {
    const fs::path tool = m_root / "tool";
    fs::create_directory(tool);
    // copy_file carries the permission bits over, so the copy can be executed. It has to be a copy
    // in a folder of its own for the scripted library to stand beside it in place of the real one.
    fs::copy_file(ZRAWCONV_PATH, tool / "zrawconv");
    fs::copy_file(ZRAW_FAKE_CONVERTER, tool / "libzraw.so.1");
    // The link's target is a bare name, which is resolved from the link's own folder.
    fs::create_symlink("libzraw.so.1", tool / "libzraw.so");
    return tool;
  }
};

TEST_F(ZrawconvTest, ConvertsTheRealPhotoToTheReferencePixels) {
  // Spaces and non-ASCII characters in both folder and name.
  const fs::path raw = copy_photo(m_root / "Fotos mit Umlaut \u00C4" / "Bild 5952 \u00E9.CR2");
  const fs::path tiff = m_root / "Ausgabe \u00DF.tiff";
  const Outcome run_result = run(quoted(raw.string()) + " " + quoted(tiff.string()));
  ASSERT_EQ(run_result.m_status, 0) << run_result.m_stderr;
  // A file converted alone gives no summary line, so success is silent.
  EXPECT_EQ(run_result.m_stderr, "");
  EXPECT_TRUE(tmp_is_empty());

  // The reference works on a second copy in a folder of its own, since dcraw_emu writes
  // IMG_5952.CR2.tiff beside its input. Its name is plain ASCII, so the names under test play no
  // part in making the reference.
  const fs::path reference_raw = copy_photo(m_root / "reference" / "IMG_5952.CR2");
  ZTiffPicture ours, reference;
  std::string why;
  ASSERT_TRUE(ztest::reference_picture(reference_raw.string(), reference, &why)) << why;
  ASSERT_TRUE(ztest::read_tiff(tiff.string(), ours, &why)) << why;
  EXPECT_EQ(ours.m_bits, 16);
  EXPECT_EQ(ours.m_samples, 3);
  EXPECT_EQ(ours.m_make, "Canon");
  EXPECT_EQ(ours.m_width, reference.m_width);
  EXPECT_EQ(ours.m_height, reference.m_height);
  // EXPECT_TRUE keeps the elements out of the failure message: each vector holds some 24.8 million
  // samples (3522 x 2348 x 3).
  EXPECT_TRUE(ours.m_pixels == reference.m_pixels) << "pixels differ from dcraw_emu -T -6 -w";
}

// With no output given, .tiff takes the place of the raw extension: IMG_5952.CR2 gives
// IMG_5952.tiff, not IMG_5952.CR2.tiff.
TEST_F(ZrawconvTest, DefaultOutputIsBesideTheInput) {
  const fs::path raw = copy_photo(m_root / "in" / "IMG_5952.CR2");
  ASSERT_EQ(run(quoted(raw.string())).m_status, 0);
  EXPECT_TRUE(fs::is_regular_file(m_root / "in" / "IMG_5952.tiff"));
}

// One row of the table below: an input to lay out, and the exit status and reason zrawconv must
// answer for it.
struct BadInput {
  const char* label;
  const char* name;          // the raw file handed over, under the test's root
  int content;               // 0: none (missing), 1: empty, 2: text, 3: truncated photo,
                             // 4: flipped bits in the photo's data, 5: a directory
  int status;
  // Stands in the message between the input's path and the end of the line.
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
    {"directory named like a raw file", "folder.CR2", 5, 11, "it is a folder, not a raw file"},
};

// Lays out each input of the table in turn and converts it into one shared output folder. As no
// case may create anything, that folder has to be empty after each of them.
TEST_F(ZrawconvTest, BadInputGivesOneClearLineAndLeavesNothing) {
  for (const BadInput& c : k_bad_inputs) {
    SCOPED_TRACE(c.label);
    const fs::path raw = m_root / "bad" / c.name;
    fs::create_directories(raw.parent_path());
    // Content 0 matches none of these lines, so nothing is created and the input is missing.
    if (c.content == 1) write_file(raw, "");
    if (c.content == 2) write_file(raw, "not a photo\n");
    if (c.content == 3) write_file(raw, photo_bytes(100000));
    if (c.content == 5) fs::create_directory(raw);
    // The raw file's whole name stays in the output's name, as in cut.CR2.tiff, which gives each
    // case a target of its own.
    const fs::path tiff = m_root / "out" / (std::string(c.name) + ".tiff");
    fs::create_directories(tiff.parent_path());

    const Outcome r = run(quoted(raw.string()) + " " + quoted(tiff.string()));
    EXPECT_EQ(r.m_status, c.status);
    // The whole text is compared, so a second line, a summary or a library's own message would
    // fail the test.
    EXPECT_EQ(r.m_stderr, "zrawconv: " + raw.string() + ": " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(tiff));
    // Checked besides the target itself, because a partial file could have been left under another
    // name.
    EXPECT_TRUE(fs::is_empty(m_root / "out"));
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(ZrawconvTest, UnwritableOutputFolderFailsAndCreatesNothing) {
  const fs::path raw = copy_photo(m_root / "IMG_5952.CR2");
  // The input is a good photo, so the missing folder is the one thing that can make this fail.
  const Outcome r = run(quoted(raw.string()) + " " + quoted((m_root / "no such dir" / "x.tiff").string()));
  EXPECT_EQ(r.m_status, 11);
  // The folder must not be created on the way to the failure.
  EXPECT_FALSE(fs::exists(m_root / "no such dir"));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ZrawconvTest, AFailedConversionKeepsTheTiffThatStoodThere) {
  // Cut after 50000 bytes, so the conversion starts from a file that bears a raw name but cannot
  // be finished.
  const fs::path raw = write_file(m_root / "cut.CR2", photo_bytes(50000));
  const fs::path tiff = write_file(m_root / "keep.tiff", "an earlier conversion");
  EXPECT_EQ(run(quoted(raw.string()) + " " + quoted(tiff.string())).m_status, 11);
  std::ifstream in(tiff);
  // The text could not come from a conversion, so finding it unchanged proves that the file was
  // neither truncated nor replaced.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "an earlier conversion");
  // The count covers the top level of m_root, from which run_shell has already removed its two
  // capture files. A partial TIFF left beside the target would make it 4.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_root), fs::directory_iterator()), 3)
      << "only tmp, the raw file and the kept TIFF";
}

TEST_F(ZrawconvTest, BatchConvertsWhatItCanAndReportsTheRest) {
  // The missing file stands between two good ones, so the batch has to go on after a failure. With
  // a single failure, the order of the messages does not depend on which of the three jobs ends
  // first.
  const fs::path good = copy_photo(m_root / "in" / "IMG_5952.CR2");
  const fs::path also_good = copy_photo(m_root / "in" / "second.cr2");
  const fs::path missing = m_root / "in" / "gone.CR2";
  const fs::path out = m_root / "out";
  fs::create_directory(out);

  const Outcome r = run("-j 3 -o " + quoted(out.string()) + " " + quoted(good.string()) + " " +
                    quoted(missing.string()) + " " + quoted(also_good.string()));
  // A batch with failures answers 1, whereas the same missing file converted alone would answer
  // 10.
  EXPECT_EQ(r.m_status, 1);
  // No progress line: standard error is not a terminal here.
  EXPECT_EQ(r.m_stderr, "zrawconv: " + missing.string() +
                            ": raw file not found\nzrawconv: converted 2 of 3, 1 failed\n");
  EXPECT_TRUE(fs::is_regular_file(out / "IMG_5952.tiff"));
  EXPECT_TRUE(fs::is_regular_file(out / "second.tiff"));
  EXPECT_FALSE(fs::exists(out / "gone.tiff"));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ZrawconvTest, RefusesToOverwriteItsOwnInputs) {
  const fs::path raw = copy_photo(m_root / "IMG_5952.CR2");
  const auto size = fs::file_size(raw);
  // The photo named as its own output is a usage error, status 2, and the unchanged size shows
  // that it was not overwritten.
  EXPECT_EQ(run(quoted(raw.string()) + " " + quoted(raw.string())).m_status, 2);
  EXPECT_EQ(fs::file_size(raw), size);

  // IMG_5952.CR2 and IMG_5952.CRW would both become out/IMG_5952.tiff. Here the clash fails one
  // input of a batch, so the status is 1. The second file is no real raw file either, which is why
  // the message is checked and not the status alone.
  const fs::path other = write_file(m_root / "IMG_5952.CRW", "x");
  const fs::path out = m_root / "out";
  fs::create_directory(out);
  const Outcome r = run("-o " + quoted(out.string()) + " " + quoted(raw.string()) + " " +
                    quoted(other.string()));
  EXPECT_EQ(r.m_status, 1);
  EXPECT_NE(r.m_stderr.find("another input already writes"), std::string::npos);
}

// Each usage error names what is wrong, points to --help, and does nothing else.
TEST_F(ZrawconvTest, UsageErrors) {
  // Lists of names for --files-from. The photos they name do not exist, because the run has to end
  // before it looks for them.
  const std::string two = quoted(write_file(m_root / "two names.txt", "a.CR2\nb.CR2\n").string());
  const std::string one = quoted(write_file(m_root / "one name.txt", "a.CR2\n").string());
  // Just a name; the file is not created, so that reading the list fails.
  const std::string missing_list = (m_root / "no list").string();
  struct Case {
    const char* label;
    std::string args;
    std::string message;
    // False where the options were understood but what they name cannot be used, as with "-" for
    // the photo or an unreadable list.
    bool hint;   // followed by the pointer to --help
  };
  const std::string bad_j = "-j takes a number from 1 to 256";
  // The arguments go through the shell unchanged. Values on both sides of the range are tried (0
  // and 257 for 1 to 256), and numbers followed by other characters, so a parser that stops at the
  // first non-digit would be caught by "4x".
  const Case k_cases[] = {
      {"no file", "", "no raw file given", true},
      {"-j 0", "-j 0 a.CR2", bad_j, true},
      {"-j0, joined", "-j0 a.CR2", bad_j, true},
      {"--jobs=257", "--jobs=257 a.CR2", bad_j, true},
      {"--jobs= with nothing", "--jobs= a.CR2", bad_j, true},
      {"-j four", "-j four a.CR2", bad_j, true},
      {"-j 4x", "-j 4x a.CR2", bad_j, true},
      {"unknown long option", "--bogus a.CR2", "unknown option --bogus", true},
      {"unknown long option with a value", "--bogus=1 a.CR2", "unknown option --bogus", true},
      {"unknown short option", "-x a.CR2", "unknown option -x", true},
      {"a value for an option that takes none", "--keep-existing=yes a.CR2",
       "--keep-existing takes no value", true},
      {"missing value after -o", "a.CR2 -o", "missing value after -o", true},
      {"missing value after --output", "a.CR2 --output", "missing value after --output", true},
      {"missing value after -j", "a.CR2 -j", "missing value after -j", true},
      {"missing value after --files-from", "--files-from", "missing value after --files-from",
       true},
      {"several files without -o", "a.CR2 b.CR2 c.CR2", "several files need -o DIR", true},
      {"several files from a list without -o", "--files-from " + two,
       "several files need -o DIR", true},
      {"a list's name and one more without -o", "--files-from " + one + " c.CR2",
       "several files need -o DIR", true},
      {"-o with no file", "-o " + quoted(m_root.string()), "no raw file given", true},
      {"an empty -o", "-o '' a.CR2", "-o needs a directory", true},
      {"--null without a list", "--null a.CR2", "--null applies to the names of --files-from",
       true},
      {"standard input as the photo", "- x.tiff",
       "-: a raw photo cannot be read from standard input; name its file", false},
      {"a list that cannot be read", "-o " + quoted(m_root.string()) + " --files-from " +
           quoted(missing_list),
       "cannot read " + missing_list + ": No such file or directory", false},
  };
  // Taken after the two lists were written, or they would count as something zrawconv made.
  const std::set<std::string> before = listing(m_root);
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    const Outcome r = run(c.args);
    // a.CR2 does not exist, yet the answer is 2 and not the 10 of a missing photo: the command
    // line is judged before the files are looked at.
    EXPECT_EQ(r.m_status, 2);
    EXPECT_EQ(r.m_stderr, "zrawconv: " + c.message + "\n" +
                              (c.hint ? "Try 'zrawconv --help' for more information.\n" : ""));
    EXPECT_EQ(r.m_stdout, "");
    EXPECT_EQ(listing(m_root), before);
  }
}

TEST_F(ZrawconvTest, ReadOnlyPhotoConvertsThroughATemporaryCopy) {
  // As root every file is writable, so the photo is converted by an unprivileged user.
  give_to_nobody({});
  // Made after give_to_nobody, so as root the folder and the photo stay root's, and nobody has no
  // more than the read and execute bits set below.
  const fs::path folder = m_root / "read only";
  const fs::path raw = copy_photo(folder / "IMG_5952.CR2");
  fs::permissions(raw, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The folder is closed to writing too, so a writable copy cannot be made beside the photo and
  // has to go into TMPDIR.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  // Lies in m_root, which now belongs to nobody, so the output can be written although the input's
  // folder cannot.
  const fs::path tiff = m_root / "IMG_5952.tiff";
  const Outcome r = run(quoted(raw.string()) + " " + quoted(tiff.string()), true);
  EXPECT_EQ(r.m_status, 0) << r.m_stderr;
  EXPECT_TRUE(fs::is_regular_file(tiff));
  // The copy has to be removed after a successful conversion too.
  EXPECT_TRUE(tmp_is_empty());
}

// Eight files for four threads, alternating between CR2 and CRW, so that both kinds are under way
// together and each thread can come to more than one file.
TEST_F(ZrawconvTest, ConvertsBothRawTypesOnFourThreads) {
  const fs::path out = m_root / "out";
  fs::create_directory(out);
  std::string args = "-j 4 -o " + quoted(out.string());
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    const bool cr2 = i % 2 == 0;
    const std::string name = "fixture " + std::to_string(i) + (cr2 ? ".CR2" : ".crw");
    // For i = 1, 3, 5 and 7 the argument i % 3 is 1, 0, 2 and 1, so the CRW files cover the three
    // values 0, 1 and 2.
    write_fixture(m_root / "in" / name, cr2 ? make_cr2_fixture() : make_crw_fixture(i % 3));
    args += " " + quoted((m_root / "in" / name).string());
    names.push_back("fixture " + std::to_string(i) + ".tiff");
  }
  const Outcome r = run(args);
  ASSERT_EQ(r.m_status, 0) << r.m_stderr;
  // Nothing but the summary: a progress line would have appeared here if standard error were a
  // terminal.
  EXPECT_EQ(r.m_stderr, "zrawconv: converted 8 of 8\n");
  // The pixels are checked and not just the files' presence, so a mix-up between threads that
  // spoils a picture is noticed.
  for (const std::string& name : names) expect_fixture_pattern(out / name);
  EXPECT_TRUE(tmp_is_empty());
}

// Damage that leaves no image behind: cut short, or with its signature bits flipped.
TEST_F(ZrawconvTest, DamagedFixturesAreNotConverted) {
  struct Damage {
    const char* label;
    bool cr2;
    size_t keep;        // bytes kept; 0 keeps all
    // size_t(-1) lies beyond the end of every fixture and so means that nothing is flipped.
    size_t flip_at;     // byte whose bits are all flipped
  };
  // Each row either cuts or flips, not both. The cuts fall once near the start and once further in
  // for each kind of file.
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
    // Tested after the cut, against the length that remains. XOR with 0xFF inverts all eight bits,
    // so 0x49 becomes 0xB6.
    if (d.flip_at < bytes.size()) bytes[d.flip_at] ^= 0xFF;
    const fs::path raw = write_fixture(m_root / "bad" / (d.cr2 ? "x.CR2" : "x.CRW"), bytes);
    const fs::path tiff = m_root / "x.tiff";
    const Outcome r = run(quoted(raw.string()) + " " + quoted(tiff.string()));
    // The file keeps its raw extension, so the refusal has to come from its content.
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
    // Says what is laid out at the output before the run; 0 leaves the name free.
    int content;   // 0: none, 1: the CR2 fixture, 2: the CRW fixture
  };
  // Both ways to recognise a raw file are covered: new.cR2 by its name although no file is there,
  // and "second" by its content although it has no extension.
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
    // The last case names the input itself, which is there already and is not written again.
    if (c.content != 0 && output != input)
      write_fixture(output, c.content == 1 ? make_cr2_fixture() : make_crw_fixture());
    const std::set<std::string> before = listing(m_root);
    // file_size throws for a missing file, so it is asked only in the cases that have one.
    const uintmax_t size = c.content ? fs::file_size(output) : 0;

    const Outcome r = run(quoted(input.string()) + " " + quoted(output.string()));
    EXPECT_EQ(r.m_status, 2);
    EXPECT_EQ(r.m_stderr, "zrawconv: " + output.string() +
                              ": the output would be a raw file; to convert several files, "
                              "use -o DIR\n");
    // Refusing must neither create the TIFF nor remove the file in the way; the sizes below show
    // that its content was left alone as well.
    EXPECT_EQ(listing(m_root), before);
    if (c.content) {
      EXPECT_EQ(fs::file_size(output), size);
    }
    // Cleared for the next case, except where the output is the input that the other cases share.
    if (output != input) fs::remove(output);
  }
}

TEST_F(ZrawconvTest, NamesThatAreNotUtf8AreRefusedUpFront) {
  // The library would read each of these as another name, with U+FFFD in it.
  struct Case {
    const char* label;
    const char* bad;     // put into the name of the input, the output or the -o folder
    // Each byte of the bad sequence appears as \x and two upper-case hex digits, so that the
    // message itself stays readable text.
    const char* shown;   // as the message shows it
  };
  // Each sequence breaks another rule of UTF-8. C0 AF would decode to 2F, the slash, in two bytes
  // where one is enough; ED A0 80 would decode to D800, a surrogate, which UTF-8 excludes.
  const Case k_bytes[] = {
      {"a Latin-1 byte", "\xE9", "\\xE9"},
      {"a lone continuation byte", "\x80", "\\x80"},
      {"a sequence cut short", "\xE2\x82", "\\xE2\\x82"},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"an encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
  };
  const std::string why = ": the name is not valid UTF-8, and zrawconv takes only UTF-8 names\n";
  // A good name for the two runs in which the output or the folder carries the bad bytes.
  const fs::path good_raw = write_fixture(m_root / "in" / "good.CR2", make_cr2_fixture());
  fs::create_directory(m_root / "out");
  for (const Case& c : k_bytes) {
    SCOPED_TRACE(c.label);
    // A std::string, so that + joins it to the literals below; two character pointers cannot be
    // added.
    const std::string bad = c.bad;
    const fs::path bad_raw = write_fixture(m_root / "in" / ("photo" + bad + ".CR2"),
                                           make_cr2_fixture());
    // The folder really exists, as does the bad raw file, so the refusal can only be about the
    // name and not about something missing.
    const fs::path bad_dir = m_root / ("out" + bad);
    fs::create_directory(bad_dir);
    const std::set<std::string> before = listing(m_root);
    // Joining with an empty name leaves a slash at the end, so the expected messages can go on
    // with "in/" or "out/".
    const std::string shown_root = (m_root / "").string();

    // The same bytes are tried in the three places a name can come from: the input, the output and
    // the folder after -o. Status 2 tells that no conversion was attempted.
    Outcome r = run(quoted(bad_raw.string()) + " " + quoted((m_root / "out" / "x.tiff").string()));
    EXPECT_EQ(r.m_status, 2);
    EXPECT_EQ(r.m_stderr, "zrawconv: " + shown_root + "in/photo" + c.shown + ".CR2" + why);
    r = run(quoted(good_raw.string()) + " " + quoted((m_root / "out" / ("x" + bad + ".tiff")).string()));
    EXPECT_EQ(r.m_status, 2);
    EXPECT_EQ(r.m_stderr, "zrawconv: " + shown_root + "out/x" + c.shown + ".tiff" + why);
    r = run("-o " + quoted(bad_dir.string()) + " " + quoted(good_raw.string()));
    EXPECT_EQ(r.m_status, 2);
    EXPECT_EQ(r.m_stderr, "zrawconv: " + shown_root + "out" + c.shown + why);
    // One listing after the three runs is enough, since none of them may create anything.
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
    // Set where the cause is a matter of permissions, which would not stop root.
    bool unprivileged;
    const char* cause;
  };
  // The four causes differ in what stands at the path: nothing, a folder at the target itself, a
  // plain file where a folder should be, and a folder closed to writing.
  const Case k_cases[] = {
      {"missing folder", "no such dir/x.tiff", false, "its folder does not exist"},
      {"a folder at the target", "a folder.tiff", false, "a folder of that name is in the way"},
      {"a file in the folder's path", "plain/x.tiff", false,
       "a part of its folder's path is not a folder"},
      {"a folder others may not write", "locked/x.tiff", true,
       "no permission to write in its folder"},
  };
  // Has to come before the folders below are made. "locked" then stays root's, so its mode of read
  // and execute denies nobody the writing, while m_root itself can be entered.
  give_to_nobody({});
  const fs::path raw = write_fixture(m_root / "in" / "photo.CR2", make_cr2_fixture());
  fs::create_directory(m_root / "a folder.tiff");
  write_file(m_root / "plain", "a file, not a folder");
  fs::create_directory(m_root / "locked");
  fs::permissions(m_root / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  // Taken with the obstacles in place, so it also shows that none of them was removed to make way.
  const std::set<std::string> before = listing(m_root);
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    const fs::path output = m_root / c.output;
    const Outcome r = run(quoted(raw.string()) + " " + quoted(output.string()), c.unprivileged);
    EXPECT_EQ(r.m_status, 11);
    // The message names the photo, the output and the cause, so it can be understood without the
    // command line.
    EXPECT_EQ(r.m_stderr,
              "zrawconv: " + raw.string() + ": cannot write " + output.string() + ": " + c.cause + "\n");
    EXPECT_EQ(listing(m_root), before);
  }

  // In a batch each file says so, and the batch's status stays 1. One conversion at a
  // time, so that the two lines come in the order of the files.
  const fs::path second = write_fixture(m_root / "in" / "second.crw", make_crw_fixture());
  const Outcome r = run("-j 1 -o " + quoted((m_root / "gone").string()) + " " + quoted(raw.string()) +
                        " " + quoted(second.string()));
  // The same cause gave 11 for a file alone.
  EXPECT_EQ(r.m_status, 1);
  EXPECT_EQ(r.m_stderr,
            "zrawconv: " + raw.string() + ": cannot write " + (m_root / "gone/photo.tiff").string() +
                ": its folder does not exist\nzrawconv: " + second.string() + ": cannot write " +
                (m_root / "gone/second.tiff").string() +
                ": its folder does not exist\nzrawconv: converted 0 of 2, 2 failed\n");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ZrawconvTest, AFullDiskIsNamedAsTheCause) {
  // Mounting needs root. The skip leaves the test at once, before anything is set up.
  if (geteuid() != 0) GTEST_SKIP() << "a small file system to fill needs root";
  if (std::system("command -v unshare >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "unshare (util-linux) is needed to mount a small file system privately";
  // 64 KB cannot take the 128x96 picture's TIFF (about 75 KB). The mount lives in a
  // mount namespace of its own, gone with the command.
  const fs::path raw = write_fixture(m_root / "in" / "photo.CR2", make_cr2_fixture());
  // The mount point, empty outside the namespace; the small file system is seen by the commands
  // started below alone.
  const fs::path disk = m_root / "small disk";
  fs::create_directory(disk);
  const fs::path output = disk / "photo.tiff";
  // Lies outside the mount, because what is on the small disk cannot be seen from here once the
  // command has ended.
  const fs::path left = m_root / "left.txt";
  // Status 99 sets a failed mount apart from zrawconv's own answers. The status is kept in a
  // variable before ls runs, as ls would overwrite $?, and becomes the script's status at the end.
  // The pixels alone take 128 x 96 x 3 x 2 = 73728 bytes, more than the 65536 of the disk.
  const std::string inner = "mount -t tmpfs -o size=64k zraw-test " + quoted(disk.string()) +
                            " || exit 99; TMPDIR=" + quoted(m_tmp.string()) + " " +
                            quoted(ZRAWCONV_PATH) + " " + quoted(raw.string()) + " " +
                            quoted(output.string()) + "; status=$?; ls -A " +
                            quoted(disk.string()) + " >" + quoted(left.string()) +
                            "; exit $status";
  // The script is quoted as one word although it holds quoted names already: quoted() escapes the
  // inner quotes, and sh takes them apart again.
  const Outcome r = run_shell("unshare --mount sh -c " + quoted(inner));
  ASSERT_NE(r.m_status, 99) << "no tmpfs could be mounted: " << r.m_stderr;
  EXPECT_EQ(r.m_status, 11);
  EXPECT_EQ(r.m_stderr, "zrawconv: " + raw.string() + ": cannot write " + output.string() +
                            ": not enough free space on its disk\n");
  // ls -A lists hidden names too, so a temporary file beside the target would show here.
  EXPECT_EQ(read_text(left), "") << "left on the full disk";
  EXPECT_TRUE(tmp_is_empty());
}

// A library that runs out of memory fails that file alone; and what stands in the
// output's way is found without calling the library at all.
TEST_F(ZrawconvTest, OutOfMemoryFailsOneFileAndBlockedOutputsNeverReachTheLibrary) {
  const fs::path tool = tool_with_fake_converter();
  // One byte will do as a photo, since the scripted library does not open the files it is given.
  const fs::path a = write_file(m_root / "in" / "a.CR2", "a");
  const fs::path b = write_file(m_root / "in" / "b.CR2", "b");
  fs::create_directory(m_root / "out");
  struct Case {
    const char* label;
    // An empty script answers 99 to the first call, which would change the message, so the
    // expected text for the missing folder also proves that the library was not called.
    const char* answers;   // the fake library's, call by call
    std::string args;
    int status;
    std::string message;
  };
  // In the batch the first call throws and the second answers 0, so b.CR2 has to be converted
  // after a.CR2 ran out of memory. The same failure gives 11 for a file alone and 1 for the batch.
  const Case k_cases[] = {
      {"one file, memory exhausted", "bad_alloc", quoted(a.string()) + " " +
           quoted((m_root / "out" / "a.tiff").string()),
       11, "zrawconv: " + a.string() + ": memory ran out while converting it\n"},
      // One job: the fake answers call by call, so the files must be taken in order.
      {"the first of a batch, memory exhausted", "bad_alloc,0",
       "-j 1 -o " + quoted((m_root / "out").string()) + " " + quoted(a.string()) + " " +
           quoted(b.string()),
       1, "zrawconv: " + a.string() +
              ": memory ran out while converting it\nzrawconv: converted 1 of 2, 1 failed\n"},
      {"an output folder that does not exist", "",
       quoted(a.string()) + " " + quoted((m_root / "gone" / "a.tiff").string()), 11,
       "zrawconv: " + a.string() + ": cannot write " + (m_root / "gone" / "a.tiff").string() +
           ": its folder does not exist\n"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // The copy in the tool folder is started, not ZRAWCONV_PATH, since the scripted library lies
    // beside the copy.
    const Outcome r = run_shell("env ZRAW_FAKE_RESULTS=" + quoted(c.answers) + " " +
                                quoted((tool / "zrawconv").string()) + " " + c.args);
    EXPECT_EQ(r.m_status, c.status);
    EXPECT_EQ(r.m_stderr, c.message);
  }
}

// zrawconv started directly, so that the test can signal it.
struct Started {
  // Above 0 while there is a child to wait for; -1 before the start, after a failed fork and once
  // the child has been reaped.
  pid_t m_pid = -1;

  // Waits for the end and answers the exit status, or 1000 plus the signal's number: a death by
  // SIGKILL gives 1009, which no exit status can equal. Tests rely on this to tell an orderly exit
  // with 130 from being killed by the signal.
  int wait() {
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    // Once the child is reaped its number may be given to another process, so the destructor must
    // not send a signal to it.
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  // An ASSERT that leaves the test early still ends the child here. SIGKILL cannot be blocked or
  // handled, so the wait that follows comes to an end.
  ~Started() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      wait();
    }
  }
};

// With out given, standard output goes into that file.
Started start_zrawconv(const std::vector<std::string>& args, const fs::path& tmp,
                       const fs::path& err, const fs::path& out = fs::path()) {
  Started started;
  started.m_pid = fork();
  // The child's branch ends in execv or _exit, so it does not return into the test. A failed fork
  // leaves -1 in m_pid, which the callers check before they send a signal.
  if (started.m_pid == 0) {
    // dup2 puts the file in the place of standard error before the program starts, so its first
    // message is caught as well.
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) dup2(fd, STDERR_FILENO);
    if (!out.empty()) {
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out_fd >= 0) dup2(out_fd, STDOUT_FILENO);
    }
    // Set in the child, so the test's own environment stays as it was.
    setenv("TMPDIR", tmp.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(ZRAWCONV_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(ZRAWCONV_PATH, argv.data());
    // Reached if execv fails. _exit skips the exit handlers and stream buffers inherited from the
    // test process, which would otherwise run or be written out twice.
    _exit(127);
  }
  return started;
}

// Counts TIFFs under their final names while a batch is running: a hidden name is left out, so a
// file still being made under one is not taken for a finished output. A folder that cannot be read
// counts as 0.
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
  const std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
  const size_t end_of_name = text.rfind(") ");
  return end_of_name != std::string::npos && end_of_name + 2 < text.size() &&
         text[end_of_name + 2] != 'Z' && text[end_of_name + 2] != 'X';
}

// A signal the process has not taken yet; two of one kind would merge into one.
bool signal_pending(pid_t pid) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
      if (line.find_first_not_of("0\t ", line.find(':') + 1) != std::string::npos) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------
// A copy of the build's converter that a test may break, run as a user of its own under
// the limits the test sets.

// zrawconv, the libraries beside it and the develop helper, in the layout of the build
// tree (the libraries find each other and the helper by relative paths). The helper's
// copy in *helper.
fs::path copy_tree(const fs::path& to, fs::path* helper = nullptr) {
  const fs::path bin = fs::path(ZRAWCONV_PATH).parent_path();
  const fs::path staged_bin = to / "bin";
  fs::create_directories(staged_bin);
  fs::copy_file(ZRAWCONV_PATH, staged_bin / "zrawconv");
  for (const fs::directory_entry& entry : fs::directory_iterator(bin)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos)
      fs::copy(entry.path(), staged_bin / name, fs::copy_options::copy_symlinks);
  }
#ifdef ZRAW_HELPER_PATH
  const fs::path staged_helper = staged_bin / fs::path(ZRAW_HELPER_PATH).lexically_relative(bin);
  fs::create_directories(staged_helper.parent_path());
  fs::copy_file(ZRAW_HELPER_PATH, staged_helper);
  if (helper) *helper = staged_helper.lexically_normal();
#endif
  // Another user runs it; a umask of 077 would make the copies root's alone.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(to))
    if (!entry.is_symlink())
      fs::permissions(entry.path(), fs::perms::group_read | fs::perms::others_read |
                                        (entry.is_directory() || (fs::status(entry.path())
                                                                      .permissions() &
                                                                  fs::perms::owner_exec) !=
                                                                     fs::perms::none
                                             ? fs::perms::group_exec | fs::perms::others_exec
                                             : fs::perms::none),
                      fs::perm_options::add);
  fs::permissions(to, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec, fs::perm_options::add);
  return staged_bin / "zrawconv";
}

// A uid that no account has and no process runs as: a limit on a user's processes
// counts all of that user's, those of other tests included.
unsigned unused_uid() {
  for (unsigned uid = 61000 + unsigned(getpid()) % 3000;; ++uid) {
    if (getpwuid(uid)) continue;
    bool in_use = false;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream status(it->path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream ids(line.substr(4));
        for (unsigned id; ids >> id;) in_use = in_use || id == uid;
        break;
      }
      if (in_use) break;
    }
    if (!in_use) return uid;
  }
}

struct Invocation {
  std::vector<std::string> m_args;
  std::vector<std::string> m_env;   // NAME=VALUE, beside TMPDIR
  unsigned m_uid = 0;               // run as this user when the test is root; 0: as it is
  rlim_t m_nproc = RLIM_INFINITY;
  rlim_t m_fsize = RLIM_INFINITY;
};

// Starts program as the invocation says, its standard error into err and standard
// output into out. The pid, or -1.
pid_t spawn(const fs::path& program, const Invocation& how, const fs::path& tmp,
            const fs::path& err, const fs::path& out) {
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), how.m_args.begin(), how.m_args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (err_fd < 0 || out_fd < 0 || dup2(err_fd, STDERR_FILENO) < 0 ||
      dup2(out_fd, STDOUT_FILENO) < 0)
    _exit(126);
  setenv("TMPDIR", tmp.c_str(), 1);
  for (const std::string& pair : how.m_env) putenv(const_cast<char*>(pair.c_str()));
  const rlimit nproc = {how.m_nproc, how.m_nproc}, fsize = {how.m_fsize, how.m_fsize};
  if ((how.m_nproc != RLIM_INFINITY && setrlimit(RLIMIT_NPROC, &nproc) != 0) ||
      (how.m_fsize != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &fsize) != 0))
    _exit(126);
  if (geteuid() == 0 && how.m_uid != 0 &&
      (setgroups(0, nullptr) != 0 || setgid(how.m_uid) != 0 || setuid(how.m_uid) != 0))
    _exit(126);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Its exit status, 1000 + the signal that ended it, or -2 when it had to be killed at
// the limit.
int wait_for(pid_t pid, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Hands the test's folders, and the paths given, to uid.
void give_to(unsigned uid, const fs::path& root, const std::vector<fs::path>& paths) {
  if (geteuid() != 0) return;
  for (const fs::path& path : {root, root / "tmp"})
    ASSERT_EQ(chown(path.c_str(), uid, uid), 0) << path;
  for (const fs::path& path : paths) ASSERT_EQ(chown(path.c_str(), uid, uid), 0) << path;
}

// Runs program as the invocation says, with TMPDIR the test's own, and collects what it
// wrote.
Outcome run_invocation(const fs::path& root, const fs::path& program, const Invocation& how,
                       std::chrono::seconds limit = std::chrono::seconds(120)) {
  const fs::path err = root / "stderr.txt", out = root / "stdout.txt";
  Outcome result;
  const pid_t pid = spawn(program, how, root / "tmp", err, out);
  result.m_status = pid < 0 ? -1 : wait_for(pid, limit);
  result.m_stderr = read_text(err);
  result.m_stdout = read_text(out);
  fs::remove(err);
  fs::remove(out);
  return result;
}

// With no process to spare for its user, not even a thread: every way of running says
// so on one line, and leaves neither a TIFF nor the folder for standard output.
TEST_F(ZrawconvTest, AThreadThatCannotStartIsNamedAndNothingIsLeft) {
  const fs::path zrawconv = copy_tree(m_root / "tree");
  const fs::path a = write_fixture(m_root / "in" / "a.CR2", make_cr2_fixture());
  const fs::path b = write_fixture(m_root / "in" / "b.crw", make_crw_fixture());
  const fs::path out = m_root / "out";
  fs::create_directory(out);
  const unsigned uid = unused_uid();
  give_to(uid, m_root, {out});
  const std::string cause = ": cannot start a thread: " + std::string(std::strerror(EAGAIN)) + "\n";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case k_cases[] = {
      {"one file", {a.string(), (out / "a.tiff").string()}, 11, "zrawconv: " + a.string() + cause},
      {"one file, -j 1", {"-j", "1", a.string(), (out / "a.tiff").string()}, 11,
       "zrawconv: " + a.string() + cause},
      {"one file to standard output", {a.string(), "-"}, 11, "zrawconv: " + a.string() + cause},
      {"a batch", {"-j", "1", "-o", out.string(), a.string(), b.string()}, 1, "zrawconv" + cause},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    Invocation how;
    how.m_args = c.args;
    how.m_uid = uid;
    how.m_nproc = 1;
    // LeakSanitizer needs a thread of its own at the end, which the limit denies.
    how.m_env = {"ASAN_OPTIONS=detect_leaks=0"};
    const Outcome r = run_invocation(m_root, zrawconv, how);
    EXPECT_EQ(r.m_status, c.status);
    EXPECT_EQ(r.m_stderr, c.message);
    EXPECT_EQ(r.m_stdout, "");
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_TRUE(tmp_is_empty());
  }
}

// A file larger than LibRaw can read is refused by its size, in every mode, and a
// read-only one is not copied first: the run may write no more than 1 MB.
TEST_F(ZrawconvTest, ARawLargerThanAnyRawFileIsRefusedUnread) {
  const fs::path zrawconv = copy_tree(m_root / "tree");
  const fs::path in = m_root / "in";
  fs::create_directory(in);
  const fs::path big = in / "x.CR2", locked = in / "locked.CR2";
  for (const fs::path& file : {big, locked}) {
    std::ofstream(file, std::ios::binary) << "II";
    fs::resize_file(file, 3ULL << 30);   // sparse: nothing of it is on the disk
  }
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const fs::path good = write_fixture(in / "good.CR2", make_cr2_fixture());
  const fs::path out = m_root / "out";
  fs::create_directory(out);
  const unsigned uid = unused_uid();
  give_to(uid, m_root, {in, big, out});
  const std::string too_large = ": too large for a raw file (over 2 GiB)\n";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case k_cases[] = {
      {"one file", {big.string(), (out / "x.tiff").string()}, 11, "zrawconv: " + big.string() + too_large},
      {"a read-only one", {locked.string(), (out / "x.tiff").string()}, 11,
       "zrawconv: " + locked.string() + too_large},
      {"to standard output", {big.string(), "-"}, 11, "zrawconv: " + big.string() + too_large},
      {"in a batch", {"-j", "1", "-o", out.string(), big.string(), good.string()}, 1,
       "zrawconv: " + big.string() + too_large + "zrawconv: converted 1 of 2, 1 failed\n"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    Invocation how;
    how.m_args = c.args;
    how.m_uid = uid;
    how.m_fsize = 1 << 20;
    const Outcome r = run_invocation(m_root, zrawconv, how);
    EXPECT_EQ(r.m_status, c.status);
    EXPECT_EQ(r.m_stderr, c.message);
    EXPECT_EQ(r.m_stdout, "");
    EXPECT_TRUE(tmp_is_empty());
    fs::remove(out / "good.tiff");
    EXPECT_TRUE(fs::is_empty(out));
  }
}

// A read-only photo goes through a copy in the temporary folder: one whose copy the
// temporary folder cannot take is named, whether the library found that out by copying
// or before it began.
TEST_F(ZrawconvTest, ATemporaryFolderTooSmallForTheCopyIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "a small file system to fill needs root";
  if (std::system("command -v unshare >/dev/null 2>&1 && command -v setpriv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "unshare and setpriv (util-linux) are needed";
  const fs::path zrawconv = copy_tree(m_root / "tree");
  const fs::path raw = copy_photo(m_root / "in" / "IMG_5952.CR2");
  fs::permissions(raw, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const fs::path out = m_root / "out", small = m_root / "small tmp";
  fs::create_directory(out);
  fs::create_directory(small);
  const unsigned uid = unused_uid();
  give_to(uid, m_root, {out});
  // 64 KB cannot take the 8 MB photo. The mount lives in a mount namespace of its own.
  const std::string id = std::to_string(uid);
  const std::string inner = "mount -t tmpfs -o size=64k,mode=1777 zraw-test " +
                            quoted(small.string()) + " || exit 99; exec setpriv --reuid=" + id +
                            " --regid=" + id + " --clear-groups env TMPDIR=" +
                            quoted(small.string()) + " " + quoted(zrawconv.string()) + " " +
                            quoted(raw.string()) + " " + quoted((out / "x.tiff").string());
  const Outcome r = run_shell("unshare --mount sh -c " + quoted(inner));
  ASSERT_NE(r.m_status, 99) << "no tmpfs could be mounted: " << r.m_stderr;
  EXPECT_EQ(r.m_status, 11);
  EXPECT_EQ(r.m_stderr, "zrawconv: " + raw.string() + ": cannot copy it into the temporary folder " +
                            small.string() + ": not enough free space on its disk\n");
  EXPECT_TRUE(fs::is_empty(out));
}

// A copy of the bytes at a path longer than the system takes, made a folder at a time;
// its path.
fs::path write_deep(const fs::path& top, const std::vector<unsigned char>& bytes) {
  fs::create_directories(top);
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fs::path path = top;
  const std::string name(200, 'd');
  while (fd >= 0 && path.string().size() <= 4200) {
    mkdirat(fd, name.c_str(), 0755);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next >= 0) fchmod(next, 0755);
    close(fd);
    fd = next;
    path /= name;
  }
  const int file = fd < 0 ? -1 : openat(fd, "photo.CR2", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(file, 0) << strerror(errno);
  if (file >= 0) {
    EXPECT_EQ(write(file, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    fchmod(file, 0644);
    close(file);
  }
  if (fd >= 0) close(fd);
  return path / "photo.CR2";
}

// What zrawconv can see of a file it cannot convert, it names with the file, instead of
// the library's one answer for every failure; a helper that cannot work, once, before
// the first file. Run as a user of its own, on a copy of the build whose helper each
// case may break.
TEST_F(ZrawconvTest, CausesItCanSeeAreNamed) {
  fs::path helper;
  const fs::path zrawconv = copy_tree(m_root / "tree", &helper);
  if (helper.empty()) GTEST_SKIP() << "the library develops in process";
  const fs::path pristine = m_root / "helper";
  fs::copy_file(helper, pristine);
  const fs::path in = m_root / "in", out = m_root / "out";
  const fs::path photo = write_fixture(in / "photo.CR2", make_cr2_fixture());
  const fs::path second = write_fixture(in / "second.crw", make_crw_fixture());
  const fs::path folder = in / "folder.CR2";
  fs::create_directories(folder);
  fs::create_directory(out);
  const fs::path kept = write_file(out / "kept.tiff", "an earlier TIFF");
  fs::permissions(kept, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const fs::path deep = write_deep(m_root / "deep", make_cr2_fixture());
  const std::string long_name(300, 'n');
  const unsigned uid = unused_uid();
  give_to(uid, m_root, {in, out, kept});

  const std::string p = photo.string(), o = (out / "photo.tiff").string();
  const std::string longer = " longer than the system takes (";
  const std::string missing = "the develop helper " + helper.string() + " is missing\n";
  const std::string broken = "the develop helper " + helper.string() + " cannot be run\n";
  enum Helper { sound, removed, not_executable, not_a_program, exits_127, killed };
  struct Case {
    const char* label;
    std::vector<std::string> args;
    Helper helper;
    int status;
    std::string message;
  };
  const Case k_cases[] = {
      {"a sound copy converts", {p, o}, sound, 0, ""},
      {"a read-only TIFF at the target", {p, kept.string()}, sound, 11,
       "zrawconv: " + p + ": cannot write " + kept.string() + ": it is read-only\n"},
      {"a folder as the input", {folder.string(), o}, sound, 11,
       "zrawconv: " + folder.string() + ": it is a folder, not a raw file\n"},
      {"an input path longer than the system takes", {deep.string(), o}, sound, 11,
       "zrawconv: " + deep.string() + ": its path is" + longer +
           std::to_string(deep.string().size()) + " bytes, at most 4095)\n"},
      {"an input name longer than the system takes", {(in / (long_name + ".CR2")).string(), o},
       sound, 11,
       "zrawconv: " + (in / (long_name + ".CR2")).string() + ": a name in its path is" + longer +
           "304 bytes, at most 255)\n"},
      {"an output name longer than the system takes", {p, (out / (long_name + ".tiff")).string()},
       sound, 11,
       "zrawconv: " + p + ": cannot write " + (out / (long_name + ".tiff")).string() +
           ": a name in its path is" + longer + "305 bytes, at most 255)\n"},
      {"no helper", {p, o}, removed, 11, "zrawconv: " + p + ": " + missing},
      {"no helper, a batch", {"-o", out.string(), p, second.string()}, removed, 1,
       "zrawconv: " + missing},
      {"a helper that may not be run", {p, o}, not_executable, 11, "zrawconv: " + p + ": " + missing},
      {"a helper that is no program", {p, o}, not_a_program, 11, "zrawconv: " + p + ": " + broken},
      {"a helper that cannot load", {p, o}, exits_127, 11, "zrawconv: " + p + ": " + broken},
      {"a helper that dies at once, a batch", {"-o", out.string(), p, second.string()}, killed, 1,
       "zrawconv: " + broken},
  };
  const std::set<std::string> before = listing(out);
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    fs::remove(helper);
    if (c.helper != removed) fs::copy_file(pristine, helper);
    if (c.helper == not_a_program) write_file(helper, "not a program\n");
    if (c.helper == exits_127) write_file(helper, "#!/bin/sh\nexit 127\n");
    if (c.helper == killed) write_file(helper, "#!/bin/sh\nkill -9 $$\n");
    if (c.helper != removed)
      fs::permissions(helper, c.helper == not_executable ? fs::perms(0644) : fs::perms(0755));
    Invocation how;
    how.m_args = c.args;
    how.m_uid = uid;
    const Outcome r = run_invocation(m_root, zrawconv, how);
    EXPECT_EQ(r.m_status, c.status);
    EXPECT_EQ(r.m_stderr, c.message);
    EXPECT_EQ(read_text(kept), "an earlier TIFF");
    if (c.status == 0) {
      expect_fixture_pattern(o);
      fs::remove(o);
    }
    EXPECT_EQ(listing(out), before);
    EXPECT_TRUE(tmp_is_empty());
  }
  // A path the system cannot take is one std::filesystem cannot remove either.
  EXPECT_EQ(std::system(("rm -rf " + quoted((m_root / "deep").string())).c_str()), 0);
}

// The child of parent that runs program name, or -1.
pid_t child_named(pid_t parent, const std::string& name) {
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = read_text(it->path() / "stat");
    const size_t open = text.find(" ("), close = text.rfind(") ");
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    if (text.substr(open + 2, close - open - 2) != name) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == parent) return pid_t(std::atol(text.c_str()));
  }
  return -1;
}

// Whether process pid has a file open below folder.
bool holds_a_file_in(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  const std::string prefix = folder.string() + "/";
  for (auto it = fs::directory_iterator(fds, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (!ec && target.string().rfind(prefix, 0) == 0) return true;
    ec.clear();
  }
  return false;
}

// A helper that stops answering, while it develops or while it writes the TIFF, holds
// the conversion for the deadline of ZRAW_HELPER_TIMEOUT alone, and zrawconv names it.
TEST_F(ZrawconvTest, AHelperThatDoesNotFinishIsNamedAtItsDeadline) {
  const fs::path raw = copy_photo(m_root / "in" / "IMG_5952.CR2");
  const fs::path out = m_root / "out";
  fs::create_directory(out);
  const fs::path tiff = out / "IMG_5952.tiff";
  const fs::path err = m_root / "stderr.txt", stdout_file = m_root / "stdout.txt";
  struct Case {
    const char* label;
    bool at_save;   // stopped once it holds the TIFF's file, else once it holds the photo
  };
  const Case k_cases[] = {{"stopped while it develops", false},
                          {"stopped while it writes the TIFF", true}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // The save is short: when the helper has finished it before it could be stopped,
    // the conversion succeeded, and it is tried again.
    bool stopped = false;
    for (int attempt = 0; attempt < 5 && !stopped; ++attempt) {
      fs::remove(tiff);
      Invocation how;
      how.m_args = {raw.string(), tiff.string()};
      how.m_env = {"ZRAW_HELPER_TIMEOUT=2"};
      const pid_t pid = spawn(ZRAWCONV_PATH, how, m_tmp, err, stdout_file);
      ASSERT_GT(pid, 0);
      pid_t helper = -1;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // The helper of the conversion holds the photo while it develops and the TIFF's
      // file while it writes; zrawconv's own look at the helper before it starts holds
      // neither.
      while (running(pid) && std::chrono::steady_clock::now() < give_up) {
        helper = child_named(pid, "edsdk-develop");
        if (helper > 0 && holds_a_file_in(helper, c.at_save ? out : raw.parent_path())) {
          stopped = kill(helper, SIGSTOP) == 0;
          break;
        }
        std::this_thread::yield();
      }
      const auto stopped_at = std::chrono::steady_clock::now();
      // Bounded: a library without a deadline would wait for ever.
      const int status = wait_for(pid, std::chrono::seconds(60));
      const auto waited = std::chrono::steady_clock::now() - stopped_at;
      // Whatever came of it, the stopped helper does not outlive the test.
      if (helper > 0 && read_text("/proc/" + std::to_string(helper) + "/stat")
                                .find("(edsdk-develop)") != std::string::npos) {
        kill(helper, SIGKILL);
        kill(helper, SIGCONT);
      }
      if (!stopped || status == 0) {
        stopped = false;
        continue;
      }
      EXPECT_EQ(status, 11);
      EXPECT_GE(waited, std::chrono::milliseconds(1500)) << "it did not wait for the deadline";
      EXPECT_EQ(read_text(err),
                "zrawconv: " + raw.string() + ": the develop did not finish within 2 s\n");
      EXPECT_FALSE(fs::exists(tiff));
      EXPECT_TRUE(fs::is_empty(out));
    }
    EXPECT_TRUE(stopped) << "the helper could never be stopped in time";
    EXPECT_TRUE(tmp_is_empty());
  }
}

// A conversion that fails before the deadline is not said to have run into it, and a
// value the library does not take for seconds leaves its default.
TEST_F(ZrawconvTest, OnlyAConversionThatLastedTheDeadlineIsSaidToHaveRunIntoIt) {
  const fs::path tool = tool_with_fake_converter();
  const fs::path a = write_file(m_root / "in" / "a.CR2", "a");
  const std::string not_converted = "not a Canon raw file, or it could not be converted";
  struct Case {
    const char* timeout;   // ZRAW_HELPER_TIMEOUT
    const char* answer;    // the fake library's
    std::string reason;
  };
  const Case k_cases[] = {
      {"1", "11@1200", "the develop did not finish within 1 s"},
      {"01", "11@1200", "the develop did not finish within 1 s"},
      {"2", "11@300", not_converted},
      {"0", "11@1200", not_converted},
      {"+1", "11@1200", not_converted},
      {" 1", "11@1200", not_converted},
      {"1s", "11@1200", not_converted},
      {"-1", "11@1200", not_converted},
      {"", "11@1200", not_converted},
      {"99999999999999999999", "11@1200", not_converted},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(std::string("ZRAW_HELPER_TIMEOUT=") + c.timeout);
    const Outcome r = run_shell("env ZRAW_HELPER_TIMEOUT=" + quoted(c.timeout) +
                                " ZRAW_FAKE_RESULTS=" + quoted(c.answer) + " " +
                                quoted((tool / "zrawconv").string()) + " " + quoted(a.string()) +
                                " " + quoted((m_root / "a.tiff").string()));
    EXPECT_EQ(r.m_status, 11);
    EXPECT_EQ(r.m_stderr, "zrawconv: " + a.string() + ": " + c.reason + "\n");
  }
}

TEST_F(ZrawconvTest, ASignalLetsTheFilesInFlightFinishAndStartsNoOther) {
  // Enough files that most are still waiting when the first two TIFFs appear.
  const int k_files = 150;
  // The output folder is named here but created in the loop, once for each signal.
  std::vector<std::string> args = {"-j", "2", "-o", (m_root / "out").string()};
  for (int i = 0; i < k_files; ++i) {
    const bool cr2 = i % 2 == 0;
    const fs::path raw = m_root / "in" / ("f" + std::to_string(i) + (cr2 ? ".CR2" : ".crw"));
    write_fixture(raw, cr2 ? make_cr2_fixture() : make_crw_fixture());
    args.push_back(raw.string());
  }
  // The same inputs serve both signals, and both have to lead to the same end.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path out = m_root / "out";
    fs::create_directory(out);
    const fs::path err = m_root / "stderr.txt";
    Started zrawconv = start_zrawconv(args, m_tmp, err);
    ASSERT_GT(zrawconv.m_pid, 0);
    size_t seen = 0;
    // Bounds the wait, so that a hanging program fails the test and does not block the suite.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until the batch has demonstrably finished something. The loop also ends when the
    // program does, since no more TIFFs would come.
    while ((seen = count_tiffs(out)) < 2 && running(zrawconv.m_pid) &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(kill(zrawconv.m_pid, sig), 0);
    // An orderly exit with 130 for SIGTERM as well as for SIGINT. Had the signal killed the
    // process, wait would have answered 1002 or 1015.
    EXPECT_EQ(zrawconv.wait(), 130);

    // Every file that was started was finished, and the rest were never started: the
    // counts add up to the batch, whenever the signal came. (How many finished between
    // the look above and the signal depends on the machine's load, so it is not bound.)
    const size_t converted = count_tiffs(out);
    // The files in flight may have been added since the last look, but none that was there may
    // have gone.
    EXPECT_GE(converted, seen);
    const std::string said = read_text(err);
    const std::string k_marker = "zrawconv: interrupted; ";
    const size_t at = said.find(k_marker);
    ASSERT_NE(at, std::string::npos) << said;
    // Reads the number right behind the marker. Without digits there strtoul gives 0, which the
    // next check turns down.
    const size_t not_started = std::strtoul(said.c_str() + at + k_marker.size(), nullptr, 10);
    EXPECT_GT(not_started, 0u) << said;
    // If 5 TIFFs are there, 145 files have to be reported as not started.
    EXPECT_EQ(converted + not_started, static_cast<size_t>(k_files)) << said;
    // listing includes hidden names and subfolders, which count_tiffs leaves out, so the two agree
    // only when nothing else is there.
    EXPECT_EQ(listing(out).size(), converted) << "something partial or hidden was left";
    for (const fs::path& tiff : fs::directory_iterator(out)) expect_fixture_pattern(tiff);
    EXPECT_NE(read_text(err).find("zrawconv: interrupted; "), std::string::npos)
        << read_text(err);
    // The usual summary is expected as well, and its count has to match the files found.
    EXPECT_NE(read_text(err).find("zrawconv: converted " + std::to_string(converted) + " of " +
                                  std::to_string(k_files) + "\n"),
              std::string::npos)
        << read_text(err);
    EXPECT_TRUE(tmp_is_empty());
    // The next signal starts again with an empty folder.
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
  // Two photos on two workers, so neither waits for a free worker and there is nothing left to
  // start.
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
  // Waits until SIGINT has been taken, so that SIGTERM is certain to be the second signal.
  while (running(zrawconv.m_pid) && signal_pending(zrawconv.m_pid) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_EQ(kill(zrawconv.m_pid, SIGTERM), 0);
  // Ending at once is still an exit with 130, not a death by the signal.
  EXPECT_EQ(zrawconv.wait(), 130);
  // An interruption that waits for the files in flight reports what it did, so silence tells the
  // two ways of ending apart.
  EXPECT_EQ(read_text(err), "") << "it waited for the photos in flight";
  EXPECT_TRUE(fs::is_empty(out)) << "a photo was finished, or something was left";
}

// ---------------------------------------------------------------------------------
// The options as GNU programs take them, standard output, name lists, resuming, the
// summary and the progress line.

struct OnTerminal {
  int m_status = -1;
  std::string m_output;   // what reached the terminal, byte for byte
};

// Runs zrawconv (or the program given) on a pseudo-terminal that passes bytes through
// unchanged, with TERM set to term: its standard error, and its standard output too
// unless out names a file for it. fake_results, when given, is ZRAW_FAKE_RESULTS.
OnTerminal run_on_terminal(const std::vector<std::string>& args, const char* term,
                           const fs::path& tmp, const fs::path& out = fs::path(),
                           const fs::path& program = ZRAWCONV_PATH,
                           const char* fake_results = nullptr) {
  // cfmakeraw switches output processing off. With an ordinary terminal's settings a "\n" would
  // arrive as "\r\n", and the tests compare the bytes.
  termios raw;
  std::memset(&raw, 0, sizeof raw);
  cfmakeraw(&raw);
  // 24 rows of 80 columns; a new pseudo-terminal would otherwise report a size of 0 by 0.
  winsize size = {24, 80, 0, 0};
  int master = -1;
  OnTerminal result;
  // forkpty makes the new terminal the child's standard input, output and error, and gives the
  // parent the other end in master.
  const pid_t pid = forkpty(&master, nullptr, &raw, &size);
  if (pid < 0) return result;
  if (pid == 0) {
    // Replaces standard output alone, so that standard error stays on the terminal.
    if (!out.empty()) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) dup2(fd, STDOUT_FILENO);
    }
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("TERM", term, 1);
    if (fake_results) setenv("ZRAW_FAKE_RESULTS", fake_results, 1);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  char buffer[4096];
  // Reads until the terminal is closed and only then waits for the child. The other way round, a
  // child that filled the terminal's buffer would block on its write while the test blocked on the
  // wait.
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      result.m_output.append(buffer, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;   // EIO: the last program that held the terminal has ended
    }
  }
  close(master);
  int status = 0;
  // The loop has no body: it calls again when a signal interrupted the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST_F(ZrawconvTest, EveryFormOfAnOptionIsTakenAlike) {
  const fs::path in = m_root / "in";
  write_fixture(in / "a.CR2", make_cr2_fixture());
  write_fixture(in / "b.crw", make_crw_fixture());
  // A photo whose name begins like an option, for the case with "--" and the one without it.
  write_fixture(in / "-j.CR2", make_cr2_fixture());
  // Quoted already, so that it can be joined to an option: -o and '/tmp/x/out' next to each other
  // make one shell word.
  const std::string out = quoted((m_root / "out").string());
  struct Case {
    const char* label;
    std::string args;   // run in the folder of the inputs
    std::vector<std::string> tiffs;
  };
  const std::vector<std::string> both = {"a.tiff", "b.tiff"};
  // These forms must not differ in their result, so each goes with the TIFFs it has to produce.
  const Case k_cases[] = {
      {"-j4", "-j4 -o " + out + " a.CR2 b.crw", both},
      {"-j 4", "-j 4 -o " + out + " a.CR2 b.crw", both},
      {"--jobs=4", "--jobs=4 -o " + out + " a.CR2 b.crw", both},
      {"--jobs 4", "--jobs 4 -o " + out + " a.CR2 b.crw", both},
      {"-oDIR", "-o" + out + " a.CR2 b.crw", both},
      {"--output=DIR", "--output=" + out + " a.CR2 b.crw", both},
      {"--output DIR", "--output " + out + " a.CR2 b.crw", both},
      {"options after the files", "a.CR2 b.crw -j 2 --output " + out, both},
      {"-- ends the options", "-o " + out + " -- -j.CR2 a.CR2", {"-j.tiff", "a.tiff"}},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    fs::create_directory(m_root / "out");
    // Run from inside the folder, because a name can begin with a dash only when no path precedes
    // it.
    const Outcome r = run_shell("cd " + quoted(in.string()) + " && env TMPDIR=" +
                                quoted(m_tmp.string()) + " " + quoted(ZRAWCONV_PATH) + " " +
                                c.args);
    EXPECT_EQ(r.m_status, 0) << r.m_stderr;
    // The number of files is compared too, so that a misread word does not go unnoticed as an
    // additional output.
    EXPECT_EQ(listing(m_root / "out").size(), c.tiffs.size());
    for (const std::string& tiff : c.tiffs) expect_fixture_pattern(m_root / "out" / tiff);
    fs::remove_all(m_root / "out");
  }
  // Without the --, the photo's name is read as -j with the value ".CR2".
  const Outcome r = run_shell("cd " + quoted(in.string()) + " && " + quoted(ZRAWCONV_PATH) +
                              " -o " + out + " -j.CR2");
  EXPECT_EQ(r.m_status, 2);
  // rfind with position 0 tests how the text begins; the pointer to --help may follow.
  EXPECT_EQ(r.m_stderr.rfind("zrawconv: -j takes a number from 1 to 256\n", 0), 0u) << r.m_stderr;
  EXPECT_TRUE(tmp_is_empty());
}

// The LibRaw line names the release the SDK stand-in is built on, the system's or one
// built from its sources (scripts/test-libraw-versions.sh).
TEST_F(ZrawconvTest, VersionAndHelpGoToStandardOutput) {
  const std::string libraw = std::to_string(LIBRAW_MAJOR_VERSION) + "." +
                             std::to_string(LIBRAW_MINOR_VERSION) + "." +
                             std::to_string(LIBRAW_PATCH_VERSION) + "\n";
  const Outcome version = run("--version");
  EXPECT_EQ(version.m_status, 0);
  EXPECT_EQ(version.m_stderr, "");
  // "zrawconv (zraw) MAJOR.MINOR.PATCH", then the LibRaw line.
  unsigned major = 0, minor = 0, patch = 0;
  int end = 0;
  EXPECT_EQ(std::sscanf(version.m_stdout.c_str(), "zrawconv (zraw) %u.%u.%u%n", &major, &minor,
                        &patch, &end),
            3)
      << version.m_stdout;
  EXPECT_EQ(version.m_stdout.substr(size_t(end)), "\nLibRaw " + libraw);
  // Either answers at once, whatever follows it.
  EXPECT_EQ(run("--version --bogus a.CR2 b.CR2 c.CR2").m_stdout, version.m_stdout);

  const Outcome help = run("--help");
  EXPECT_EQ(help.m_status, 0);
  EXPECT_EQ(help.m_stderr, "");
  for (const char* option : {"-o, --output=DIR", "-j, --jobs=N", "--files-from=LIST", "--null",
                             "--keep-existing", "-h, --help", "--version", "as many\n",
                             "as the cores and the available memory allow"})
    EXPECT_NE(help.m_stdout.find(option), std::string::npos) << option;
  std::istringstream lines(help.m_stdout);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_EQ(run("-h a.CR2").m_stdout, help.m_stdout);
}

// Counts the CPUs in this process's affinity mask and not those of the machine. 0 means the mask
// could not be read, which makes the caller skip its test.
int usable_cpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}

// The default -j is bounded by the CPUs the process may use (taskset, a batch system's
// CPU set), which --help reports.
TEST_F(ZrawconvTest, DefaultJobsFollowTheCoresItMayUse) {
  if (std::system("command -v taskset >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "taskset (util-linux) is needed";
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // taskset can give the program only CPUs that this system allows, and the test needs these two
  // by number.
  if (!CPU_ISSET(0, &allowed) || !CPU_ISSET(1, &allowed))
    GTEST_SKIP() << "CPUs 0 and 1 are not both ours";
  std::ifstream meminfo("/proc/meminfo");
  long long available_kib = 0;
  // Goes through the file word by word; the figure behind "MemAvailable:" is in KiB.
  for (std::string key; meminfo >> key;) {
    if (key == "MemAvailable:") meminfo >> available_kib;
  }
  // The number of jobs is bounded by memory as well. 1024 x 1024 KiB is 1 GiB, which leaves room
  // for two conversions, so the CPUs decide.
  if (available_kib < 1024 * 1024) GTEST_SKIP() << "less than 1 GB of memory is available";
  for (const char* cpus : {"0", "0,1"}) {
    SCOPED_TRACE(cpus);
    const Outcome r = run_shell("taskset -c " + std::string(cpus) + " " + quoted(ZRAWCONV_PATH) +
                                " --help");
    // cpus[1] is the terminating null for "0" and the comma for "0,1", so one job is expected with
    // the first and two with the second.
    const std::string expected = std::string("here now: ") + (cpus[1] ? "2" : "1") + ")";
    EXPECT_NE(r.m_stdout.find(expected), std::string::npos) << r.m_stdout;
  }
}

// And by what a memory cgroup leaves (a container's or a batch job's limit), at 250 MB a
// conversion: 600 MB take two.
TEST_F(ZrawconvTest, DefaultJobsFollowAMemoryLimit) {
  if (geteuid() != 0) GTEST_SKIP() << "making a cgroup needs root";
  // With one CPU the answer would be 1 whatever the memory, and the limit could not be seen.
  if (usable_cpus() < 2) GTEST_SKIP() << "fewer than two CPUs to choose from";
  // cgroup v1 has a hierarchy of its own for memory; v2 one for all, where the memory
  // controller must already reach the cgroups below the root.
  fs::path parent = "/sys/fs/cgroup/memory";
  std::string limit_file = "memory.limit_in_bytes";
  // The limit's file at the top of the memory hierarchy tells version 1 from version 2, where the
  // file has another name too.
  if (!fs::exists(parent / limit_file)) {
    parent = "/sys/fs/cgroup";
    limit_file = "memory.max";
    if (read_text(parent / "cgroup.subtree_control").find("memory") == std::string::npos)
      GTEST_SKIP() << "no memory controller for new cgroups";
  }
  // The process number keeps runs at the same time from sharing a group.
  const fs::path group = parent / ("zrawconv-test-" + std::to_string(getpid()));
  if (mkdir(group.c_str(), 0755) != 0) GTEST_SKIP() << "cannot make a cgroup: " << strerror(errno);
  {
    std::ofstream limit(group / limit_file);
    // 600 x 1024 x 1024 = 629145600 bytes hold two conversions of 250 MB but not three. The flush
    // forces the write now, so that a refusal by the kernel shows in the stream's state.
    limit << 600LL * 1024 * 1024 << std::flush;
    if (!limit) {
      // A cgroup's folder goes by rmdir alone: the control files in it belong to the kernel and
      // are not deleted one by one.
      rmdir(group.c_str());
      GTEST_SKIP() << "cannot limit the cgroup's memory";
    }
  }
  // $$ is the shell's own process number. The shell enters the group and exec then replaces it
  // with zrawconv under the same number, so the program is limited from its first instruction.
  const std::string enter = "echo $$ >" + quoted((group / "cgroup.procs").string());
  const Outcome r =
      run_shell("sh -c " + quoted(enter + " && exec " + quoted(ZRAWCONV_PATH) + " --help"));
  // Works only when no process is left in the group, which holds here because run_shell has waited
  // for the command. It comes before the checks, so the group is gone even when they fail.
  EXPECT_EQ(rmdir(group.c_str()), 0) << strerror(errno);
  EXPECT_EQ(r.m_status, 0) << r.m_stderr;
  EXPECT_NE(r.m_stdout.find("here now: 2)"), std::string::npos) << r.m_stdout;
}

TEST_F(ZrawconvTest, DashSendsToAPipeTheTiffAFileWouldHold) {
  const fs::path raw = copy_photo(m_root / "in" / "IMG_5952.CR2");
  const fs::path file = m_root / "file.tiff";
  // A conversion into an ordinary file gives the bytes to compare the piped ones with.
  ASSERT_EQ(run(quoted(raw.string()) + " " + quoted(file.string())).m_status, 0);
  const std::string convert = "env TMPDIR=" + quoted(m_tmp.string()) + " " +
                              quoted(ZRAWCONV_PATH) + " " + quoted(raw.string()) + " -";

  const fs::path piped = m_root / "piped.tiff";
  // pipefail makes the pipeline answer zrawconv's failure; without it the status would be that of
  // cat.
  Outcome r =
      run_shell("bash -o pipefail -c " + quoted(convert + " | cat >" + quoted(piped.string())));
  EXPECT_EQ(r.m_status, 0) << r.m_stderr;
  EXPECT_EQ(r.m_stderr, "");
  // Compared as a truth value, so that a difference does not print two whole TIFFs.
  EXPECT_TRUE(read_text(piped) == read_text(file)) << "the piped TIFF differs from the file";
  ZTiffPicture image;
  std::string why;
  ASSERT_TRUE(ztest::read_tiff(piped.string(), image, &why)) << why;
  EXPECT_EQ(image.m_width, k_photo_width);
  EXPECT_EQ(image.m_height, k_photo_height);
  EXPECT_TRUE(tmp_is_empty());

  // A reader that went away before the TIFF was ready.
  r = run_shell("bash -o pipefail -c " + quoted(convert + " | true"));
  // "true" ends without reading. The broken pipe has to come back as an error of the write, with a
  // message and status 11; a program killed by SIGPIPE would show as 141 and say nothing.
  EXPECT_EQ(r.m_status, 11);
  EXPECT_EQ(r.m_stderr,
            "zrawconv: " + raw.string() + ": cannot write standard output: Broken pipe\n");
  EXPECT_TRUE(tmp_is_empty());

  // Conversions that fail put nothing out.
  struct Case {
    const char* label;
    fs::path raw;
    int status;
    const char* reason;
  };
  const Case k_failures[] = {
      {"missing photo", m_root / "in" / "gone.CR2", 10, "raw file not found"},
      {"truncated photo", write_file(m_root / "in" / "cut.CR2", photo_bytes(100000)), 11,
       "not a Canon raw file, or it could not be converted"},
  };
  for (const Case& c : k_failures) {
    SCOPED_TRACE(c.label);
    r = run(quoted(c.raw.string()) + " -");
    EXPECT_EQ(r.m_status, c.status);
    EXPECT_EQ(r.m_stderr, "zrawconv: " + c.raw.string() + ": " + c.reason + "\n");
    // A reader of the pipe must not receive the beginning of a TIFF from a conversion that failed.
    EXPECT_EQ(r.m_stdout, "");
    EXPECT_TRUE(tmp_is_empty());
  }
}

// Another user could rename the private folder away and plant one of their own in a
// temporary folder that everybody may write without the sticky bit.
TEST_F(ZrawconvTest, DashMakesItsTiffOnlyWhereNoOtherUserCanSwapIt) {
  const fs::path raw = write_fixture(m_root / "in" / "a.CR2", make_cr2_fixture());
  struct Case {
    const char* label;
    // The mode given to the temporary folder before the run. With the sticky bit, an entry can be
    // renamed or removed only by its owner, the folder's owner or root.
    fs::perms mode;
    int status;
    std::string message;
  };
  // The two rows differ in the sticky bit alone, so it has to be what decides. The folder's own
  // mode counts, although m_root above it is closed to others.
  const Case k_cases[] = {
      {"everybody may write, no sticky bit", fs::perms::all, 11,
       "zrawconv: " + raw.string() + ": cannot use the temporary folder " + m_tmp.string() +
           ": other users may write in it and it has no sticky bit\n"},
      {"everybody may write, with the sticky bit", fs::perms::all | fs::perms::sticky_bit, 0, ""},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    fs::permissions(m_tmp, c.mode);
    const Outcome r = run(quoted(raw.string()) + " -");
    EXPECT_EQ(r.m_status, c.status);
    EXPECT_EQ(r.m_stderr, c.message);
    // There is output exactly when the run succeeds.
    EXPECT_EQ(r.m_stdout.empty(), c.status != 0);
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(ZrawconvTest, DashRefusesATerminal) {
  const fs::path raw = write_fixture(m_root / "in" / "a.CR2", make_cr2_fixture());
  const std::set<std::string> before = listing(m_root);
  // No file is given for standard output, so both streams reach the terminal and m_output holds
  // what a user would see.
  const OnTerminal t = run_on_terminal({raw.string(), "-"}, "xterm", m_tmp);
  EXPECT_EQ(t.m_status, 2);
  EXPECT_EQ(t.m_output,
            "zrawconv: standard output is a terminal; send the TIFF into a file or a pipe\n"
            "Try 'zrawconv --help' for more information.\n");
  // Refused before anything is made, in the temporary folder or elsewhere.
  EXPECT_EQ(listing(m_root), before);
}

// The TIFF for standard output is made in a folder of zrawconv's own in TMPDIR, which
// goes whatever ends the conversion.
TEST_F(ZrawconvTest, DashLeavesNothingBehindWhenInterrupted) {
  const fs::path raw = copy_photo(m_root / "in" / "IMG_5952.CR2");
  struct Case {
    const char* label;
    std::vector<int> signals;
  };
  // The last case sends its second signal as soon as the first has been taken, so it may strike
  // while the first is still being handled. Even then the folder has to go.
  const Case k_cases[] = {
      {"SIGINT", {SIGINT}},
      {"SIGTERM", {SIGTERM}},
      {"SIGINT, then SIGTERM at once", {SIGINT, SIGTERM}},
  };
  const fs::path out = m_root / "stdout.tiff";
  const fs::path err = m_root / "stderr.txt";
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    Started zrawconv = start_zrawconv({raw.string(), "-"}, m_tmp, err, out);
    ASSERT_GT(zrawconv.m_pid, 0);
    // Its folder in TMPDIR means the conversion is about to start, or under way.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls the temporary folder, which was empty before the start, so whatever appears there is
    // zrawconv's.
    while (tmp_is_empty() && running(zrawconv.m_pid) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    // Without the folder, the signal would test an earlier or later moment than the one meant.
    ASSERT_FALSE(tmp_is_empty()) << read_text(err);
    for (int sig : c.signals) {
      // For the first signal nothing is pending and the loop ends at once. For the second it waits
      // until the first was taken.
      while (running(zrawconv.m_pid) && signal_pending(zrawconv.m_pid) &&
             std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      ASSERT_EQ(kill(zrawconv.m_pid, sig), 0);
    }
    EXPECT_EQ(zrawconv.wait(), 130);
    // The file itself was created when the child opened it for its standard output, so its size
    // can be asked even when nothing was written.
    EXPECT_EQ(fs::file_size(out), 0u) << "a TIFF went out after the signal";
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(ZrawconvTest, FilesFromTakesNamesFromAFileOrStandardInput) {
  struct Case {
    const char* label;
    bool null;
    bool from_stdin;
  };
  const Case k_cases[] = {
      {"lines from a file", false, false},
      {"lines from standard input", false, true},
      {"NUL-separated from a file", true, false},
      {"NUL-separated from standard input", true, true},
  };
  const fs::path in = m_root / "in";
  // Named on the command line beside the list, to show that names from both sources make one
  // batch.
  const fs::path extra = write_fixture(in / "named too.CR2", make_cr2_fixture());
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // The doubled, trailing and leading spaces show that a name is taken from the list as it
    // stands, neither split nor trimmed.
    std::vector<std::string> stems = {"one photo", "two  spaces ", " leading space"};
    // Only a NUL-separated list can name a file with a new line in it.
    if (c.null) stems.push_back("new\nline");
    std::string list;
    for (size_t i = 0; i < stems.size(); ++i) {
      const bool cr2 = i % 2 == 0;
      const fs::path raw = in / (stems[i] + (cr2 ? ".CR2" : ".crw"));
      write_fixture(raw, cr2 ? make_cr2_fixture() : make_crw_fixture());
      // The null is built as a string of length 1, because the literal "\0" would be read as an
      // empty string and add nothing.
      list += raw.string() + (c.null ? std::string(1, '\0') : "\n");
      // A blank entry names nothing.
      if (i == 0) list += c.null ? std::string(1, '\0') : "\n";
    }
    // The last name then ends with the list itself, and still has to be taken.
    list.pop_back();   // the last name without its separator
    const fs::path list_file = write_file(m_root / "list", list);
    const fs::path out = m_root / "out";
    fs::create_directory(out);

    const std::string list_name = quoted(list_file.string());
    // The list is given by name or through standard input, and once with "=" and once as a
    // separate word, so both spellings of the option are used.
    const Outcome r = run(std::string(c.null ? "--null " : "") +
                          (c.from_stdin ? "--files-from -" : "--files-from=" + list_name) +
                          " -o " + quoted(out.string()) + " " + quoted(extra.string()) +
                          (c.from_stdin ? " <" + list_name : ""));
    EXPECT_EQ(r.m_status, 0) << r.m_stderr;
    // The names in the list and the one on the command line: 4 for lines, 5 for the NUL-separated
    // lists with their additional name. The blank entry must not be counted.
    const size_t total = stems.size() + 1;
    EXPECT_EQ(r.m_stderr, "zrawconv: converted " + std::to_string(total) + " of " +
                              std::to_string(total) + "\n");
    EXPECT_EQ(listing(out).size(), total);
    expect_fixture_pattern(out / "named too.tiff");
    for (const std::string& stem : stems) expect_fixture_pattern(out / (stem + ".tiff"));
    EXPECT_TRUE(tmp_is_empty());
    fs::remove_all(out);
    // Removes the inputs too, so that the name with a new line in it does not stay for later
    // cases; the shared photo is then written afresh.
    fs::remove_all(in);
    write_fixture(extra, make_cr2_fixture());
  }
}

TEST_F(ZrawconvTest, KeepExistingResumesAnInterruptedBatch) {
  // Enough files that the signal, sent after two TIFFs, finds others still to do.
  const int k_files = 40;
  const fs::path out = m_root / "out";
  fs::create_directory(out);
  std::vector<std::string> files;
  for (int i = 0; i < k_files; ++i) {
    const bool cr2 = i % 2 == 0;
    const fs::path raw = m_root / "in" / ("f" + std::to_string(i) + (cr2 ? ".CR2" : ".crw"));
    write_fixture(raw, cr2 ? make_cr2_fixture() : make_crw_fixture());
    files.push_back(raw.string());
  }
  std::vector<std::string> args = {"-j", "2", "-o", out.string()};
  args.insert(args.end(), files.begin(), files.end());
  const fs::path err = m_root / "stderr.txt";
  {
    Started zrawconv = start_zrawconv(args, m_tmp, err);
    ASSERT_GT(zrawconv.m_pid, 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count_tiffs(out) < 2 && running(zrawconv.m_pid) &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The first half of the scene: the batch is cut off in an orderly way, which leaves complete
    // TIFFs for some photos and none for the others.
    ASSERT_EQ(kill(zrawconv.m_pid, SIGINT), 0);
    ASSERT_EQ(zrawconv.wait(), 130);
  }
  // Records the inode of each finished TIFF by its name. A file made anew and put in the old one's
  // place has another inode, which the name and the pixels would not show.
  std::map<std::string, ino_t> earlier;
  for (const fs::path& tiff : fs::directory_iterator(out)) {
    struct stat st;
    ASSERT_EQ(stat(tiff.c_str(), &st), 0);
    earlier[tiff.filename().string()] = st.st_ino;
  }
  // If everything had been finished, the second run would have nothing to convert and the test
  // would show nothing.
  ASSERT_LT(earlier.size(), size_t(k_files)) << "the batch ended before the signal";

  // The second run gets the full list again, not just the rest, so it has to find out itself what
  // is done.
  std::string again = "--keep-existing -j 2 -o " + quoted(out.string());
  for (const std::string& file : files) again += " " + quoted(file);
  const Outcome r = run(again);
  EXPECT_EQ(r.m_status, 0) << r.m_stderr;
  // With 3 TIFFs from the first run this reads "converted 37 of 40, 3 skipped".
  EXPECT_EQ(r.m_stderr, "zrawconv: converted " + std::to_string(k_files - earlier.size()) +
                            " of " + std::to_string(k_files) + ", " +
                            std::to_string(earlier.size()) + " skipped\n");
  EXPECT_EQ(count_tiffs(out), size_t(k_files));
  // The older files are checked as well, which shows that the interrupted run left no damaged TIFF
  // behind.
  for (const fs::path& tiff : fs::directory_iterator(out)) expect_fixture_pattern(tiff);
  for (const auto& [name, inode] : earlier) {
    struct stat st;
    ASSERT_EQ(stat((out / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode) << name << " was made again";
  }
  EXPECT_TRUE(tmp_is_empty());
}

// Each conversion's answer comes from the scripted library, one file at a time; a call
// beyond its script answers 99, so a file skipped by mistake would show.
TEST_F(ZrawconvTest, ABatchEndsWithASummary) {
  const fs::path tool = tool_with_fake_converter();
  std::vector<std::string> in;
  for (const char* name : {"a.CR2", "b.CR2", "c.CR2", "d.CR2"})
    in.push_back(quoted(write_file(m_root / "in" / name, "raw").string()));
  const std::string b = (m_root / "in" / "b.CR2").string();
  const std::string d = (m_root / "in" / "d.CR2").string();
  const fs::path out = m_root / "out";
  const std::string o = "-o " + quoted(out.string()) + " ";
  // A list with a single name and no line end behind it.
  const std::string one_name =
      quoted(write_file(m_root / "one.txt", (m_root / "in" / "a.CR2").string()).string());
  const std::string not_converted = ": not a Canon raw file, or it could not be converted\n";
  struct Case {
    const char* label;
    const char* answers;
    // Filled with text and not with a picture, so what counts is that a file of that name is
    // there.
    std::vector<const char*> existing;   // TIFFs in out before the run
    std::string args;
    int status;
    std::string message;
  };
  // Skipped files use up no answer: with a.tiff and c.tiff present, "11,0" goes to b.CR2 and
  // d.CR2, which makes 1 converted, 2 skipped and 1 failed. A file named alone gives no summary,
  // while one that comes from a list does, as does an empty list.
  const Case k_cases[] = {
      {"all converted", "0,0,0", {}, o + in[0] + " " + in[1] + " " + in[2], 0,
       "zrawconv: converted 3 of 3\n"},
      {"two failed", "0,11,0,10", {}, o + in[0] + " " + in[1] + " " + in[2] + " " + in[3], 1,
       "zrawconv: " + b + not_converted + "zrawconv: " + d +
           ": raw file not found\nzrawconv: converted 2 of 4, 2 failed\n"},
      {"skipped and failed", "11,0", {"a.tiff", "c.tiff"},
       "--keep-existing " + o + in[0] + " " + in[1] + " " + in[2] + " " + in[3], 1,
       "zrawconv: " + b + not_converted + "zrawconv: converted 1 of 4, 2 skipped, 1 failed\n"},
      {"all there already", "", {"a.tiff", "b.tiff"}, "--keep-existing " + o + in[0] + " " + in[1],
       0, "zrawconv: converted 0 of 2, 2 skipped\n"},
      {"a TIFF that is there is made again without --keep-existing", "0,0", {"a.tiff"},
       o + in[0] + " " + in[1], 0, "zrawconv: converted 2 of 2\n"},
      {"one file alone", "0", {}, in[0] + " " + quoted((out / "a.tiff").string()), 0, ""},
      {"one file alone, there already", "", {"a.tiff"},
       "--keep-existing " + in[0] + " " + quoted((out / "a.tiff").string()), 0, ""},
      {"one name from a list", "0", {}, o + "--files-from " + one_name, 0,
       "zrawconv: converted 1 of 1\n"},
      {"an empty list", "", {}, o + "--files-from /dev/null", 0, "zrawconv: converted 0 of 0\n"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    fs::create_directory(out);
    for (const char* name : c.existing) write_file(out / name, "an earlier TIFF");
    // One job makes the calls follow the order of the files, so the script's answers can be
    // assigned to them.
    const Outcome r = run_shell("env ZRAW_FAKE_RESULTS=" + quoted(c.answers) + " " +
                                quoted((tool / "zrawconv").string()) + " -j 1 " + c.args);
    EXPECT_EQ(r.m_status, c.status);
    EXPECT_EQ(r.m_stderr, c.message);
    fs::remove_all(out);
  }
}

// "[DONE/4] photo N.CR2  M:SS", a line of the progress of four photos.
bool is_update(const std::string& line) {
  // Matches lines such as "[1/4] photo 2.CR2  0:03". In a sscanf format a space also matches none
  // or several, so the two spaces are looked for separately. %2u would accept a single digit, so
  // the colon has to stand third from the end, and the position from %n has to be the line's end.
  unsigned done = 0, photo = 0, minutes = 0, seconds = 0;
  int end = 0;
  return std::sscanf(line.c_str(), "[%u/4] photo %u.CR2  %u:%2u%n", &done, &photo, &minutes,
                     &seconds, &end) == 4 &&
         size_t(end) == line.size() && done <= 4 && line.find(".CR2  ") != std::string::npos &&
         line[line.size() - 3] == ':' && seconds < 60;
}

// The line is redrawn while a photo develops, not only when a file ends: on a terminal
// that can erase it, in place; on a dumb one, as a plain line per update. The first
// conversion takes 2.5 s (a scripted library), so the once-a-second redraw comes while
// it is in flight however fast real photos develop.
TEST_F(ZrawconvTest, ProgressIsRedrawnWhileAPhotoDevelops) {
  const fs::path tool = tool_with_fake_converter();
  std::vector<std::string> args = {"-j", "1", "-o", (m_root / "out").string()};
  // The names follow the pattern that is_update expects.
  for (int i = 1; i <= 4; ++i)
    args.push_back(copy_photo(m_root / "in" / ("photo " + std::to_string(i) + ".CR2")).string());
  struct Case {
    const char* term;
    // Whether the terminal can erase a line, which decides how the updates are separated in the
    // output.
    bool erasable;
  };
  const Case k_cases[] = {{"xterm", true}, {"dumb", false}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.term);
    fs::create_directory(m_root / "out");
    // Standard output goes into a file, so the terminal receives standard error alone. The first
    // call sleeps for 2500 ms and the other three answer at once.
    const OnTerminal t = run_on_terminal(args, c.term, m_tmp, m_root / "stdout.txt",
                                         tool / "zrawconv", "0@2500,0,0,0");
    ASSERT_EQ(t.m_status, 0) << t.m_output;
    std::vector<std::string> updates;
    // Return to the start of the line and erase to its end, or a plain new line on a terminal that
    // cannot do this.
    const std::string separator = c.erasable ? "\r\033[K" : "\n";
    for (size_t at = 0; at < t.m_output.size();) {
      size_t end = t.m_output.find(separator, at);
      if (end == std::string::npos) end = t.m_output.size();
      // Two separators in a row leave nothing between them, and such empty pieces are dropped.
      if (end > at) updates.push_back(t.m_output.substr(at, end - at));
      at = end + separator.size();
    }
    if (c.erasable) {
      // An erasing update starts with the sequence, so it has to stand at the very beginning. On
      // the dumb terminal neither of its control characters may occur at all.
      EXPECT_EQ(t.m_output.rfind("\r\033[K", 0), 0u) << t.m_output;
    } else {
      EXPECT_EQ(t.m_output.find_first_of("\r\033"), std::string::npos) << t.m_output;
    }
    ASSERT_FALSE(updates.empty());
    // The summary is the last piece. On the erasing terminal its new line is still attached,
    // because the output was not split there; on the dumb one the new line was the separator.
    EXPECT_EQ(updates.back(), std::string("zrawconv: converted 4 of 4") + (c.erasable ? "\n" : ""));
    updates.pop_back();
    // Starting and ending a file each change the line; a second line the same but for
    // its clock can only be a redraw while the file was in flight.
    std::set<std::string> states;
    for (const std::string& line : updates) {
      EXPECT_TRUE(is_update(line)) << line;
      // Cuts the line before the two spaces, so "[0/4] photo 1.CR2  0:01" and the same with 0:02
      // count as one state.
      states.insert(line.substr(0, line.find("  ")));
    }
    // Fewer states than lines means that at least one state was drawn more than once.
    EXPECT_LT(states.size(), updates.size()) << t.m_output;
    fs::remove_all(m_root / "out");
  }
}

// The recipe of the README for an archive bigger than one machine, with the local
// machine (":") as its only host.
TEST_F(ZrawconvTest, GnuParallelRecipeRunsOnOneHost) {
  // Asserted and not skipped, so a machine without GNU parallel fails this test.
  ASSERT_EQ(std::system("command -v parallel >/dev/null 2>&1"), 0)
      << "GNU parallel (Debian's parallel) is needed";
  const fs::path out = m_root / "out";
  // A home of the test's own also keeps the user's settings for parallel out of the run.
  const fs::path home = m_root / "home";   // parallel keeps its state in ~/.parallel
  fs::create_directory(out);
  fs::create_directory(home);
  std::string files;
  std::vector<std::string> tiffs;
  for (int i = 0; i < 6; ++i) {
    const bool cr2 = i % 2 == 0;
    const std::string stem = "photo no " + std::to_string(i);
    // The names contain spaces, which have to survive this shell as well as the one parallel uses
    // to start each command.
    files += " " + quoted(write_fixture(m_root / "in" / (stem + (cr2 ? ".CR2" : ".crw")),
                                        cr2 ? make_cr2_fixture() : make_crw_fixture())
                              .string());
    tiffs.push_back(stem + ".tiff");
  }
  // --will-cite keeps parallel's citation notice off standard error, which is expected to be
  // empty. The names after ":::" are handed out one to each zrawconv, so there is no batch and no
  // summary.
  const Outcome r = run_shell("env HOME=" + quoted(home.string()) + " TMPDIR=" +
                              quoted(m_tmp.string()) + " parallel --will-cite -S : " +
                              quoted(ZRAWCONV_PATH) + " -o " + quoted(out.string()) + " :::" +
                              files);
  EXPECT_EQ(r.m_status, 0) << r.m_stderr;
  EXPECT_EQ(r.m_stderr, "");
  // One TIFF for each photo, with nothing from parallel or zrawconv beside them.
  EXPECT_EQ(listing(out).size(), tiffs.size());
  for (const std::string& tiff : tiffs) expect_fixture_pattern(out / tiff);
  EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
