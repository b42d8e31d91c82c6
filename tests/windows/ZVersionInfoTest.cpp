// The version resource of each shipped binary, read back as Windows' file properties
// and installers read it: the fixed numbers and the strings of its one translation.

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#if !defined(ZRAW_VERSION) || !defined(ZRAW_VERSION_NUMBERS) || !defined(ZRAW_DLL) || \
    !defined(EDSDK_DLL) || !defined(EDSDK_HELPER_EXE) || !defined(ZRAWCONV_EXE)
#error "the build must define the project's version and the paths of the four binaries"
#endif

namespace fs = std::filesystem;

namespace {

// The build hands over its own names; under Wine they are the host's.
fs::path host_file(const char* unix_name) {
  using ToDos = LPWSTR(CDECL*)(LPCSTR);
  // Only Wine's kernel32.dll exports this function, so on Windows the lookup gives null and the
  // name is used as it is. The step through void* avoids a compiler's warning about casting
  // between unlike function types.
  const auto to_dos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (to_dos) {
    // The string comes from the process heap and is the caller's to free; the path has copied it
    // by then. When the mapping fails, the name is taken unchanged below.
    if (LPWSTR dos = to_dos(unix_name)) {
      fs::path mapped(dos);
      HeapFree(GetProcessHeap(), 0, dos);
      return mapped;
    }
  }
  return fs::u8path(unix_name);
}

std::string utf8(const wchar_t* text) {
  // A length of -1 makes the count include the final zero: "zraw" gives 5, and the string gets 4
  // characters. 0 means failure and 1 an empty text; both return an empty string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}

struct Binary {
  const char* m_path;
  const char* m_file_name;
  const char* m_description;
  DWORD m_file_type;
};

const Binary k_binaries[] = {
    {ZRAW_DLL, "zraw.dll", "zraw raw photo converter library", VFT_DLL},
    {EDSDK_DLL, "edsdk.dll", "zraw camera SDK stand-in", VFT_DLL},
    {EDSDK_HELPER_EXE, "edsdk-develop.exe", "zraw develop helper of the camera SDK stand-in",
     VFT_APP},
    {ZRAWCONV_EXE, "zrawconv.exe", "zraw command-line raw photo converter", VFT_APP},
};

TEST(ZVersionInfoTest, EachBinaryCarriesTheProjectsVersionAndItsOwnNames) {
  const unsigned numbers[4] = {ZRAW_VERSION_NUMBERS};
  // MAKELONG takes the low word first, so 1, 2, 3, 4 become 0x00010002 and 0x00030004, the layout
  // of the fixed block's fields.
  const DWORD ms = MAKELONG(numbers[1], numbers[0]), ls = MAKELONG(numbers[3], numbers[2]);
  for (const Binary& b : k_binaries) {
    SCOPED_TRACE(b.m_file_name);
    const fs::path path = host_file(b.m_path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    // A failed assertion ends the whole test, so the binaries after this one are then not looked
    // at.
    ASSERT_GT(size, 0u) << "no version resource in " << path.u8string();
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // VerQueryValueW returns pointers into block, here and below, so block must live as long as
    // they are used.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
    EXPECT_EQ(fixed->dwFileType, b.m_file_type);
    // Only the bits in the mask are valid. None may be set, so a binary marked as a debug or
    // prerelease build fails.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);

    // The one translation: U.S. English in UTF-16.
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // One translation is two 16-bit words, the language and the code page; a second one would make
    // this 8.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);

    // The key spells the translation in hexadecimal: 0409 for the language and 04B0 for 1200. A
    // missing string gives "(none)", which lets the check of CompanyName below ask for its
    // absence.
    auto string_value = [&](const wchar_t* name) -> std::string {
      const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
      wchar_t* value = nullptr;
      UINT chars = 0;
      if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars))
        return "(none)";
      return utf8(value);
    };
    EXPECT_EQ(string_value(L"FileVersion"), ZRAW_VERSION);
    EXPECT_EQ(string_value(L"ProductVersion"), ZRAW_VERSION);
    EXPECT_EQ(string_value(L"ProductName"), "zraw");
    EXPECT_EQ(string_value(L"FileDescription"), b.m_description);
    EXPECT_EQ(string_value(L"OriginalFilename"), b.m_file_name);
    // The position of the last dot serves as the length to copy: "edsdk-develop.exe" gives
    // "edsdk-develop".
    EXPECT_EQ(string_value(L"InternalName"),
              std::string(b.m_file_name, std::string(b.m_file_name).rfind('.')));
    EXPECT_EQ(string_value(L"LegalCopyright"), "Copyright (c) 2026 The zraw developers");
    EXPECT_EQ(string_value(L"CompanyName"), "(none)");
    // The file carries the name it was built with.
    EXPECT_EQ(path.filename().u8string(), b.m_file_name);
  }
}

}  // namespace
