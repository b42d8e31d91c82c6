// A zraw.dll for zrawconv.exe's Windows suite. It answers by the raw file's name:
// "missing" 10, "bad" 11 and "oom" throws std::bad_alloc;
// anything else is "converted" by copying the raw file's bytes to the output unchanged,
// so that a test can compare what reaches standard output byte for byte. Each call
// appends "RAW|OUT\n" (both paths in UTF-8, as the library received them) to the file
// that ZRAW_FAKE_LOG names, so that a test sees every name arrive unit for unit.
#include "ZFileLocation.h"
#include "ZRaw.h"
#include "ZUtf.h"

#include <windows.h>

#include <cstdio>
#include <new>
#include <string>

namespace {
std::string utf8(const char16_t* text) {
  const int n = zutf::utf16_to_utf8(text, nullptr, 0);
  std::string s(size_t(n > 0 ? n : 1), '\0');
  if (n > 0) zutf::utf16_to_utf8(text, &s[0], n);
  s.resize(n > 0 ? size_t(n - 1) : 0);
  return s;
}
}  // namespace

extern "C" ZRAW_EXPORT int convert_raw_to_tiff(const ZFileLocation& raw, const ZFileLocation& out) {
  const ZUString raw_path = raw.inq_path(), out_path = out.inq_path();
  const std::string in8 = utf8(raw_path), out8 = utf8(out_path);
  if (const wchar_t* log = _wgetenv(L"ZRAW_FAKE_LOG")) {
    if (FILE* f = _wfopen(log, L"ab")) {
      std::fprintf(f, "%s|%s\n", in8.c_str(), out8.c_str());
      std::fclose(f);
    }
  }
  const std::string name = utf8(raw.m_name);
  if (name.find("missing") != std::string::npos) return zrawerr_raw_missing;
  if (name.find("bad") != std::string::npos) return zrawerr_not_converted;
  if (name.find("oom") != std::string::npos) throw std::bad_alloc();
  FILE* in = _wfopen(reinterpret_cast<const wchar_t*>(static_cast<const char16_t*>(raw_path)), L"rb");
  if (!in) return zrawerr_raw_missing;
  FILE* o = _wfopen(reinterpret_cast<const wchar_t*>(static_cast<const char16_t*>(out_path)), L"wb");
  if (!o) { std::fclose(in); return zrawerr_not_converted; }
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) std::fwrite(buffer, 1, n, o);
  std::fclose(in);
  std::fclose(o);
  return zrawerr_ok;
}
