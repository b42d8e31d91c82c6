#pragma once
// Internal checks and the replaceable sink of their reports.

#include "ZUString.h"

/// Where the reports of failed internal checks go. The three report members compose
/// the report text and hand it to show_report through virtual dispatch, so a subclass
/// that overrides show_report alone still gets the standard texts. An answer of true
/// asks the failed check to raise a debugger breakpoint.
///
/// The default output (an instance of this class itself) writes each report as UTF-8
/// and a line feed to the standard output and answers false; it exists before any
/// static initialiser of the library runs and is never destroyed. There is no virtual
/// destructor: the library never destroys an output.
class ZProgramErrorOutput {
 public:
  constexpr ZProgramErrorOutput() noexcept = default;

  /// "Warning: Internal program error.  Press Retry or Ignore to continue.\n(Assertion
  /// failure at line L in 'F', C)."
  virtual bool report_assertion_failure(const ZUString& condition, const char* file,
                                        int line);
  /// "... continue.\n(at line L in 'F')", then "\n\n" and the message when it is not
  /// empty. No closing full stop.
  virtual bool report_warning(const ZUString& message, const char* file, int line);
  /// The error report, for a failure after which the program may be unstable.
  virtual bool report_error(const ZUString& message, const char* file, int line);
  /// Shows a composed report. The default writes it and a line feed to the standard
  /// output and answers false, whatever the write did.
  virtual bool show_report(const ZUString& report);
  /// Writes a free text. The default writes it to the standard output unchanged, with
  /// no line feed; an empty text writes nothing.
  virtual void output_text(const ZUString& text);
};

/// Makes output the current error output; null makes the default current again. The
/// caller keeps ownership and must keep the object alive while it is installed.
/// Not synchronised: install before the library is used from more than one thread.
void set_program_error_output(ZProgramErrorOutput* output);
/// Forward to the current output and return its break request.
bool program_assertion_failure(const ZUString& condition, const char* file, int line);
bool program_warning(const ZUString& message, const char* file, int line);
bool program_error(const ZUString& message, const char* file, int line);
void program_output(const ZUString& text);
/// Raises a debugger breakpoint, as a check does when its output asks for one. Out of
/// line, so that no header a user includes needs the platform layer.
void program_debug_break();

/// The assertion check: when cond is false, reports its source text with the file and
/// line, breaks into the debugger if the output asks for it, and carries on. Never
/// compiled out, never throws: the code after it must still be safe.
#define ZASSERT(cond)                                                               \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      if (::program_assertion_failure(ZUString(#cond), __FILE__, __LINE__))         \
        ::program_debug_break();                                                    \
    }                                                                               \
  } while (false)

/// The warning check, for a place reached only when something went wrong. msg is
/// anything that converts to ZUString (a narrow literal does) and may be empty.
#define ZWARNING(msg)                                                               \
  do {                                                                              \
    if (::program_warning(ZUString(msg), __FILE__, __LINE__))                       \
      ::program_debug_break();                                                      \
  } while (false)
