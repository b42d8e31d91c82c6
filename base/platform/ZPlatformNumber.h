#pragma once
// The C library's number scans, which follow the current locale. No system header may
// be included here.

namespace zplatform {

/// sscanf(text, "%lf", &value) in the current locale: true when it converted one value,
/// which is then stored; otherwise value is left alone. A null text gives false.
bool scan_double(const char* text, double& value);

/// Reads up to five integers from text with a scanf format of "%d" conversions only; the
/// count read (0 also when the text is empty). Values not read are left as they were.
int scan_ints(const char* text, const char* format, int* a, int* b, int* c, int* d, int* e);

}  // namespace zplatform
