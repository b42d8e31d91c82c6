// edsdk.dll through its six operations on Windows (under Wine in a cross build): the
// photo converted as LibRaw's own dcraw_emu.exe of the same build develops it, the
// Windows meanings of 34, failed saves, handles and a helper that is missing or dies.
// The POSIX suites beside this one look at the same behaviours with POSIX means.

#include "EDSDK.h"
#include "EdsErrors.h"
#include "ZTestPhoto.h"
#include "ZTiffProfile.h"
#include "tiffio.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>
#include <tlhelp32.h>

namespace {

namespace fs = std::filesystem;

// ---- Names ------------------------------------------------------------------------

std::string utf8(const std::wstring& text) {
  if (text.empty()) return "";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                      nullptr, nullptr);
  return out;
}

// The name a Windows program sees for a file of the machine Wine runs on (Wine's own
// mapping); the name as it is elsewhere. EDSDK_TESTS_PHOTO replaces the photo's.
fs::path host_file(const char* unix_name) {
  using ToDos = LPWSTR(CDECL*)(LPCSTR);
  const auto to_dos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (to_dos) {
    if (LPWSTR dos = to_dos(unix_name)) {
      fs::path mapped(dos);
      HeapFree(GetProcessHeap(), 0, dos);
      return mapped;
    }
  }
  return fs::u8path(unix_name);
}

fs::path photo() {
  const char* chosen = std::getenv("EDSDK_TESTS_PHOTO");
  return host_file(chosen && *chosen ? chosen : ztest::k_photo);
}

// The SDK takes UTF-8 with "\" separators, as the converter hands names over.
std::string sdk_name(const fs::path& path) { return utf8(path.wstring()); }

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path.string();
}

std::vector<std::wstring> entries_of(const fs::path& folder) {
  std::vector<std::wstring> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().wstring());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- The six operations -------------------------------------------------------------

// Releases what it holds at the end of the scope.
struct Ref {
  EdsBaseRef m_ref = nullptr;
  ~Ref() {
    if (m_ref) {
      EXPECT_EQ(EdsRelease(m_ref), EDS_ERR_OK);
    }
  }
};

// One conversion as the converter makes it: the first failure's code, or EDS_ERR_OK.
EdsError convert(const fs::path& raw, const fs::path& tiff) {
  Ref in, image, out;
  EdsError err = EdsCreateFileStream(sdk_name(raw).c_str(), kEdsFileCreateDisposition_OpenExisting,
                                     kEdsAccess_ReadWrite, &in.m_ref);
  if (err == EDS_ERR_OK) err = EdsCreateImageRef(in.m_ref, &image.m_ref);
  if (err == EDS_ERR_OK)
    err = EdsCreateFileStream(sdk_name(tiff).c_str(), kEdsFileCreateDisposition_CreateAlways,
                              kEdsAccess_Write, &out.m_ref);
  if (err == EDS_ERR_OK)
    err = EdsSaveImage(image.m_ref, kEdsTargetImageType_TIFF16, EdsSaveImageSetting{},
                       out.m_ref);
  return err;
}

// ---- Pictures ---------------------------------------------------------------------

struct Picture {
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  std::vector<uint16_t> m_samples;   // RGB, row after row
};

// The RGB samples of a 16-bit TIFF; an empty picture, with a failure, for anything else.
Picture read_tiff(const fs::path& path) {
  Picture picture;
  TIFF* tiff = TIFFOpenW(path.wstring().c_str(), "r");
  EXPECT_NE(tiff, nullptr) << path.string();
  if (!tiff) return picture;
  uint16_t samples = 0;
  uint16_t bits = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &picture.m_width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &picture.m_height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  EXPECT_EQ(samples, 3);
  EXPECT_EQ(bits, 16);
  if (samples == 3 && bits == 16) {
    const size_t row = size_t{picture.m_width} * 3;
    picture.m_samples.resize(row * picture.m_height);
    for (uint32_t y = 0; y < picture.m_height; ++y) {
      if (TIFFReadScanline(tiff, picture.m_samples.data() + y * row, y) != 1) {
        ADD_FAILURE() << "cannot read row " << y << " of " << path.string();
        break;
      }
    }
  }
  TIFFClose(tiff);
  return picture;
}

// Runs command (a program and its arguments, quoted as needed) to its end; its exit
// status, or -1 when it could not be started.
long run(const std::wstring& program, std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info))
    return -1;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(info.hProcess, &status);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<long>(status);
}

// Ends every develop helper that this process started; how many there were.
int kill_helpers() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  int killed = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != GetCurrentProcessId() ||
        _wcsicmp(entry.szExeFile, L"edsdk-develop.exe") != 0)
      continue;
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
      if (TerminateProcess(process, 9)) ++killed;
      WaitForSingleObject(process, INFINITE);
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  return killed;
}

// The develop helper of this process that is running; 0 for none.
DWORD running_helper() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  DWORD found = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != GetCurrentProcessId() ||
        _wcsicmp(entry.szExeFile, L"edsdk-develop.exe") != 0)
      continue;
    if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
      if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) found = entry.th32ProcessID;
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  return found;
}

// Suspends every thread of the process: it then answers nothing, as one that spins or
// hangs would not. How many threads were suspended.
int suspend_threads(DWORD process) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  int suspended = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process) continue;
    if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
      if (SuspendThread(thread) != static_cast<DWORD>(-1)) ++suspended;
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
  return suspended;
}

// True once the process has ended (or is not there at all).
bool ended(DWORD id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (!process) return true;
  const bool done = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return done;
}

// ---- The fixture ------------------------------------------------------------------

// A scratch folder whose name has a space and letters beyond ASCII, with a copy of the
// photo in it; the SDK is initialised for each test.
class EdsWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    m_folder = fs::path(temp) / (L"edsdk Fotos \u00e4\u00df\u00f8 " + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    m_raw = m_folder / L"B\u00e4r IMG_5952.CR2";
    std::error_code ec;
    fs::copy_file(photo(), m_raw, ec);
    ASSERT_FALSE(ec) << "cannot copy " << photo().string() << ": " << ec.message() << "; "
                     << ztest::k_setup_hint;
    ASSERT_EQ(EdsInitializeSDK(), EDS_ERR_OK);
  }
  void TearDown() override {
    EXPECT_EQ(EdsTerminateSDK(), EDS_ERR_OK);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_folder))
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ec;
    fs::remove_all(m_folder, ec);
  }

  fs::path m_folder;
  fs::path m_raw;
};

TEST_F(EdsWindowsTest, ConvertsThePhotoToTheSamplesOfDcrawEmu) {
  const fs::path tiff = m_folder / L"B\u00e4r IMG_5952.tif";
  ASSERT_EQ(convert(m_raw, tiff), EDS_ERR_OK);
  // Nothing but the raw file and its TIFF: the sibling went into the TIFF's place.
  EXPECT_EQ(entries_of(m_folder), (std::vector<std::wstring>{m_raw.filename().wstring(),
                                                              tiff.filename().wstring()}));

  // dcraw_emu.exe takes its file name in the ANSI code page: a folder of ASCII names.
  const fs::path reference_folder = m_folder.parent_path() /
                                    (L"edsdk-reference-" + std::to_wstring(GetCurrentProcessId()));
  fs::remove_all(reference_folder);
  fs::create_directories(reference_folder);
  const fs::path reference_raw = reference_folder / L"IMG_5952.CR2";
  fs::copy_file(m_raw, reference_raw);
  const fs::path dcraw_emu = host_file(EDSDK_TESTS_DCRAW_EMU);
  ASSERT_EQ(run(dcraw_emu.wstring(), L"dcraw_emu.exe -T -6 -w \"" + reference_raw.wstring() + L"\""),
            0);
  const Picture reference = read_tiff(reference_folder / L"IMG_5952.CR2.tiff");
  fs::remove_all(reference_folder);

  const Picture converted = read_tiff(tiff);
  ASSERT_EQ(converted.m_width, ztest::k_photo_width);
  ASSERT_EQ(converted.m_height, ztest::k_photo_height);
  ASSERT_EQ(converted.m_width, reference.m_width);
  ASSERT_EQ(converted.m_height, reference.m_height);
  ASSERT_EQ(converted.m_samples.size(), reference.m_samples.size());
  size_t differing = 0;
  for (size_t i = 0; i < converted.m_samples.size(); ++i)
    differing += converted.m_samples[i] != reference.m_samples[i];
  // The develop takes its cube roots as glibc's powf gives them, dcraw_emu.exe from
  // Windows' powf, which rounds a few of them otherwise: a handful of interpolation
  // choices differ (tests/windows/convert_under_wine.sh holds the picture against
  // Linux's dcraw_emu, exactly).
  EXPECT_LE(differing, converted.m_samples.size() / 100000)
      << "of " << converted.m_samples.size() << " samples";
}

// The TIFF says what its samples are as on Linux: the profile's bytes are those the
// POSIX suites hold their TIFFs against (LittleCMS names no platform in them here
// either), and EXIF calls the colour space uncalibrated.
TEST_F(EdsWindowsTest, ThePhotosProfileAndColourSpaceAreThoseOfEveryPlatform) {
  const fs::path path = m_folder / L"profile.tif";
  ASSERT_EQ(convert(m_raw, path), EDS_ERR_OK);
  TIFF* tiff = TIFFOpenW(path.wstring().c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  uint32_t size = 0;
  const void* data = nullptr;
  std::string profile;
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &data) == 1 && data)
    profile.assign(static_cast<const char*>(data), size);
  uint64_t exif = 0;
  uint16_t colour_space = 0;
  const bool has_exif = TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exif) == 1 &&
                        TIFFReadEXIFDirectory(tiff, exif) == 1 &&
                        TIFFGetField(tiff, EXIFTAG_COLORSPACE, &colour_space) == 1;
  TIFFClose(tiff);
  ASSERT_GE(profile.size(), ztest::k_profile_platform_at + 4);
  EXPECT_EQ(profile.substr(ztest::k_profile_platform_at, 4), std::string(4, '\0'));
  EXPECT_EQ(profile.size(), ztest::k_profile_size);
  EXPECT_EQ(ztest::fnv1a(profile), ztest::k_profile_hash);
  EXPECT_TRUE(has_exif);
  EXPECT_EQ(colour_space, 0xFFFF);
}

TEST_F(EdsWindowsTest, ConversionsOnSeveralThreadsAtOnceGiveOnePicture) {
  const int k_threads = 3;
  std::vector<EdsError> results(k_threads, EDS_ERR_INTERNAL_ERROR);
  std::vector<std::thread> threads;
  for (int i = 0; i < k_threads; ++i)
    threads.emplace_back([&, i] {
      results[i] = convert(m_raw, m_folder / (L"out " + std::to_wstring(i) + L".tif"));
    });
  for (std::thread& thread : threads) thread.join();
  const std::string first = read_bytes(m_folder / L"out 0.tif");
  for (int i = 0; i < k_threads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i], EDS_ERR_OK);
    EXPECT_EQ(read_bytes(m_folder / (L"out " + std::to_wstring(i) + L".tif")), first);
  }
  EXPECT_EQ(entries_of(m_folder).size(), size_t{k_threads + 1});
}

// The converter answers 34 by converting a copy in GetTempPathW: every way a raw file
// cannot be opened for writing, the read-only attribute included, must answer it.
TEST_F(EdsWindowsTest, RawFilesThatCannotBeOpenedAnswer34) {
  const fs::path read_only = m_folder / L"read-only \u00e9.CR2";
  fs::copy_file(m_raw, read_only);
  ASSERT_TRUE(SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  struct Case {
    const char* m_label;
    std::string m_name;
    EdsAccess m_access;
  };
  const Case k_cases[] = {
      {"read-only attribute, read and write", sdk_name(read_only), kEdsAccess_ReadWrite},
      {"read-only attribute, write", sdk_name(read_only), kEdsAccess_Write},
      {"missing", sdk_name(m_folder / L"missing.CR2"), kEdsAccess_ReadWrite},
      {"a folder", sdk_name(m_folder), kEdsAccess_ReadWrite},
      {"a device", "NUL", kEdsAccess_ReadWrite},
      {"not UTF-8", sdk_name(m_folder) + "\\\xff\xfe.CR2", kEdsAccess_ReadWrite},
      {"an encoded surrogate", sdk_name(m_folder) + "\\\xed\xa0\x80.CR2", kEdsAccess_ReadWrite},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.m_label);
    EdsStreamRef stream = reinterpret_cast<EdsStreamRef>(&stream);
    EXPECT_EQ(EdsCreateFileStream(c.m_name.c_str(), kEdsFileCreateDisposition_OpenExisting,
                                  c.m_access, &stream),
              EDS_ERR_FILE_OPEN_ERROR);
    EXPECT_EQ(stream, nullptr);
  }
  // The same file without the attribute opens: it was the attribute that answered.
  ASSERT_TRUE(SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_NORMAL));
  Ref stream;
  EXPECT_EQ(EdsCreateFileStream(sdk_name(read_only).c_str(), kEdsFileCreateDisposition_OpenExisting,
                                kEdsAccess_ReadWrite, &stream.m_ref),
            EDS_ERR_OK);
}

// The converter removes its temporary copy while the SDK's stream on it is open; the
// stream keeps reading the file it opened.
TEST_F(EdsWindowsTest, AnOpenRawFileCanBeRemovedAndStillDecodes) {
  Ref in, image;
  ASSERT_EQ(EdsCreateFileStream(sdk_name(m_raw).c_str(), kEdsFileCreateDisposition_OpenExisting,
                                kEdsAccess_ReadWrite, &in.m_ref),
            EDS_ERR_OK);
  ASSERT_TRUE(DeleteFileW(m_raw.c_str())) << GetLastError();
  EXPECT_EQ(EdsCreateImageRef(in.m_ref, &image.m_ref), EDS_ERR_OK);
}

TEST_F(EdsWindowsTest, AFailedSaveKeepsTheOldTiffAndLeavesNoSibling) {
  const fs::path tiff = m_folder / L"kept.tif";
  const std::string old_picture = "the TIFF of an earlier conversion";
  write_bytes(tiff, old_picture);
  const std::vector<std::wstring> before = entries_of(m_folder);

  // A folder that is not there fails at the open, before anything is made.
  EdsStreamRef nowhere = nullptr;
  EXPECT_EQ(EdsCreateFileStream(sdk_name(m_folder / L"missing" / L"x.tif").c_str(),
                                kEdsFileCreateDisposition_CreateAlways, kEdsAccess_Write,
                                &nowhere),
            EDS_ERR_FILE_OPEN_ERROR);

  // A target with the read-only attribute is one a plain create could not replace.
  ASSERT_TRUE(SetFileAttributesW(tiff.c_str(), FILE_ATTRIBUTE_READONLY));
  EdsStreamRef refused = nullptr;
  EXPECT_EQ(EdsCreateFileStream(sdk_name(tiff).c_str(), kEdsFileCreateDisposition_CreateAlways,
                                kEdsAccess_Write, &refused),
            EDS_ERR_FILE_OPEN_ERROR);
  ASSERT_TRUE(SetFileAttributesW(tiff.c_str(), FILE_ATTRIBUTE_NORMAL));

  // The helper dies between the decode and the save.
  Ref in, image, out;
  ASSERT_EQ(EdsCreateFileStream(sdk_name(m_raw).c_str(), kEdsFileCreateDisposition_OpenExisting,
                                kEdsAccess_ReadWrite, &in.m_ref),
            EDS_ERR_OK);
  ASSERT_EQ(EdsCreateImageRef(in.m_ref, &image.m_ref), EDS_ERR_OK);
  ASSERT_EQ(EdsCreateFileStream(sdk_name(tiff).c_str(), kEdsFileCreateDisposition_CreateAlways,
                                kEdsAccess_Write, &out.m_ref),
            EDS_ERR_OK);
  ASSERT_EQ(kill_helpers(), 1);
  EXPECT_EQ(EdsSaveImage(image.m_ref, kEdsTargetImageType_TIFF16, EdsSaveImageSetting{}, out.m_ref),
            EDS_ERR_INTERNAL_ERROR);
  EXPECT_EQ(read_bytes(tiff), old_picture);
  EXPECT_EQ(entries_of(m_folder), before);

  // The image stays an error, and a stream released unsaved leaves nothing either.
  Ref again;
  ASSERT_EQ(EdsCreateFileStream(sdk_name(tiff).c_str(), kEdsFileCreateDisposition_CreateAlways,
                                kEdsAccess_Write, &again.m_ref),
            EDS_ERR_OK);
  EXPECT_EQ(EdsSaveImage(image.m_ref, kEdsTargetImageType_TIFF16, EdsSaveImageSetting{},
                         again.m_ref),
            EDS_ERR_INTERNAL_ERROR);
  EXPECT_EQ(read_bytes(tiff), old_picture);
  EXPECT_EQ(entries_of(m_folder), before);
}

// A helper that says nothing (its threads suspended here) is ended at the deadline of
// ZRAW_HELPER_TIMEOUT, in the develop and in the save, and the call answers an error:
// nothing waits for ever, and nothing is left.
TEST_F(EdsWindowsTest, AHelperThatStopsIsEndedAtTheDeadline) {
  const fs::path tiff = m_folder / L"kept.tif";
  const std::string old_picture = "the TIFF of an earlier conversion";
  write_bytes(tiff, old_picture);
  const std::vector<std::wstring> before = entries_of(m_folder);
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZRAW_HELPER_TIMEOUT", L"2"));
  const ULONGLONG k_deadline_ms = 2000;
  const ULONGLONG k_hang_ms = 30000;   // a call still waiting then would wait for ever

  struct Case {
    const char* m_label;
    bool m_saving;
  };
  const Case k_cases[] = {
      {"stopped while developing", false},
      {"stopped while saving, after the develop answered", true},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.m_label);
    Ref in, image, out;
    if (c.m_saving) {
      ASSERT_EQ(EdsCreateFileStream(sdk_name(m_raw).c_str(),
                                    kEdsFileCreateDisposition_OpenExisting, kEdsAccess_ReadWrite,
                                    &in.m_ref),
                EDS_ERR_OK);
      ASSERT_EQ(EdsCreateImageRef(in.m_ref, &image.m_ref), EDS_ERR_OK);
      ASSERT_EQ(EdsCreateFileStream(sdk_name(tiff).c_str(), kEdsFileCreateDisposition_CreateAlways,
                                    kEdsAccess_Write, &out.m_ref),
                EDS_ERR_OK);
    }
    std::atomic<bool> done{false};
    EdsError err = EDS_ERR_OK;
    ULONGLONG took_ms = 0;
    DWORD helper = 0;
    // The develop is short: a helper that answered before it could be suspended tests
    // nothing, so the case is tried again.
    for (int attempt = 0; attempt < 20; ++attempt) {
      done = false;
      if (c.m_saving) {
        helper = running_helper();
        ASSERT_NE(helper, 0u);
        ASSERT_GT(suspend_threads(helper), 0);
      } else {
        // A fresh stream and no image for each attempt.
        for (Ref* ref : {&image, &in}) {
          if (ref->m_ref) {
            EXPECT_EQ(EdsRelease(ref->m_ref), EDS_ERR_OK);
          }
          ref->m_ref = nullptr;
        }
        ASSERT_EQ(EdsCreateFileStream(sdk_name(m_raw).c_str(),
                                      kEdsFileCreateDisposition_OpenExisting,
                                      kEdsAccess_ReadWrite, &in.m_ref),
                  EDS_ERR_OK);
      }
      std::thread call([&] {
        const ULONGLONG begun = GetTickCount64();
        err = c.m_saving ? EdsSaveImage(image.m_ref, kEdsTargetImageType_TIFF16,
                                        EdsSaveImageSetting{}, out.m_ref)
                         : EdsCreateImageRef(in.m_ref, &image.m_ref);
        took_ms = GetTickCount64() - begun;
        done = true;
      });
      if (!c.m_saving) {
        helper = 0;
        for (int i = 0; i < 10000 && !helper && !done; ++i) {
          helper = running_helper();
          if (!helper) Sleep(1);
        }
        const bool suspended = helper && suspend_threads(helper) > 0;
        Sleep(50);
        if (!suspended || done) {
          call.join();
          kill_helpers();
          continue;
        }
      }
      const ULONGLONG waiting_since = GetTickCount64();
      while (!done && GetTickCount64() - waiting_since < k_hang_ms) Sleep(10);
      if (!done) {
        ADD_FAILURE() << "the call still waited for the suspended helper after "
                      << k_hang_ms / 1000 << " s";
        kill_helpers();
      }
      call.join();
      break;
    }
    ASSERT_TRUE(done) << "the helper answered each time before it could be suspended";
    EXPECT_EQ(err, EDS_ERR_INTERNAL_ERROR);
    EXPECT_GE(took_ms, k_deadline_ms - 20) << "ended before the deadline";   // the tick's steps
    EXPECT_LT(took_ms, k_deadline_ms + 10000);
    EXPECT_TRUE(ended(helper)) << "the helper is still there";
    if (!c.m_saving) {
      EXPECT_EQ(image.m_ref, nullptr);
    }
    if (out.m_ref) {
      EXPECT_EQ(EdsRelease(out.m_ref), EDS_ERR_OK);
      out.m_ref = nullptr;
    }
    EXPECT_EQ(read_bytes(tiff), old_picture);
    EXPECT_EQ(entries_of(m_folder), before);
  }
  SetEnvironmentVariableW(L"ZRAW_HELPER_TIMEOUT", nullptr);
}

TEST_F(EdsWindowsTest, HandlesThatAreNoLiveObjectsAnswerErrors) {
  Ref stream;
  ASSERT_EQ(EdsCreateFileStream(sdk_name(m_raw).c_str(), kEdsFileCreateDisposition_OpenExisting,
                                kEdsAccess_ReadWrite, &stream.m_ref),
            EDS_ERR_OK);
  EdsStreamRef released = nullptr;
  ASSERT_EQ(EdsCreateFileStream(sdk_name(m_raw).c_str(), kEdsFileCreateDisposition_OpenExisting,
                                kEdsAccess_ReadWrite, &released),
            EDS_ERR_OK);
  ASSERT_EQ(EdsRelease(released), EDS_ERR_OK);
  uint64_t on_the_stack[4] = {};
  struct Case {
    const char* m_label;
    EdsBaseRef m_handle;
  };
  const Case k_cases[] = {
      {"null", nullptr},
      {"unmapped and misaligned", reinterpret_cast<EdsBaseRef>(uintptr_t{0x13})},
      {"unmapped", reinterpret_cast<EdsBaseRef>(uintptr_t{0x7ff000000000})},
      {"stack memory", reinterpret_cast<EdsBaseRef>(on_the_stack)},
      {"released", released},
      {"inside a live object", reinterpret_cast<EdsBaseRef>(reinterpret_cast<char*>(stream.m_ref) + 8)},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.m_label);
    EXPECT_EQ(EdsRelease(c.m_handle), EDS_ERR_INVALID_HANDLE);
    EdsImageRef image = nullptr;
    EXPECT_EQ(EdsCreateImageRef(c.m_handle, &image), EDS_ERR_INVALID_HANDLE);
  }
  // A live handle of the other kind.
  EXPECT_EQ(EdsSaveImage(stream.m_ref, kEdsTargetImageType_TIFF16, EdsSaveImageSetting{},
                         stream.m_ref),
            EDS_ERR_HANDLE_KIND_MISMATCH);
}

// A copy of edsdk.dll where no helper lies beside it answers an error code: it never
// develops in the host instead.
TEST_F(EdsWindowsTest, AMissingHelperAnswersAnError) {
  HMODULE own = GetModuleHandleW(L"edsdk.dll");
  ASSERT_NE(own, nullptr);
  wchar_t own_name[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(own, own_name, MAX_PATH), 0u);
  const fs::path alone = m_folder / L"bin" / L"edsdk-alone.dll";
  fs::create_directories(alone.parent_path());
  fs::copy_file(own_name, alone);
  HMODULE copy = LoadLibraryW(alone.c_str());
  ASSERT_NE(copy, nullptr) << GetLastError();
  using Init = EdsError (*)();
  using Open = EdsError (*)(const char*, EdsFileCreateDisposition, EdsAccess, EdsStreamRef*);
  using Decode = EdsError (*)(EdsStreamRef, EdsImageRef*);
  using Release = EdsError (*)(EdsBaseRef);
  const auto find = [&](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(copy, name));
  };
  const auto init = reinterpret_cast<Init>(find("EdsInitializeSDK"));
  const auto terminate = reinterpret_cast<Init>(find("EdsTerminateSDK"));
  const auto open = reinterpret_cast<Open>(find("EdsCreateFileStream"));
  const auto decode = reinterpret_cast<Decode>(find("EdsCreateImageRef"));
  const auto release = reinterpret_cast<Release>(find("EdsRelease"));
  ASSERT_TRUE(init && terminate && open && decode && release);
  ASSERT_EQ(init(), EDS_ERR_OK);
  EdsStreamRef stream = nullptr;
  ASSERT_EQ(open(sdk_name(m_raw).c_str(), kEdsFileCreateDisposition_OpenExisting,
                 kEdsAccess_ReadWrite, &stream),
            EDS_ERR_OK);
  EdsImageRef image = reinterpret_cast<EdsImageRef>(&image);
  EXPECT_EQ(decode(stream, &image), EDS_ERR_INTERNAL_ERROR);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(release(stream), EDS_ERR_OK);
  EXPECT_EQ(terminate(), EDS_ERR_OK);
  FreeLibrary(copy);
}

}  // namespace
