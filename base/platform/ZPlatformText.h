#pragma once
// Text services of the operating system and the C library: character classification
// and case mapping in the current locale, standard output and the debugger trap. No
// system header may be included here.

namespace zplatform {

/// iswspace / towupper / towlower of one code unit in the current locale. A mapping that
/// would leave the 16-bit range leaves the unit as it is.
[[nodiscard]] bool is_wspace(char16_t c);
[[nodiscard]] char16_t to_wupper(char16_t c);
[[nodiscard]] char16_t to_wlower(char16_t c);

/// Case-insensitive three-way comparison unit by unit after to_wlower (the manner of
/// _wcsicmp): negative, 0 or positive. A null text counts as empty.
[[nodiscard]] int wcompare_no_case(const char16_t* a, const char16_t* b);

/// isspace / toupper / tolower of one byte, taken as unsigned, in the current locale.
[[nodiscard]] bool is_space(char c);
[[nodiscard]] char to_upper(char c);
[[nodiscard]] char to_lower(char c);

/// Case-insensitive three-way comparison byte by byte (unsigned) after to_lower (the
/// manner of _stricmp): negative, 0 or positive. A null text counts as empty.
[[nodiscard]] int compare_no_case(const char* a, const char* b);

/// Writes n bytes to the standard output and flushes it, so that the bytes keep their
/// order with the host's own stdio output. Failures are ignored; n < 1 writes nothing.
/// On Windows the bytes go out unchanged too (binary mode for this write only): a "\n"
/// stays a "\n", and UTF-8 stays UTF-8 whatever the console's code page.
void write_stdout(const char* bytes, int n);

/// Raises a debugger breakpoint trap (SIGTRAP; DebugBreak on Windows). Without a debugger
/// attached the process ends: only a host output that asks for a break gets here.
void debug_break();

}  // namespace zplatform
