/*
 * Composes the reports of failed internal checks and sends them to the current output. A check
 * calls one of the free functions, which forwards to the installed object; the report member there
 * builds the text and hands it to show_report, whose answer travels back to tell the check whether
 * to break into the debugger. The shared state is the pointer to the current output, read and
 * replaced without a lock.
 */
#include "ZProgramErrorOutput.h"

#include "ZUtf.h"
#include "platform/ZPlatformText.h"

#include <memory>

namespace {

// Both are constant-initialised (constexpr constructor, trivial destructor), so a
// check made by any static initialiser of the library already finds them, and nothing
// destroys the default output at unload.
ZProgramErrorOutput s_default_output;
// Not null at any time: set_program_error_output turns a null into the default output, so the
// forwarding functions call through it without a test.
ZProgramErrorOutput* s_current_output = &s_default_output;

// The text as UTF-8, followed by a line feed when asked. Small reports, the usual
// case, need no heap block.
void write_utf8(const ZUString& text, bool line_feed) {
  const char16_t* units = text;
  int size = units == nullptr ? 1 : zutf::utf16_to_utf8(units, nullptr, 0);
  if (size < 1) size = 1;  // a text that cannot be converted still ends its line
  char small[512];
  std::unique_ptr<char[]> large;
  char* buffer = small;
  // The extra byte leaves room for the line feed. A size of 511 still fits the 512 bytes on the
  // stack; 512 goes to the heap.
  if (size + 1 > static_cast<int>(sizeof small)) {
    large.reset(new char[static_cast<size_t>(size) + 1]);
    buffer = large.get();
  }
  int n = 0;
  // The size includes the closing zero, which is not written. For "hi" it is 3, so n becomes 2,
  // the line feed overwrites the zero and 3 bytes go out. With null units n stays 0 and the line
  // feed goes out alone.
  if (units != nullptr && zutf::utf16_to_utf8(units, buffer, size) > 0) n = size - 1;
  if (line_feed) buffer[n++] = '\n';
  zplatform::write_stdout(buffer, n);
}

}  // namespace

bool ZProgramErrorOutput::report_assertion_failure(const ZUString& condition,
                                                   const char* file, int line) {
  ZUString report;
  report << "Warning: Internal program error.  Press Retry or Ignore to continue.\n"
         << "(Assertion failure at line " << line << " in '" << file << "'"
         << ", " << condition << ").";
  return show_report(report);
}

bool ZProgramErrorOutput::report_warning(const ZUString& message, const char* file,
                                         int line) {
  ZUString report;
  report << "Warning: Internal program error.  Press Retry or Ignore to continue.\n"
         << "(at line " << line << " in '" << file << "')";
  if (message.inq_length() > 0) report << "\n\n" << message;
  return show_report(report);
}

bool ZProgramErrorOutput::report_error(const ZUString& message, const char* file,
                                       int line) {
  ZUString report;
  report << "Warning: Internal program error.  "
         << "The program may crash or become unstable, so you are advised to quit and "
            "restart.  "
         << "Press Retry or Ignore to attempt to continue.\n"
         << "(Error at line " << line << " in '" << file << "'";
  if (message.inq_length() > 0) report << ", " << message;
  report << ").";
  return show_report(report);
}

bool ZProgramErrorOutput::show_report(const ZUString& report) {
  write_utf8(report, true);
  // False makes the check carry on without a breakpoint.
  return false;
}

void ZProgramErrorOutput::output_text(const ZUString& text) {
  if (text.inq_length() > 0) write_utf8(text, false);
}

void set_program_error_output(ZProgramErrorOutput* output) {
  s_current_output = output != nullptr ? output : &s_default_output;
}

bool program_assertion_failure(const ZUString& condition, const char* file, int line) {
  return s_current_output->report_assertion_failure(condition, file, line);
}

bool program_warning(const ZUString& message, const char* file, int line) {
  return s_current_output->report_warning(message, file, line);
}

bool program_error(const ZUString& message, const char* file, int line) {
  return s_current_output->report_error(message, file, line);
}

void program_output(const ZUString& text) { s_current_output->output_text(text); }

void program_debug_break() { zplatform::debug_break(); }
