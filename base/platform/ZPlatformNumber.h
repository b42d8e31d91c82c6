#pragma once
// The C library's number scan, which follows the current locale. No system header may
// be included here.

namespace zplatform {

/// sscanf(text, "%lf", &value) in the current locale: true when it converted one value,
/// which is then stored; otherwise value is left alone. A null text gives false.
bool scan_double(const char* text, double& value);

}  // namespace zplatform
