// zrawconv's system calls on Windows: the wide calls throughout, every name converted
// between UTF-8 and UTF-16 by the project's own codec, so that what the user typed
// reaches the library unit for unit, whatever the console's code page.

#include "ZUtf.h"
#include "ZrawconvSystem.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::string to_utf8(const wchar_t* text) {
  const auto* units = reinterpret_cast<const char16_t*>(text);
  const int size = zutf::utf16_to_utf8(units, nullptr, 0);
  if (size <= 1) return std::string();
  std::string utf8(size_t(size), '\0');
  zutf::utf16_to_utf8(units, &utf8[0], size);
  utf8.resize(size_t(size - 1));
  return utf8;
}

std::wstring to_wide(const std::string& text) {
  const int units = zutf::utf8_to_utf16(text.c_str(), nullptr, 0);
  if (units <= 1) return std::wstring();
  std::u16string wide(size_t(units), u'\0');
  zutf::utf8_to_utf16(text.c_str(), &wide[0], units);
  wide.resize(size_t(units - 1));
  return std::wstring(wide.begin(), wide.end());
}

// The system's text for an error code, in UTF-8, without its final line end.
std::string system_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string said = n && text ? to_utf8(text) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) said.pop_back();
  return said;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_drive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// The end of "\\server\share" in a UNC path, or npos.
size_t share_end(const std::string& path) {
  if (path.size() < 3 || !is_separator(path[0]) || !is_separator(path[1])) return std::string::npos;
  const size_t server = path.find_first_of("/\\", 2);
  if (server == std::string::npos) return std::string::npos;
  const size_t share = path.find_first_of("/\\", server + 1);
  return share == std::string::npos ? path.size() : share;
}

// Nothing is left open: a handle for asking questions of a file or folder.
HANDLE open_for_query(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A console, not merely a character device: the NUL device is one too, and output sent
// there is no terminal to refuse or to draw a progress line on.
bool is_console(int fd) {
  if (!_isatty(fd)) return false;
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

}  // namespace

// The arguments as UTF-16, so that a name in no code page of the console arrives intact.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(to_utf8(argv[i]));
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(&arg[0]);
  pointers.push_back(nullptr);
  return zrawconv_system::program_main(argc, pointers.data());
}

namespace zrawconv_system {

size_t name_start(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos) return separator + 1;
  return has_drive(path) ? 2 : 0;
}

std::string folder_of(const std::string& path) {
  const size_t start = name_start(path);
  if (start == 0) return ".";
  if (!is_separator(path[start - 1])) return path.substr(0, start);   // "C:" of "C:x.tiff"
  const size_t separator = start - 1;
  const bool root = separator == 0 || (separator == 2 && has_drive(path)) ||
                    separator == share_end(path);
  return root ? path.substr(0, start) : path.substr(0, separator);
}

char separator_for(const std::string& folder) {
  const size_t separator = folder.find_last_of("/\\");
  return separator == std::string::npos ? '\\' : folder[separator];
}

bool names_can_hold_cr() { return false; }

// ---------------------------------------------------------------------------------
// Files.

PathKind path_kind(const std::string& path, std::string* error_text) {
  const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::folder;
    return attributes & FILE_ATTRIBUTE_DEVICE ? PathKind::other : PathKind::regular;
  }
  const DWORD error = GetLastError();
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: {
      // Windows answers alike for a missing folder on the way and a file standing where
      // a folder should: the nearest part that exists tells which it was.
      for (std::string part = folder_of(path); part != "." && part != path;) {
        const DWORD up = GetFileAttributesW(to_wide(part).c_str());
        if (up != INVALID_FILE_ATTRIBUTES)
          return up & FILE_ATTRIBUTE_DIRECTORY ? PathKind::missing : PathKind::not_a_folder;
        const std::string parent = folder_of(part);
        if (parent == part) break;
        part = parent;
      }
      return PathKind::missing;
    }
    case ERROR_ACCESS_DENIED: return PathKind::no_entry;
    default:
      if (error_text) *error_text = system_text(error);
      return PathKind::unknown;
  }
}

FolderAccess folder_access(const std::string& folder) {
  // Access lists decide, not mode bits: the one sure answer is to make a file, which
  // goes again when its handle is closed.
  static std::atomic<unsigned> counter{0};
  const std::string base = folder + (name_start(folder) == folder.size() ? "" : "\\");
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string probe = base + ".zrawconv-probe-" + std::to_string(GetCurrentProcessId()) +
                              "-" + std::to_string(counter++);
    const HANDLE h = CreateFileW(to_wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return FolderAccess::writable;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
    if (error == ERROR_WRITE_PROTECT) return FolderAccess::read_only_file_system;
    wchar_t volume[MAX_PATH + 1];
    DWORD flags = 0;
    if (GetVolumePathNameW(to_wide(folder).c_str(), volume, MAX_PATH + 1) &&
        GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME))
      return FolderAccess::read_only_file_system;
    return FolderAccess::no_permission;
  }
  return FolderAccess::no_permission;
}

bool may_write_file(const std::string& path) {
  const std::wstring wide = to_wide(path);
  // The read-only attribute is checked here, as the SDK checks it, so that Wine run as
  // root answers as Windows does.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY))
    return false;
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// The SDK never replaces a file with the read-only attribute, whoever runs it.
TargetAccess target_access(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return TargetAccess::replaceable;
  return (attributes & FILE_ATTRIBUTE_READONLY) ? TargetAccess::read_only
                                                : TargetAccess::replaceable;
}

// What Windows takes depends on the volume and on the system's long-path setting: left
// to the library there.
size_t longest_path() { return 0; }
size_t longest_name() { return 0; }

long long file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(to_wide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  return (long long)(((unsigned long long)data.nFileSizeHigh << 32) | data.nFileSizeLow);
}

bool disk_room(const std::string& folder, long long* free_bytes, bool* out_of_entries) {
  ULARGE_INTEGER available, total, all_free;
  if (!GetDiskFreeSpaceExW(to_wide(folder).c_str(), &available, &total, &all_free)) return false;
  *free_bytes = (long long)std::min<unsigned long long>(available.QuadPart, LLONG_MAX);
  // NTFS and FAT have no fixed number of file entries to run out of.
  *out_of_entries = false;
  return true;
}

bool same_file(const std::string& a, const std::string& b) {
  const HANDLE ha = open_for_query(to_wide(a));
  if (ha == INVALID_HANDLE_VALUE) return false;
  const HANDLE hb = open_for_query(to_wide(b));
  BY_HANDLE_FILE_INFORMATION ia, ib;
  const bool same = hb != INVALID_HANDLE_VALUE && GetFileInformationByHandle(ha, &ia) &&
                    GetFileInformationByHandle(hb, &ib) &&
                    ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
                    ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
  CloseHandle(ha);
  if (hb != INVALID_HANDLE_VALUE) CloseHandle(hb);
  return same;
}

int read_head(const std::string& path, unsigned char* buffer, int size) {
  if (path_kind(path) != PathKind::regular) return -1;
  const HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  int total = 0;
  while (total < size) {
    DWORD got = 0;
    if (!ReadFile(h, buffer + total, DWORD(size - total), &got, nullptr) || got == 0) break;
    total += int(got);
  }
  CloseHandle(h);
  return total;
}

bool read_all(const std::string& path, std::string* text, std::string* reason) {
  const bool from_stdin = path == "-";
  // Binary: the text mode would turn CR LF into LF (which the caller does itself, for
  // lists only) and end a list at its first Ctrl-Z.
  if (from_stdin) _setmode(_fileno(stdin), _O_BINARY);
  const int fd = from_stdin ? _fileno(stdin)
                            : _wopen(to_wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const int got = _read(fd, buffer, sizeof buffer);
    if (got < 0) {
      *reason = std::strerror(errno);
      ok = false;
    }
    if (got <= 0) break;
    text->append(buffer, size_t(got));
  }
  if (!from_stdin) _close(fd);
  return ok;
}

std::string temporary_folder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  std::string folder;
  if (n > 0 && n < MAX_PATH + 2) {
    folder = to_utf8(buffer);
  } else if (GetWindowsDirectoryW(buffer, MAX_PATH) > 0) {
    folder = to_utf8(buffer) + "\\Temp";
  } else {
    folder = "C:\\Windows\\Temp";
  }
  if (name_start(folder) == folder.size() && folder_of(folder) != folder) folder.pop_back();
  return folder;
}

bool make_private_folder(const std::string& parent, const std::string& prefix,
                         std::string* made, std::string* reason) {
  // Under the parent's access list, as zbase makes its private folders: the user's
  // %TEMP% is the user's own.
  static const char k_letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<int> letter(0, int(sizeof k_letters) - 2);
  const std::string base = parent + (name_start(parent) == parent.size() ? "" : "\\") + prefix;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = base;
    for (int i = 0; i < 6; ++i) name += k_letters[letter(random)];
    if (CreateDirectoryW(to_wide(name).c_str(), nullptr)) {
      *made = name;
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      *reason = system_text(GetLastError());
      return false;
    }
  }
  *reason = system_text(ERROR_ALREADY_EXISTS);
  return false;
}

void remove_folder(const std::string& folder) {
  const std::wstring wide = to_wide(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((wide + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
          const std::wstring file = wide + L"\\" + entry.cFileName;
          SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileW(file.c_str());
        }
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
    if (RemoveDirectoryW(wide.c_str())) return;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
  }
}

// ---------------------------------------------------------------------------------
// Standard streams and the console.

bool stdout_is_terminal() { return is_console(_fileno(stdout)); }

bool stdout_is_open() {
  const intptr_t handle = _get_osfhandle(_fileno(stdout));
  return handle != -1 && handle != -2 && handle != 0;
}

CopyResult copy_to_stdout(const std::string& path, std::string* reason) {
  // Straight to the handle: the runtime's text mode would turn every LF byte of the
  // TIFF into CR LF.
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  const HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
  const HANDLE in = CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    *reason = system_text(GetLastError());
    return CopyResult::read_failed;
  }
  std::unique_ptr<char[]> buffer(new char[1 << 20]);
  CopyResult result = CopyResult::copied;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.get(), 1 << 20, &got, nullptr)) {
      *reason = system_text(GetLastError());
      result = CopyResult::read_failed;
      break;
    }
    if (got == 0) break;
    for (DWORD put = 0; put < got && result == CopyResult::copied;) {
      DWORD n = 0;
      if (!WriteFile(out, buffer.get() + put, got - put, &n, nullptr) || n == 0) {
        const DWORD error = GetLastError();
        // A pipe whose reader went away: the words of the other platforms, so that a
        // script sees one message.
        *reason = error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ? "Broken pipe"
                                                                        : system_text(error);
        result = CopyResult::write_failed;
      } else {
        put += n;
      }
    }
    if (result != CopyResult::copied) break;
  }
  CloseHandle(in);
  return result;
}

namespace {

struct ConsoleState {
  bool m_asked = false;
  Console m_kind = Console::none;
  std::string m_erase;
  HANDLE m_handle = INVALID_HANDLE_VALUE;
  DWORD m_old_mode = 0;
  UINT m_old_code_page = 0;
  bool m_changed = false;
};

ConsoleState& console_state() {
  static ConsoleState state;
  return state;
}

// The console outlives the program (it is the shell's): what was changed is put back.
void restore_console() {
  ConsoleState& state = console_state();
  if (!state.m_changed) return;
  state.m_changed = false;
  SetConsoleMode(state.m_handle, state.m_old_mode);
  if (state.m_old_code_page) SetConsoleOutputCP(state.m_old_code_page);
}

}  // namespace

Console stderr_console() {
  ConsoleState& state = console_state();
  if (state.m_asked) return state.m_kind;
  state.m_asked = true;
  if (!is_console(_fileno(stderr))) return state.m_kind;
  state.m_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
  GetConsoleMode(state.m_handle, &state.m_old_mode);
  state.m_old_code_page = GetConsoleOutputCP();
  state.m_changed = true;
  std::atexit(restore_console);
  // The messages are UTF-8 bytes, as on every platform.
  SetConsoleOutputCP(CP_UTF8);
  state.m_kind = Console::lines;
  const char* term = std::getenv("TERM");
  if (term && std::strcmp(term, "dumb") == 0) return state.m_kind;
  // A console that takes escape sequences erases as a terminal does; an older one is
  // overwritten with spaces, one fewer than its width so that the cursor stays on it.
  if (SetConsoleMode(state.m_handle, state.m_old_mode | ENABLE_PROCESSED_OUTPUT |
                                         ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    state.m_erase = "\r\033[K";
    state.m_kind = Console::erasable;
    return state.m_kind;
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(state.m_handle, &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 1) {
      state.m_erase = "\r" + std::string(size_t(width - 1), ' ') + "\r";
      state.m_kind = Console::erasable;
    }
  }
  return state.m_kind;
}

const char* erase_line() { return console_state().m_erase.c_str(); }

void write_stderr(const char* text, size_t size) {
  while (size > 0) {
    const unsigned chunk = unsigned(std::min<size_t>(size, 1u << 30));
    const int n = _write(_fileno(stderr), text, chunk);
    if (n <= 0) return;
    text += n;
    size -= size_t(n);
  }
}

// ---------------------------------------------------------------------------------
// The machine.

int usable_cores() {
  DWORD_PTR process = 0, system = 0;
  int cores = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process; process &= process - 1) ++cores;
  if (cores <= 0) cores = int(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  return std::max(1, cores);
}

long long available_memory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  long long available = -1;
  if (GlobalMemoryStatusEx(&status))
    available = (long long)std::min<unsigned long long>(status.ullAvailPhys, LLONG_MAX);
  // A job object's limit (a batch system's, a container's) is this system's cgroup. It
  // tells the peak, not the current use, so what it leaves is counted low.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job;
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                nullptr) &&
      (job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_JOB_MEMORY)) {
    const long long room =
        std::max(0LL, (long long)job.JobMemoryLimit - (long long)job.PeakJobMemoryUsed);
    if (available < 0 || room < available) available = room;
  }
  return available;
}

// ---------------------------------------------------------------------------------
// The library.

Converter load_converter() {
  Converter converter;
  std::vector<wchar_t> exe(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), DWORD(exe.size()));
    if (n == 0) {
      exe.assign(1, L'\0');
      break;
    }
    if (n < exe.size()) break;
    exe.resize(exe.size() * 2);
  }
  std::wstring path(exe.data());
  const size_t separator = path.find_last_of(L"\\/");
  path = (separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1)) +
         L"zraw.dll";
  converter.m_path = to_utf8(path.c_str());
  // The altered search path makes zraw.dll find edsdk.dll in its own folder, as a host
  // that loads it from its plug-in folder needs.
  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    converter.m_error = system_text(GetLastError());
    return converter;
  }
  // Through void(*)(), which converts to any function pointer without a warning.
  const auto entry = reinterpret_cast<void (*)()>(GetProcAddress(module, "convert_raw_to_tiff"));
  converter.m_convert = reinterpret_cast<convert_raw_to_tiff_fn>(entry);
  return converter;
}

// The SDK DLL came in with zraw.dll and looks for its helper relative to its own file:
// beside it first, then at EDSDK_HELPER_FALLBACK_PATH. Only whether a file is there is
// checked. With neither, the place beside the DLL is named, where the package puts it.
namespace {

std::wstring full_name(const std::wstring& folder, const char* relative_utf8) {
  std::wstring joined = folder + to_wide(relative_utf8);
  std::replace(joined.begin(), joined.end(), L'/', L'\\');
  const DWORD needed = GetFullPathNameW(joined.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::vector<wchar_t> full(needed);
  const DWORD length = GetFullPathNameW(joined.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return std::wstring();
  return std::wstring(full.data(), length);
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string develop_helper(HelperState* state) {
  *state = HelperState::unknown;
#ifdef EDSDK_HELPER_RELATIVE_PATH
  const HMODULE sdk = GetModuleHandleW(L"edsdk.dll");
  if (!sdk) return std::string();
  std::vector<wchar_t> library(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(sdk, library.data(), DWORD(library.size()));
    if (n == 0) return std::string();
    if (n < library.size()) break;
    if (library.size() >= 32768) return std::string();
    library.resize(library.size() * 2);
  }
  std::wstring folder(library.data());
  const size_t separator = folder.find_last_of(L"\\/");
  folder.resize(separator == std::wstring::npos ? 0 : separator + 1);
  const std::wstring beside = full_name(folder, EDSDK_HELPER_RELATIVE_PATH);
  if (beside.empty()) return std::string();
  *state = HelperState::sound;
  if (is_file(beside)) return to_utf8(beside.c_str());
#ifdef EDSDK_HELPER_FALLBACK_PATH
  const std::wstring fallback = full_name(folder, EDSDK_HELPER_FALLBACK_PATH);
  if (!fallback.empty() && is_file(fallback)) return to_utf8(fallback.c_str());
#endif
  *state = HelperState::missing;
  return to_utf8(beside.c_str());
#else
  return std::string();
#endif
}

// ---------------------------------------------------------------------------------
// Interruption: the console runs the handler on a thread of its own for each event, so
// the answer is ordinary code, as on POSIX. Ctrl-C and Ctrl-Break stand for SIGINT and
// SIGTERM. Closing the console, logging off or shutting down end the process as soon as
// the handler returns, so those go at once, with the last words said.

namespace {

struct Watch {
  std::atomic<int> m_received{0};
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_requested{false};
  void (*m_last_words)(void*) = nullptr;
  void* m_context = nullptr;
  int m_exit_code = 1;
};

Watch& watch() {
  static Watch the_watch;
  return the_watch;
}

[[noreturn]] void end_now(Watch& w) {
  if (w.m_started && !w.m_done) w.m_last_words(w.m_context);
  restore_console();
  // As _exit: no DLL is told, since the library's threads stop wherever they are.
  TerminateProcess(GetCurrentProcess(), UINT(w.m_exit_code));
  for (;;) Sleep(INFINITE);
}

BOOL WINAPI on_console_event(DWORD event) {
  Watch& w = watch();
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
      end_now(w);
    return FALSE;
  }
  if (w.m_done) return TRUE;
  if (++w.m_received == 1) {
    w.m_requested = true;
    return TRUE;
  }
  // A second one before the watch started waits for it, as a blocked signal does.
  while (!w.m_started && !w.m_done) Sleep(10);
  if (w.m_done) return TRUE;
  end_now(w);
}

}  // namespace

void hold_interrupts() { SetConsoleCtrlHandler(on_console_event, TRUE); }

// The console's own threads run the handler: no thread of ours to start.
bool start_interrupt_watch(void (*last_words)(void*), void* context, int exit_code,
                           std::string*) {
  Watch& w = watch();
  w.m_last_words = last_words;
  w.m_context = context;
  w.m_exit_code = exit_code;
  w.m_started = true;
  return true;
}

void stop_interrupt_watch() { watch().m_done = true; }

bool interrupt_requested() { return watch().m_requested; }

}  // namespace zrawconv_system
