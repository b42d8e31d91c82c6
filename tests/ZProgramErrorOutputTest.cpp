/*
 * Tests how failed assertions, warnings and errors become report texts, where those texts go and
 * when a report stops the program in the debugger. The macros and free functions pass a message,
 * file and line to the installed output object, whose answer decides whether a trap is raised. The
 * fixture installs a recording output before each test and puts the default one back afterwards;
 * tests of the default output capture stdout instead. Since the installed output is shared global
 * state, an object has to stay alive for as long as it is installed. A probe object also uses this
 * machinery before main starts.
 */
#include "ZProgramErrorOutput.h"

#include "ZRecordedReports.h"
#include "ZUString.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

using ztest::ZRecordedReports;

namespace {

// A string without a block converts to a null pointer, from which std::u16string must not be
// constructed. Null and empty therefore both come out as an empty text.
std::u16string text_of(const ZUString& s) {
  const char16_t* p = s;
  return p == nullptr ? std::u16string() : std::u16string(p);
}

// The opening shared by assertion and warning reports, line feed included. Errors open with a
// longer text of their own.
const char16_t k_head[] =
    u"Warning: Internal program error.  Press Retry or Ignore to continue.\n";

// Checks made while the library's static objects may not be constructed yet: this
// translation unit is initialised before those of the library it links.
struct StaticInitProbe {
  bool m_empty_ready = false;
  // Starts at -1, which makes the assertion in the constructor fail and so produce exactly the
  // report to be counted.
  int m_reports = -1;
  StaticInitProbe() {
    m_empty_ready = static_cast<const char16_t*>(ZUString::empty) != nullptr &&
                    ZUString::empty.inq_length() == 0;
    program_output(ZUString());  // reaches the default output; an empty text prints nothing
    ZRecordedReports reports;
    // The order matters: the recorder is installed, the assertion fails into it, and the default
    // comes back before the local recorder is destroyed at the end of the constructor.
    set_program_error_output(&reports);
    ZASSERT(m_reports == 0);
    set_program_error_output(nullptr);
    m_reports = reports.inq_count();
  }
};
// Its constructor does the work before main; a test later reads the two results, because no test
// can run this early.
const StaticInitProbe k_static_init_probe;

// Shared by the handler and TrapCounter, since a handler receives no pointer to an object. The
// type is one that a signal handler may write.
volatile std::sig_atomic_t g_traps = 0;

#ifdef _WIN32
// DebugBreak raises a breakpoint exception, which without a debugger ends the program.
LONG WINAPI count_trap(EXCEPTION_POINTERS* info) {
  // Other exceptions are passed on to the next handler, so a real crash is not counted as a trap.
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_BREAKPOINT)
    return EXCEPTION_CONTINUE_SEARCH;
  g_traps = g_traps + 1;
  // Windows reports the int3 itself as where to go on; step over it.
  const auto* at = reinterpret_cast<const unsigned char*>(info->ContextRecord->Rip);
  if (*at == 0xCC) info->ContextRecord->Rip += 1;
  // Resumes the interrupted code, which lets the test go on after the trap and look at the count.
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Turns the debugger trap into a counter for the life of the object.
class TrapCounter {
 public:
  // The argument 1 puts this handler at the front of the vectored handlers. The count is global
  // and restarts here, so two of these objects must not be alive at once.
  TrapCounter() : m_handler(::AddVectoredExceptionHandler(1, count_trap)) { g_traps = 0; }
  ~TrapCounter() { ::RemoveVectoredExceptionHandler(m_handler); }
  int inq_count() const { return g_traps; }

 private:
  void* m_handler;
};
#else
// Counting and returning replaces the default action of SIGTRAP, which would end the test program.
// The C linkage matches what signal expects of a handler.
extern "C" void count_trap(int) { g_traps = g_traps + 1; }

// Turns the debugger trap into a counter for the life of the object.
class TrapCounter {
 public:
  // Keeps the handler that was in place, for the destructor to put back. The count is global and
  // starts again at 0, so a second object alive at the same time would reset the first.
  TrapCounter() : m_previous(std::signal(SIGTRAP, count_trap)) { g_traps = 0; }
  ~TrapCounter() { std::signal(SIGTRAP, m_previous); }
  int inq_count() const { return g_traps; }

 private:
  void (*m_previous)(int);
};
#endif

// Removal happens in TearDown because m_reports is a member: it is destroyed with the fixture, and
// the global output must not refer to it by then.
struct ZProgramErrorOutputTest : ::testing::Test {
  void SetUp() override { set_program_error_output(&m_reports); }
  void TearDown() override { set_program_error_output(nullptr); }
  ZRecordedReports m_reports;
};

// Answers true without composing anything, to see which member a free function calls.
class ZNamingOutput : public ZProgramErrorOutput {
 public:
  // The three report members return true, the opposite of what the recorder answers in the other
  // tests unless told otherwise, so a passed-on answer can be recognised.
  bool report_assertion_failure(const ZUString&, const char*, int) override {
    m_last = "assertion";
    return true;
  }
  bool report_warning(const ZUString&, const char*, int) override {
    m_last = "warning";
    return true;
  }
  bool report_error(const ZUString&, const char*, int) override {
    m_last = "error";
    return true;
  }
  void output_text(const ZUString& text) override { m_last = "output " + ZRecordedReports::to_ascii(text); }
  // Name of the member called last; each call overwrites it.
  std::string m_last;
};

}  // namespace

TEST_F(ZProgramErrorOutputTest, DefaultOutputAndEmptyConstantExistDuringStaticInit) {
  EXPECT_TRUE(k_static_init_probe.m_empty_ready);
  EXPECT_EQ(k_static_init_probe.m_reports, 1);
}

TEST_F(ZProgramErrorOutputTest, ReportsComposeTheExactTexts) {
  struct Case {
    const char* label;
    // The three free functions share this signature, so one table can drive them all.
    bool (*report)(const ZUString&, const char*, int);
    const char16_t* text;
    const char* file;
    int line;
    std::u16string expected;
  };
  const std::u16string head(k_head);
  // The kinds treat an empty message differently. An assertion keeps its separator and gives "'W',
  // ).", a warning leaves out the blank line and message, and an error drops the comma as well. A
  // warning's location ends without a full stop.
  const Case k_cases[] = {
      {"assertion", program_assertion_failure, u"width >= 0", "base/ZWStream.cpp", 96,
       head + u"(Assertion failure at line 96 in 'base/ZWStream.cpp', width >= 0)."},
      {"assertion, empty condition", program_assertion_failure, u"", "W", 1,
       head + u"(Assertion failure at line 1 in 'W', )."},
      {"assertion, negative line", program_assertion_failure, u"c", "W", -12,
       head + u"(Assertion failure at line -12 in 'W', c)."},
      {"file name widened byte by byte", program_assertion_failure, u"c", "f\xE9.cpp", 3,
       head + u"(Assertion failure at line 3 in 'f\u00E9.cpp', c)."},
      {"warning, empty message", program_warning, u"", "W", 7,
       head + u"(at line 7 in 'W')"},
      {"warning with message", program_warning, u"Buffer too small", "W", 7,
       head + u"(at line 7 in 'W')\n\nBuffer too small"},
      {"error, empty message", program_error, u"", "W", 8,
       u"Warning: Internal program error.  The program may crash or become unstable, so you "
       u"are advised to quit and restart.  Press Retry or Ignore to attempt to continue.\n"
       u"(Error at line 8 in 'W')."},
      {"error with message", program_error, u"bad", "W", 8,
       u"Warning: Internal program error.  The program may crash or become unstable, so you "
       u"are advised to quit and restart.  Press Retry or Ignore to attempt to continue.\n"
       u"(Error at line 8 in 'W', bad)."},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty record, so the count must be 1 and the text is at index 0.
    m_reports.clear();
    EXPECT_FALSE(c.report(ZUString(c.text), c.file, c.line));
    // Ends the test if nothing was recorded, as the next line reads element 0.
    ASSERT_EQ(m_reports.inq_count(), 1);
    EXPECT_EQ(text_of(m_reports.m_reports[0]), c.expected);
  }
}

// A string without a block has to give the same texts as the empty literal in the table above.
TEST_F(ZProgramErrorOutputTest, EmptyFormsOfAMessageCountAlike) {
  EXPECT_FALSE(program_warning(ZUString(), "W", 7));
  EXPECT_FALSE(program_assertion_failure(ZUString(), "W", 1));
  EXPECT_FALSE(program_error(ZUString(), "W", 8));
  ASSERT_EQ(m_reports.inq_count(), 3);
  EXPECT_EQ(text_of(m_reports.m_reports[0]), std::u16string(k_head) + u"(at line 7 in 'W')");
  EXPECT_EQ(text_of(m_reports.m_reports[1]),
            std::u16string(k_head) + u"(Assertion failure at line 1 in 'W', ).");
  // The piece searched for has 5 characters, so finding it at length - 5 means that the report
  // ends with it and that no message follows.
  EXPECT_EQ(m_reports.m_reports[2].find(u"'W')."), m_reports.m_reports[2].inq_length() - 5);
}

TEST_F(ZProgramErrorOutputTest, AssertReportsItsSourceTextFileAndLineOnlyWhenFalse) {
  int evaluated = 0;
  // Counts its calls, which shows how often the macro evaluates its condition.
  auto holds = [&](bool value) {
    ++evaluated;
    return value;
  };
  ZASSERT(holds(true));
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(m_reports.inq_count(), 0);

  const int i = 5;
  const int m_n_elements = 3;
  // Holds the number of the line directly below, so the two lines must stay together.
  const int line = __LINE__ + 1;
  ZASSERT(i >= 0 && i < m_n_elements);
  ASSERT_EQ(m_reports.inq_count(), 1);
  ZUString expected(k_head);
  // The condition appears as its source text and the file as a path starting at tests/. Renaming
  // either variable above means changing this text too.
  expected << "(Assertion failure at line " << line
           << " in 'tests/ZProgramErrorOutputTest.cpp', i >= 0 && i < m_n_elements).";
  EXPECT_EQ(text_of(m_reports.m_reports[0]), text_of(expected));

  ZASSERT(holds(false));
  EXPECT_EQ(evaluated, 2);  // the condition is evaluated once
  EXPECT_TRUE(m_reports.contains(", holds(false))."));

  // Usable as one statement, also before an else.
  if (evaluated == 2)
    ZASSERT(true);
  else
    ZASSERT(false);
  // The true branch is taken and holds, so the count stays at the two failures before it. The
  // macro must also form a single statement, or the else would not compile.
  EXPECT_EQ(m_reports.inq_count(), 2);
}

TEST_F(ZProgramErrorOutputTest, WarningTakesAnythingThatMakesAWideString) {
  // Refers to the first warning below, the only one whose line number is compared; nothing may be
  // put between them.
  const int line = __LINE__ + 1;
  ZWARNING("Buffer too small");
  ZWARNING(u"wide");
  // The whole streamed expression is one macro argument, and its text has to arrive complete, with
  // the accented letter intact.
  ZWARNING(ZUString() << "Illegal keyname: '" << ZUString(u"k\u00E9y") << "'.");
  ZWARNING(ZUString());
  ASSERT_EQ(m_reports.inq_count(), 4);
  ZUString where;
  where << "(at line " << line << " in 'tests/ZProgramErrorOutputTest.cpp')";
  EXPECT_EQ(text_of(m_reports.m_reports[0]),
            std::u16string(k_head) + text_of(where) + u"\n\nBuffer too small");
  // The message comes after the heading and location, so its position must be greater than 0.
  EXPECT_TRUE(m_reports.m_reports[1].find(u"\n\nwide") > 0);
  EXPECT_TRUE(m_reports.m_reports[2].find(u"\n\nIllegal keyname: 'k\u00E9y'.") > 0);
  std::u16string last = text_of(m_reports.m_reports[3]);
  // An empty message ends the report right after the location, without the blank line that would
  // introduce a message.
  EXPECT_EQ(last.substr(last.size() - 2), u"')");
  EXPECT_EQ(last.find(u"\n\n"), std::u16string::npos);
}

TEST_F(ZProgramErrorOutputTest, FreeFunctionsCallTheCurrentOutput) {
  ZNamingOutput naming;
  // Has to precede the table below, whose entries call the free functions while it is being built.
  set_program_error_output(&naming);
  struct Case {
    const char* label;
    bool answer;
    const char* expected;
  };
  const Case k_cases[] = {
      {"assertion", program_assertion_failure(ZUString(u"c"), "f", 1), "assertion"},
      {"warning", program_warning(ZUString(u"m"), "f", 1), "warning"},
      {"error", program_error(ZUString(u"m"), "f", 1), "error"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(c.answer);  // the answer of the installed output, unchanged
  }
  program_error(ZUString(u"m"), "f", 1);
  EXPECT_EQ(naming.m_last, "error");
  program_output(ZUString(u"text"));
  EXPECT_EQ(naming.m_last, "output text");
  // The fixture's recorder goes back in before the local object is destroyed at the end of the
  // test.
  set_program_error_output(&m_reports);
  EXPECT_FALSE(program_warning(ZUString(u"m"), "f", 1));
  // A count of 1 covers just the warning above: none of the calls made while the other output was
  // installed reached the recorder.
  EXPECT_EQ(m_reports.inq_count(), 1);
}

TEST_F(ZProgramErrorOutputTest, DefaultOutputWritesOneUtf8LineAndAnswersFalse) {
  // A null pointer selects the default output, replacing the recorder that SetUp installed.
  set_program_error_output(nullptr);
  struct Case {
    const char* label;
    bool (*report)(const ZUString&, const char*, int);
    ZUString text;
    const char* file;
    int line;
    const char* expected;
  };
  // The default output adds a line feed after the report. In the last case the file name byte E9
  // is first widened to U+00E9 and then written as C3 A9, while the unpaired surrogate turns into
  // EF BF BD.
  const Case k_cases[] = {
      {"assertion", program_assertion_failure, ZUString(u"width >= 0"), "W", 96,
       "Warning: Internal program error.  Press Retry or Ignore to continue.\n"
       "(Assertion failure at line 96 in 'W', width >= 0).\n"},
      {"warning with message", program_warning, ZUString(u"PackedInt out of range"), "W", 5,
       "Warning: Internal program error.  Press Retry or Ignore to continue.\n"
       "(at line 5 in 'W')\n\nPackedInt out of range\n"},
      {"error", program_error, ZUString(), "W", 6,
       "Warning: Internal program error.  The program may crash or become unstable, so you "
       "are advised to quit and restart.  Press Retry or Ignore to attempt to continue.\n"
       "(Error at line 6 in 'W').\n"},
      {"non-ASCII as UTF-8", program_warning, ZUString(u"\u00C4 \U0001F600 \xD800x"), "\xE9",
       1,
       "Warning: Internal program error.  Press Retry or Ignore to continue.\n"
       "(at line 1 in '\xC3\xA9')\n\n\xC3\x84 \xF0\x9F\x98\x80 \xEF\xBF\xBDx\n"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    testing::internal::CaptureStdout();
    bool answer = c.report(c.text, c.file, c.line);
    // Ends the capture before anything is checked, so that failure messages go to the real stdout
    // and not into the captured text.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(answer);
    EXPECT_EQ(out, c.expected);
  }
}

TEST_F(ZProgramErrorOutputTest, DefaultOutputWritesALongReportWhole) {
  set_program_error_output(nullptr);
  // Long enough to expose a writer that cuts the text at a fixed buffer size or splits a 3-byte
  // character between two pieces.
  ZUString message(3000, u'\u20AC');  // 9000 bytes of UTF-8
  testing::internal::CaptureStdout();
  EXPECT_FALSE(program_warning(message, "W", 2));
  std::string out = testing::internal::GetCapturedStdout();
  std::string expected =
      "Warning: Internal program error.  Press Retry or Ignore to continue.\n"
      "(at line 2 in 'W')\n\n";
  for (int i = 0; i < 3000; ++i) expected += "\xE2\x82\xAC";
  expected += "\n";
  EXPECT_EQ(out, expected);
}

TEST_F(ZProgramErrorOutputTest, DefaultFreeTextHasNoLineBreakAdded) {
  set_program_error_output(nullptr);
  struct Case {
    const char* label;
    ZUString text;
    const char* expected;
  };
  // Free text is written as it is, unlike a report, which gets a line feed at its end. Both empty
  // forms must print nothing at all.
  const Case k_cases[] = {
      {"plain", ZUString(u"abc"), "abc"},
      {"line break kept", ZUString(u"a\nb\n"), "a\nb\n"},
      {"UTF-8", ZUString(u"\u00C4"), "\xC3\x84"},
      {"empty block", ZUString(u""), ""},
      {"no block", ZUString(), ""},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    testing::internal::CaptureStdout();
    program_output(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
  }
}

TEST_F(ZProgramErrorOutputTest, BreakRequestRaisesTheTrapAndTheDefaultNever) {
  // Must exist before the first failing check, since an uncaught trap would end the test program.
  TrapCounter traps;
  // Makes the recorder ask for a break on each report from here on.
  m_reports.m_answer = true;
  // The count is never negative, so this condition is a dependable failure; it reports once and
  // raises one trap.
  ZASSERT(traps.inq_count() < 0);
  EXPECT_EQ(traps.inq_count(), 1);
  ZWARNING("asks for a break");
  EXPECT_EQ(traps.inq_count(), 2);
  ZASSERT(traps.inq_count() == 2);  // holds: no report, no trap
  EXPECT_EQ(traps.inq_count(), 2);

  // The same two kinds of report are still recorded but raise no trap. The trap count stays at 2
  // while the reports go from 2 to 4.
  m_reports.m_answer = false;
  ZASSERT(traps.inq_count() < 0);
  ZWARNING("no break");
  EXPECT_EQ(traps.inq_count(), 2);
  EXPECT_EQ(m_reports.inq_count(), 4);

  // From here the default output is in charge: it prints the report and answers false, so the trap
  // count must not move.
  set_program_error_output(nullptr);
  testing::internal::CaptureStdout();
  ZASSERT(traps.inq_count() < 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(traps.inq_count(), 2);
  EXPECT_NE(out.find(", traps.inq_count() < 0).\n"), std::string::npos) << out;
  EXPECT_EQ(m_reports.inq_count(), 4);  // the uninstalled output hears nothing more
}

TEST_F(ZProgramErrorOutputTest, SubclassOverridingShowReportOnlyGetsTheStandardTexts) {
  // ZRecordedReports overrides show_report and output_text only; the report members
  // of the base compose the texts and reach it through virtual dispatch.
  ZProgramErrorOutput& output = m_reports;
  // Calls the member through a base reference instead of a free function, so the text checked is
  // what the base class composed and handed to the override.
  EXPECT_FALSE(output.report_warning(ZUString(u"m"), "W", 3));
  ASSERT_EQ(m_reports.inq_count(), 1);
  EXPECT_EQ(text_of(m_reports.m_reports[0]), std::u16string(k_head) + u"(at line 3 in 'W')\n\nm");
  m_reports.m_answer = true;
  // The recorder's true has to travel back through the base member unchanged, as this answer is
  // what requests the break.
  EXPECT_TRUE(output.report_error(ZUString(), "W", 4));  // its answer is passed on
}
