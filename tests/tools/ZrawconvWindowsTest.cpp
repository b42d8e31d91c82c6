// zrawconv.exe on Windows (or Wine), with ZWindowsFakeConverter as its zraw.dll: the
// names it hands over, its exit codes and messages (those of the Linux suite, with the
// runtime's CR LF line ends), standard output in binary, and name lists with either
// line end. The conversions themselves are the real library's suites' business.

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

#ifndef ZRAWCONV_EXE_NAME
#error "the build must define ZRAWCONV_EXE_NAME, the program's path from this suite's folder"
#endif
#ifndef ZRAW_FAKE_DLL
#error "the build must define ZRAW_FAKE_DLL, the fake library's path from this suite's folder"
#endif

namespace {

// A failed start leaves m_status at -1, a value no test here expects, so it shows up as a wrong
// exit code.
struct Outcome {
  int m_status = -1;
  std::string m_stderr;   // CR LF turned into LF
  std::string m_stdout;   // byte for byte
};

// Binary mode keeps CR, LF and Ctrl-Z as they stand in the file. A file that cannot be opened
// reads as an empty string, the same as an empty file.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the missing parent folders first, so a test can name a file in a folder that does not
// exist yet. The stream is a temporary, closed at the end of its statement, so a program started
// next sees the whole content.
void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string without_cr(std::string text) {
  // Only a CR directly before an LF goes: "a\r\nb" becomes "a\nb", while a lone CR stays and still
  // fails a comparison. Each search starts from the beginning again, so "\r\r\n" also ends as
  // "\n".
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// u8string() returns a std::string only up to C++17; from C++20 on it is a std::u8string and this
// would not compile.
std::string utf8(const fs::path& path) { return path.u8string(); }

fs::path from_utf8(const std::string& text) { return fs::u8path(text); }

// One argument as the runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
  // Backslashes need no care in an argument without blanks or quotes, as they are special only
  // before a quote. An empty argument must be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, each backslash is doubled and one more escapes the quote itself: x\"y
    // becomes "x\\\"y". Backslashes before another character are written as they are.
    q.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(backslashes * 2, L'\\');
  return q + L"\"";
}

// The build gives the paths of the program and of the fake relative to this folder, so the suite
// can be started from any working directory.
fs::path own_folder() {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  return fs::path(std::wstring(exe, n)).parent_path();
}

struct ZrawconvWindowsTest : ::testing::Test {
  fs::path m_root, m_tmp, m_tool, m_log;

  void SetUp() override {
    // The system's, taken before SetUp points TMP at a folder of the test's own.
    static const fs::path k_system_temp = fs::temp_directory_path();
    // The process id keeps suites that run at the same time apart. The tests of one process share
    // the path, one after another.
    m_root = k_system_temp / ("zrawconv-windows-test-" + std::to_string(GetCurrentProcessId()));
    // TearDown passes over a removal that fails, so remains of an earlier test may still be here.
    // This overload throws when it cannot clear them, and the test fails instead of running among
    // old files.
    fs::remove_all(m_root);
    m_tmp = m_root / "tmp";
    m_tool = m_root / "tool";
    fs::create_directories(m_tmp);
    fs::create_directories(m_tool);
    // A copy of the program with the fake beside it, which is where it looks.
    fs::copy_file(own_folder() / ZRAWCONV_EXE_NAME, m_tool / "zrawconv.exe");
    fs::copy_file(own_folder() / ZRAW_FAKE_DLL, m_tool / "zraw.dll");
    m_log = m_root / "calls.txt";
    // Set in this process because run() passes no environment block, so the child inherits these
    // values. GetTempPathW asks for TMP before TEMP.
    SetEnvironmentVariableW(L"ZRAW_FAKE_LOG", m_log.c_str());
    SetEnvironmentVariableW(L"TMP", m_tmp.c_str());
    SetEnvironmentVariableW(L"TEMP", m_tmp.c_str());
  }
  void TearDown() override {
    std::error_code ec;
    // The error code keeps a file that is still in use from throwing out of TearDown.
    fs::remove_all(m_root, ec);
  }

  // Runs the copy with standard input from input, its streams collected in files.
  Outcome run(const std::vector<std::wstring>& args, const std::string& input = "",
              const fs::path& exe = fs::path()) {
    // CreateProcessW gets no separate program name below and takes it from the first word here, so
    // a path with spaces has to be quoted.
    std::wstring command = quoted((exe.empty() ? m_tool / "zrawconv.exe" : exe).wstring());
    for (const std::wstring& arg : args) command += L" " + quoted(arg);
    const fs::path in = m_root / "stdin.bin", out = m_root / "stdout.bin",
                   err = m_root / "stderr.txt";
    // With files in place of pipes, the child cannot block on a full pipe while this process waits
    // for it to end.
    write_bytes(in, input);
    // The TRUE makes the handles inheritable. The child gets them only together with the inherit
    // argument of CreateProcessW and STARTF_USESTDHANDLES.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    auto open = [&](const fs::path& path, bool write) {
      return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = open(in, false);
    startup.hStdOutput = open(out, true);
    startup.hStdError = open(err, true);
    PROCESS_INFORMATION process = {};
    Outcome outcome;
    // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
    // constant. The child's current folder is m_root, which is what the relative names in the
    // tests' arguments start from.
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                       m_root.c_str(), &startup, &process)) {
      WaitForSingleObject(process.hProcess, INFINITE);
      DWORD status = 0;
      GetExitCodeProcess(process.hProcess, &status);
      outcome.m_status = int(status);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    // Closed whether or not the process started, and before the two output files are read back.
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) CloseHandle(h);
    outcome.m_stdout = read_bytes(out);
    outcome.m_stderr = without_cr(read_bytes(err));
    return outcome;
  }

  // The calls the fake library took, as "RAW|OUT" lines of UTF-8.
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    {
      std::ifstream in(m_log, std::ios::binary);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    std::error_code ec;   // an open file cannot be removed here
    // Taking the log away makes the next call return only what came after this one. Without a log
    // file the list is empty, which is how a test sees that the library was not called.
    fs::remove(m_log, ec);
    return lines;
  }
};

std::wstring w(const fs::path& path) { return path.wstring(); }

TEST_F(ZrawconvWindowsTest, NamesReachTheLibraryUnitForUnit) {
  struct Case {
    const char* label;
    std::string folder;   // under the root, UTF-8
    std::string name;
  };
  // The last character is U+1F4F7, in UTF-16 the two units D83D DCF7; a conversion that went unit
  // by unit or through a code page would lose it.
  const Case k_cases[] = {
      {"spaces", "Fotos mit Leerzeichen", "Bild 5952.CR2"},
      {"Latin letters outside ASCII", "Fotos \xC3\x84", "Bild \xC3\xA9\xC3\x9F.CR2"},
      {"letters of no Western code page", "\xE5\x86\x99\xE7\x9C\x9F", "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.CR2"},
      {"a character beyond the BMP (a surrogate pair)", "emoji \xF0\x9F\x93\xB7", "x \xF0\x9F\x93\xB7.CR2"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    const fs::path raw = m_root / from_utf8(c.folder) / from_utf8(c.name);
    write_bytes(raw, "raw");
    // Drops the four bytes of ".CR2": "Bild 5952.CR2" gives "Bild 5952.tiff". Cutting UTF-8 by
    // bytes is sound here because the ending is ASCII.
    const fs::path tiff = raw.parent_path() / from_utf8(c.name.substr(0, c.name.size() - 4) + ".tiff");

    // With the raw file as the only argument, the program has to work out the TIFF's name itself,
    // beside the raw.
    const Outcome r = run({w(raw)});
    EXPECT_EQ(r.m_status, 0) << r.m_stderr;
    EXPECT_EQ(r.m_stderr, "");
    // Comparing the whole list also proves that there was exactly one call.
    EXPECT_EQ(calls(), std::vector<std::string>{utf8(raw) + "|" + utf8(tiff)});
    EXPECT_TRUE(fs::is_regular_file(tiff)) << utf8(tiff);
  }
}

// A name may use either separator; the TIFF's name built from it keeps the one it used,
// and the library always gets a location with "\".
TEST_F(ZrawconvWindowsTest, EitherSeparatorIsTakenAndKeptInTheNamesBuilt) {
  write_bytes(m_root / "in" / "sub" / "a.CR2", "raw");
  fs::create_directories(m_root / "in" / "sub" / "a.tiff");   // stands in the TIFF's way
  struct Case {
    const char* label;
    std::vector<std::wstring> args;   // run in the root
    std::string message;
  };
  // The message shows the name as it was built. "gone" holds no separator to copy, so "\" is used,
  // and the one that ends "gone\deeper\" is not doubled.
  const Case k_cases[] = {
      {"beside a name with \\", {L"in\\sub\\a.CR2"},
       "zrawconv: in\\sub\\a.CR2: cannot write in\\sub\\a.tiff: a folder of that name is in "
       "the way\n"},
      {"beside a name with /", {L"in/sub/a.CR2"},
       "zrawconv: in/sub/a.CR2: cannot write in/sub/a.tiff: a folder of that name is in the "
       "way\n"},
      {"in a -o folder with /", {L"-o", L"gone/deeper", L"in\\sub\\a.CR2"},
       "zrawconv: in\\sub\\a.CR2: cannot write gone/deeper/a.tiff: its folder does not exist\n"},
      {"in a -o folder with \\", {L"-o", L"gone\\deeper\\", L"in/sub/a.CR2"},
       "zrawconv: in/sub/a.CR2: cannot write gone\\deeper\\a.tiff: its folder does not exist\n"},
      {"in a -o folder of a bare name", {L"-o", L"gone", L"in/sub/a.CR2"},
       "zrawconv: in/sub/a.CR2: cannot write gone\\a.tiff: its folder does not exist\n"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.m_status, 11);
    EXPECT_EQ(r.m_stderr, c.message);
    EXPECT_TRUE(calls().empty()) << "a blocked output reached the library";
  }
  // With the folder out of the way the same input converts. The log then shows "\" in both names
  // although "/" was typed.
  fs::remove(m_root / "in" / "sub" / "a.tiff");
  const Outcome r = run({L"in/sub/a.CR2"});
  EXPECT_EQ(r.m_status, 0) << r.m_stderr;
  EXPECT_EQ(calls(), std::vector<std::string>{"in\\sub\\a.CR2|in\\sub\\a.tiff"});
}

// The exit codes and messages of the Linux suite, word for word.
TEST_F(ZrawconvWindowsTest, ExitCodesAndMessagesAreThoseOfLinux) {
  // All four hold the same bytes, so only their names can tell the fake which result to give.
  for (const char* name : {"good.CR2", "bad.CR2", "oom.CR2", "second.CR2"})
    write_bytes(m_root / "in" / name, "raw");
  fs::create_directories(m_root / "out");
  write_bytes(m_root / "plain", "a file, not a folder");
  // The SDK never replaces a file with the read-only attribute, root under Wine or not.
  write_bytes(m_root / "out" / "kept.tiff", "an earlier TIFF");
  // An assertion, because without the attribute the read-only case below would simply convert and
  // replace the file.
  ASSERT_TRUE(SetFileAttributesW((m_root / "out" / "kept.tiff").c_str(), FILE_ATTRIBUTE_READONLY));
  fs::create_directories(m_root / "in" / "folder.CR2");
  const std::string hint = "Try 'zrawconv --help' for more information.\n";
  const std::string not_converted = "not a Canon raw file, or it could not be converted";
  struct Case {
    const char* label;
    std::vector<std::wstring> args;   // run in the root
    int status;
    std::string message;
  };
  // The runs share one tree, so the batches meet the good.tiff that the first case left in out. A
  // single file that fails gives 10 or 11, a batch with failures gives 1, and a usage error gives
  // 2. With -j 1 the failing batch has one job, so its messages have a fixed order to compare
  // with.
  const Case k_cases[] = {
      {"converted", {L"in\\good.CR2", L"out\\good.tiff"}, 0, ""},
      {"missing", {L"in\\missing.CR2", L"out\\x.tiff"}, 10,
       "zrawconv: in\\missing.CR2: raw file not found\n"},
      {"not converted", {L"in\\bad.CR2", L"out\\x.tiff"}, 11,
       "zrawconv: in\\bad.CR2: " + not_converted + "\n"},
      {"memory ran out in the library", {L"in\\oom.CR2", L"out\\x.tiff"}, 11,
       "zrawconv: in\\oom.CR2: memory ran out while converting it\n"},
      {"a read-only TIFF at the target", {L"in\\good.CR2", L"out\\kept.tiff"}, 11,
       "zrawconv: in\\good.CR2: cannot write out\\kept.tiff: it is read-only\n"},
      {"a folder as the input", {L"in\\folder.CR2", L"out\\x.tiff"}, 11,
       "zrawconv: in\\folder.CR2: it is a folder, not a raw file\n"},
      {"a file in the output's path", {L"in\\good.CR2", L"plain\\x.tiff"}, 11,
       "zrawconv: in\\good.CR2: cannot write plain\\x.tiff: a part of its folder's path is "
       "not a folder\n"},
      {"a batch with failures", {L"-j", L"1", L"-o", L"out", L"in\\good.CR2", L"in\\bad.CR2",
                                 L"in\\missing.CR2"}, 1,
       "zrawconv: in\\bad.CR2: " + not_converted +
           "\nzrawconv: in\\missing.CR2: raw file not found\nzrawconv: converted 1 of 3, 2 "
           "failed\n"},
      {"a batch without", {L"-o", L"out", L"in\\good.CR2", L"in\\second.CR2"}, 0,
       "zrawconv: converted 2 of 2\n"},
      {"no file", {}, 2, "zrawconv: no raw file given\n" + hint},
      {"unknown option", {L"--bogus=1", L"a.CR2"}, 2, "zrawconv: unknown option --bogus\n" + hint},
      // mingw-w64's getopt_long answers this as a missing value.
      {"a value for an option that takes none", {L"--keep-existing=yes", L"a.CR2"}, 2,
       "zrawconv: --keep-existing takes no value\n" + hint},
      {"missing value", {L"a.CR2", L"--output"}, 2, "zrawconv: missing value after --output\n" + hint},
      {"a bad -j", {L"-j0", L"a.CR2"}, 2, "zrawconv: -j takes a number from 1 to 256\n" + hint},
      {"several files without -o", {L"a.CR2", L"b.CR2", L"c.CR2"}, 2,
       "zrawconv: several files need -o DIR\n" + hint},
      {"an output that is a raw file", {L"in\\good.CR2", L"in\\second.CR2"}, 2,
       "zrawconv: in\\second.CR2: the output would be a raw file; to convert several files, "
       "use -o DIR\n"},
      {"the input itself, under another spelling", {L"in\\good.CR2", L"in/./good.CR2"}, 2,
       "zrawconv: in/./good.CR2: the output would be a raw file; to convert several files, "
       "use -o DIR\n"},
      {"-- ends the options", {L"-o", L"out", L"--", L"-j.CR2"}, 10,
       "zrawconv: -j.CR2: raw file not found\n"},
      {"options after the files", {L"in\\good.CR2", L"in\\second.CR2", L"--jobs=2", L"-o", L"out"},
       0, "zrawconv: converted 2 of 2\n"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.m_status, c.status);
    EXPECT_EQ(r.m_stderr, c.message);
    EXPECT_EQ(r.m_stdout, "");
    // Only empties the log; the calls themselves are not checked here.
    calls();
  }
  // The refused conversion must also have left the earlier content alone.
  EXPECT_EQ(read_bytes(m_root / "out" / "kept.tiff"), "an earlier TIFF");
  // DeleteFileW refuses a file with the read-only attribute, so it is cleared before TearDown
  // removes the tree.
  SetFileAttributesW((m_root / "out" / "kept.tiff").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Runs a second copy from a folder that holds no zraw.dll; the one in m_tool must not be found
// from there.
TEST_F(ZrawconvWindowsTest, WithoutItsLibraryItSaysSoAndEnds) {
  const fs::path lonely = m_root / "lonely" / "zrawconv.exe";
  fs::create_directories(lonely.parent_path());
  fs::copy_file(m_tool / "zrawconv.exe", lonely);
  write_bytes(m_root / "a.CR2", "raw");
  const Outcome r = run({L"a.CR2"}, "", lonely);
  EXPECT_EQ(r.m_status, 2);
  const std::string said = "zrawconv: cannot load " + utf8(lonely.parent_path() / "zraw.dll") + ": ";
  // rfind with position 0 can match only at the start, so this is a test for a prefix. What
  // follows is the system's own text, which depends on its language.
  EXPECT_EQ(r.m_stderr.rfind(said, 0), 0u) << r.m_stderr;
}

// The TIFF's bytes reach standard output unchanged: no CR before an LF, no end at a
// Ctrl-Z; and its scratch folder in %TEMP% goes afterwards.
TEST_F(ZrawconvWindowsTest, DashWritesTheTiffBytesUnchanged) {
  // The s suffix keeps the zero bytes: the string has 12 bytes, where a plain literal would end at
  // the first zero, after "II*".
  std::string bytes = "II*\0\x08\0\0\0CR\x02\0"s;
  // As 7 and 256 share no factor, the bytes run through all 256 values, LF, CR and Ctrl-Z among
  // them: i = 38 gives 266 % 256 = 10, an LF. 70000 bytes are also more than 64 KiB.
  for (int i = 0; i < 70000; ++i) bytes += char(i * 7 % 256);
  bytes += "\n\r\n\x1a\n";
  write_bytes(m_root / "photo.CR2", bytes);
  const Outcome r = run({L"photo.CR2", L"-"});
  EXPECT_EQ(r.m_status, 0) << r.m_stderr;
  EXPECT_EQ(r.m_stderr, "");
  // EXPECT_EQ would print some 70000 bytes of binary on a failure; this prints the two sizes.
  EXPECT_TRUE(r.m_stdout == bytes) << "standard output differs: " << r.m_stdout.size()
                                   << " bytes for " << bytes.size();
  EXPECT_TRUE(fs::is_empty(m_tmp));

  // The same must hold after a failure: nothing on standard output and nothing left in the
  // temporary folder.
  const Outcome failed = run({L"missing.CR2", L"-"});
  EXPECT_EQ(failed.m_status, 10);
  EXPECT_EQ(failed.m_stdout, "");
  EXPECT_TRUE(fs::is_empty(m_tmp));
}

// A list written on Windows ends its lines with CR LF, which no file name can hold.
TEST_F(ZrawconvWindowsTest, FilesFromTakesEitherLineEnd) {
  // The two blanks in a row would not survive splitting a line at blanks, and the last stem is not
  // ASCII.
  const std::vector<std::string> stems = {"one photo", "two  spaces", "\xC3\xBC"};
  std::vector<fs::path> raws;
  for (const std::string& stem : stems) {
    raws.push_back(m_root / "in" / from_utf8(stem + ".CR2"));
    write_bytes(raws.back(), "raw");
  }
  struct Case {
    const char* label;
    const char* separator;
    bool null;
    bool from_stdin;
  };
  const Case k_cases[] = {
      {"CR LF, from a file", "\r\n", false, false},
      {"CR LF, from standard input", "\r\n", false, true},
      {"LF, from a file", "\n", false, false},
      {"NUL, from standard input", "\0", true, true},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // As a C string "\0" is empty, so the flag is needed to build a separator of one zero byte.
    const std::string separator = c.null ? std::string(1, '\0') : c.separator;
    std::string list;
    // The doubled separator puts an empty entry after each name. The message "converted 3 of 3"
    // below proves that they are skipped and not counted as files.
    for (const fs::path& raw : raws) list += utf8(raw) + separator + separator;   // blank lines too
    write_bytes(m_root / "list.txt", list);
    std::vector<std::wstring> args = {L"-o", w(m_root / "out")};
    if (c.null) args.push_back(L"--null");
    args.push_back(c.from_stdin ? L"--files-from=-" : L"--files-from=list.txt");
    fs::create_directories(m_root / "out");

    const Outcome r = run(args, c.from_stdin ? list : "");
    EXPECT_EQ(r.m_status, 0) << r.m_stderr;
    EXPECT_EQ(r.m_stderr, "zrawconv: converted 3 of 3\n");
    for (const std::string& stem : stems)
      EXPECT_TRUE(fs::is_regular_file(m_root / "out" / from_utf8(stem + ".tiff"))) << stem;
    calls();
    // Removed so that the TIFFs the next case finds are its own.
    fs::remove_all(m_root / "out");
  }
}

TEST_F(ZrawconvWindowsTest, HelpShowsASaneDefaultJobCount) {
  const Outcome r = run({L"--help"});
  EXPECT_EQ(r.m_status, 0);
  const size_t at = r.m_stdout.find("here now: ");
  ASSERT_NE(at, std::string::npos) << r.m_stdout;
  // The 10 is the length of "here now: "; atoi stops at the first character after the number.
  const int jobs = std::atoi(r.m_stdout.c_str() + at + 10);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_GE(jobs, 1);
  EXPECT_LE(jobs, int(info.dwNumberOfProcessors));
  const Outcome version = run({L"--version"});
  EXPECT_EQ(version.m_status, 0);
  EXPECT_EQ(without_cr(version.m_stdout).rfind("zrawconv (zraw) ", 0), 0u) << version.m_stdout;
}

// A Windows user reads of zraw.dll and %TEMP%, not of the names a Linux user knows,
// in the help and in what is said of an unusable temporary folder.
TEST_F(ZrawconvWindowsTest, TextsNameTheWindowsFilesAndFolders) {
  const std::string help = without_cr(run({L"--help"}).m_stdout);
  for (const char* word : {"2 for a usage error or when zraw.dll cannot be loaded", "%TEMP%"})
    EXPECT_NE(help.find(word), std::string::npos) << word << " in:\n" << help;
  for (const char* word : {".so", "TMPDIR", "/tmp", "libexec/", "sticky"})
    EXPECT_EQ(help.find(word), std::string::npos) << word << " in:\n" << help;

  // A TMP that is a file: GetTempPathW answers it all the same.
  write_bytes(m_root / "photo.CR2", "raw");
  write_bytes(m_root / "not-a-folder", "");
  // Needs no resetting, as SetUp sets TMP anew for each test. TEMP still names a usable folder, so
  // the message also proves that the program does not fall back to it.
  SetEnvironmentVariableW(L"TMP", (m_root / "not-a-folder").c_str());
  const Outcome r = run({L"photo.CR2", L"-"});
  EXPECT_EQ(r.m_status, 11);
  EXPECT_EQ(r.m_stderr, "zrawconv: photo.CR2: cannot use the temporary folder " +
                            utf8(m_root / "not-a-folder") +
                            ": it is no folder, or a junction or a symbolic link\n");
  EXPECT_EQ(r.m_stdout, "");
}

// Standard error redirected into a file is no console: no progress line, no escape.
TEST_F(ZrawconvWindowsTest, NoProgressWhenStandardErrorIsNoConsole) {
  std::vector<std::wstring> args = {L"-o", L"out"};
  for (int i = 0; i < 4; ++i) {
    write_bytes(m_root / "in" / ("p" + std::to_string(i) + ".CR2"), "raw");
    args.push_back(L"in\\p" + std::to_wstring(i) + L".CR2");
  }
  fs::create_directories(m_root / "out");
  // With a TERM that promises escapes, their absence can only come from standard error being a
  // file.
  SetEnvironmentVariableW(L"TERM", L"xterm");
  const Outcome r = run(args);
  // A null value deletes the variable. SetUp does not touch TERM, so it would otherwise reach the
  // tests that run later in this process.
  SetEnvironmentVariableW(L"TERM", nullptr);
  EXPECT_EQ(r.m_status, 0);
  EXPECT_EQ(r.m_stderr, "zrawconv: converted 4 of 4\n");
}

}  // namespace
