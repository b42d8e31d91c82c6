// The develop helper on Windows: edsdk-develop.exe beside this DLL (or in
// ..\libexec\zraw\), started with CreateProcessW for each image, in a job object of
// its own that ends it when the last handle on the job closes (with the host, whatever
// way the host ends). It inherits the client end of a named pipe and three NUL handles,
// nothing else; the files it works on are duplicated into it with the access it needs.
// Every wait for it also waits for its process and ends at ZRAW_HELPER_TIMEOUT's
// deadline, so its death at any moment, or its silence (suspended, spinning, stuck), is
// an error code and never a hang.
#include "EdsHelper.h"
#include "EdsErrors.h"
#include "EdsHelperProtocol.h"
#include "EdsWindowsSupport.h"
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>
#include <windows.h>

namespace {

namespace protocol = edsdk::helper_protocol;

// ---- Where the helper is ----------------------------------------------------------

// The helper lies beside this DLL, where the build and the package put it, since Windows
// users copy a program's folder alone; else at EDSDK_HELPER_FALLBACK_PATH from it
// (..\libexec\zraw\, the place the POSIX layout gives it). The module's name is always
// a full path on Windows, so the two places are worked out when first needed rather
// than under the loader lock; which of them holds the helper is asked at each start.
struct HelperPlaces {
  std::wstring m_beside;
  std::wstring m_fallback;
};

// The full name of `relative` from this DLL's folder, without its "..": CreateProcessW is
// given the plain full name. Empty when it has none.
std::wstring from_library(const std::wstring& library, const char* relative_utf8) {
  std::wstring relative;
  if (!edsdk::windows::utf8_to_wide(relative_utf8, &relative)) return L"";
  std::replace(relative.begin(), relative.end(), L'/', L'\\');
  const std::wstring joined = edsdk::windows::folder_prefix(library) + relative;
  const DWORD needed = GetFullPathNameW(joined.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return L"";
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(joined.c_str(), needed, &full[0], nullptr);
  if (length == 0 || length >= needed) return L"";
  full.resize(length);
  return full;
}

HelperPlaces locate_helper() noexcept {
  try {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&locate_helper), &module))
      return HelperPlaces();
    std::wstring library(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = GetModuleFileNameW(module, &library[0], static_cast<DWORD>(library.size()));
      if (length == 0) return HelperPlaces();
      if (length < library.size()) {
        library.resize(length);
        break;
      }
      if (library.size() >= 32768) return HelperPlaces();   // longer than any path
      library.resize(library.size() * 2);
    }
    return HelperPlaces{from_library(library, EDSDK_HELPER_RELATIVE_PATH),
                        from_library(library, EDSDK_HELPER_FALLBACK_PATH)};
  } catch (...) {
    return HelperPlaces();
  }
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The first place that holds a file, else the one beside the DLL, whose start then fails
// as a missing program does.
const std::wstring& helper_path() {
  static const HelperPlaces places = locate_helper();
  for (const std::wstring* place : {&places.m_beside, &places.m_fallback})
    if (!place->empty() && is_file(*place)) return *place;
  return places.m_beside;
}

// ---- Handles ------------------------------------------------------------------

// Closes what it holds at the end of the scope unless released.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~OwnedHandle() {
    if (m_handle) CloseHandle(m_handle);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  [[nodiscard]] HANDLE get() const { return m_handle; }
  void reset(HANDLE handle = nullptr) {
    if (m_handle) CloseHandle(m_handle);
    m_handle = handle;
  }
  HANDLE release() {
    HANDLE handle = m_handle;
    m_handle = nullptr;
    return handle;
  }

 private:
  HANDLE m_handle = nullptr;
};

void close_handle(void** handle) {
  if (*handle) CloseHandle(*handle);
  *handle = nullptr;
}

EdsError start_failure(DWORD error) {
  switch (error) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NOT_ENOUGH_QUOTA:
      return EDS_ERR_MEM_ALLOC_FAILED;
    default:
      return EDS_ERR_INTERNAL_ERROR;
  }
}

// ---- Starting it --------------------------------------------------------------------

// The host's environment with OpenMP told what to do, as on POSIX: passive waiting, and
// a share of the machine's threads. Windows names are case-blind, and the block is kept
// in the order Windows expects of one (sorted, case-blind).
std::vector<wchar_t> helper_environment(int threads) {
  std::vector<std::wstring> entries;
  if (LPWCH block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
      if (_wcsnicmp(entry, L"OMP_WAIT_POLICY=", 16) == 0 ||
          _wcsnicmp(entry, L"OMP_NUM_THREADS=", 16) == 0)
        continue;
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  entries.emplace_back(L"OMP_WAIT_POLICY=PASSIVE");
  entries.emplace_back(L"OMP_NUM_THREADS=" + std::to_wstring(threads));
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
  });
  std::vector<wchar_t> block;
  for (const std::wstring& entry : entries) block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
  block.push_back(L'\0');
  return block;
}

// A pipe of one instance under a name nobody else can have made first, its server end
// (overlapped, so every wait can also watch the helper's process) in *server, its
// client end, which the helper inherits, in *client.
bool make_pipe(OwnedHandle* server, OwnedHandle* client) {
  wchar_t name[80];
  std::swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\edsdk-develop-%lu-%016llx",
                static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned long long>(edsdk::windows::random_word()));
  const DWORD buffer = sizeof(protocol::Request) + sizeof(protocol::HandleAttachment) +
                       protocol::k_max_name;
  OwnedHandle made(CreateNamedPipeW(
      name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      buffer, buffer, 0, nullptr));
  if (!made.get()) return false;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  // The one instance is taken by this open; someone who connected first makes it fail.
  OwnedHandle opened(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, &inherited,
                                 OPEN_EXISTING, 0, nullptr));
  if (!opened.get()) return false;
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(opened.get(), &mode, nullptr, nullptr)) return false;
  // The client is connected already, so this answers at once.
  OVERLAPPED connect{};
  if (!ConnectNamedPipe(made.get(), &connect)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      DWORD unused = 0;
      CancelIoEx(made.get(), &connect);
      GetOverlappedResult(made.get(), &connect, &unused, TRUE);
    }
    if (error != ERROR_PIPE_CONNECTED) return false;
  }
  server->reset(made.release());
  client->reset(opened.release());
  return true;
}

// A job that ends its processes when its last handle closes, and ends one that meets an
// unhandled exception at once, without an error report that would wait for a user.
HANDLE make_job() {
  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.get()) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits))
    return nullptr;
  return job.release();
}

struct AttributeList {
  std::vector<unsigned char> m_bytes;
  bool m_initialized = false;
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_bytes.data());
  }
  ~AttributeList() {
    if (m_initialized) DeleteProcThreadAttributeList(get());
  }
};

// Starts the helper suspended, inheriting exactly the handles listed; its process and
// first thread in *info. A Windows error number, or 0.
DWORD create_helper(const std::wstring& path, HANDLE pipe, HANDLE nul, int threads,
                    PROCESS_INFORMATION* info) {
  HANDLE inherited[] = {pipe, nul};
  AttributeList list;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  if (size == 0) return GetLastError();
  list.m_bytes.resize(size);
  if (!InitializeProcThreadAttributeList(list.get(), 1, 0, &size)) return GetLastError();
  list.m_initialized = true;
  if (!UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr))
    return GetLastError();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = nul;
  startup.StartupInfo.hStdError = nul;
  startup.lpAttributeList = list.get();

  wchar_t argument[32];
  std::swprintf(argument, sizeof argument / sizeof argument[0], L" %llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pipe)));
  std::wstring command = L"\"" + path + L"\"" + argument;
  std::vector<wchar_t> environment = helper_environment(threads);
  // Its own folder as its current one: it then holds no folder of the host's open.
  const std::wstring folder = edsdk::windows::folder_prefix(path);
  if (!CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                          EXTENDED_STARTUPINFO_PRESENT,
                      environment.data(), folder.empty() ? nullptr : folder.c_str(),
                      &startup.StartupInfo, info))
    return GetLastError();
  return 0;
}

// The value in process of a copy of file with the given access, or 0.
uint64_t duplicate_into(HANDLE process, HANDLE file, DWORD access) {
  HANDLE copy = nullptr;
  if (!file || !DuplicateHandle(GetCurrentProcess(), file, process, &copy, access, FALSE, 0))
    return 0;
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(copy));
}

// A deadline from ZRAW_HELPER_TIMEOUT as the process's environment has it now (the
// system's block, which SetEnvironmentVariableW changes too, not the C runtime's copy).
edsdk::HelperDeadline helper_deadline() {
  const wchar_t* const name = L"ZRAW_HELPER_TIMEOUT";
  std::string text;
  try {
    std::vector<wchar_t> value(GetEnvironmentVariableW(name, nullptr, 0) + 1, L'\0');
    const DWORD length =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    // Anything but ASCII is no digit; a value that changed between the two calls is
    // taken as unset.
    if (length < value.size()) {
      for (DWORD i = 0; i < length; ++i)
        text.push_back(value[i] < 0x80 ? static_cast<char>(value[i]) : '?');
    }
  } catch (const std::bad_alloc&) {
    text.clear();
  }
  return edsdk::HelperDeadline(edsdk::parse_helper_timeout(text.c_str()));
}

DWORD wait_time(const edsdk::HelperDeadline& deadline) {
  const int left = deadline.milliseconds_left();
  return left < 0 ? INFINITE : static_cast<DWORD>(left);
}

// Waits for the overlapped transfer on pipe to end, the helper's process, or the
// deadline, whichever comes first; the bytes moved, or -1 when the transfer failed, or
// the helper ended or let the deadline pass before it was done.
long long finish_transfer(HANDLE pipe, HANDLE process, OVERLAPPED* transfer, BOOL started,
                          const edsdk::HelperDeadline& deadline) {
  DWORD moved = 0;
  if (!started) {
    if (GetLastError() != ERROR_IO_PENDING) return -1;
    HANDLE watched[2] = {transfer->hEvent, process};
    // The transfer first: an answer sent just before the helper ended still counts.
    const DWORD woke = WaitForMultipleObjects(2, watched, FALSE, wait_time(deadline));
    if (woke != WAIT_OBJECT_0) CancelIoEx(pipe, transfer);
  }
  // After a cancel this waits only for the transfer to stop, which a pipe does at once.
  if (!GetOverlappedResult(pipe, transfer, &moved, TRUE)) return -1;
  return moved;
}

}  // namespace

namespace edsdk {

int DevelopHelper::thread_share(int sharers) {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  long count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
    for (; process_mask; process_mask &= process_mask - 1) ++count;
  if (count <= 0) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    count = static_cast<long>(system.dwNumberOfProcessors);
  }
  const int threads = static_cast<int>(count) / std::max(1, sharers);
  return std::max(1, threads);
}

EdsError DevelopHelper::start(NativeFile fd, const std::string& name, int threads,
                              std::unique_ptr<DevelopHelper>* out) {
  out->reset();
  const std::wstring& path = helper_path();
  if (path.empty()) return EDS_ERR_INTERNAL_ERROR;
  std::unique_ptr<DevelopHelper> helper(new DevelopHelper());

  helper->m_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!helper->m_event) return start_failure(GetLastError());
  OwnedHandle server;
  OwnedHandle client;
  if (!make_pipe(&server, &client)) return start_failure(GetLastError());
  helper->m_pipe = server.release();
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  OwnedHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                              nullptr));
  if (!nul.get()) return start_failure(GetLastError());
  helper->m_job = make_job();
  if (!helper->m_job) return start_failure(GetLastError());

  PROCESS_INFORMATION info{};
  const DWORD error = create_helper(path, client.get(), nul.get(), threads, &info);
  if (error != 0) return start_failure(error);
  helper->m_process = info.hProcess;
  OwnedHandle thread(info.hThread);
  // In the job before it runs a single instruction, so that nothing it starts escapes it.
  // The raw file goes in for reading only.
  const uint64_t input = duplicate_into(info.hProcess, fd, FILE_GENERIC_READ);
  if (!AssignProcessToJobObject(helper->m_job, info.hProcess) || input == 0 ||
      ResumeThread(thread.get()) == static_cast<DWORD>(-1))
    return EDS_ERR_INTERNAL_ERROR;   // the helper is ended with the object
  // Its copies are its own now: the pipe's end closes with the helper alone.
  client.reset();
  nul.reset();

  const HelperDeadline deadline = helper_deadline();
  if (!helper->send_request(static_cast<uint32_t>(protocol::Op::develop), input, name,
                            deadline)) {
    helper->end();
    return EDS_ERR_INTERNAL_ERROR;
  }
  const EdsError err = helper->answer(deadline);
  if (err == EDS_ERR_OK) *out = std::move(helper);
  return err;
}

DevelopHelper::~DevelopHelper() { end(); }

void DevelopHelper::end() {
  close_handle(&m_pipe);
  if (m_process) {
    // Ended, not asked: it holds nothing that needs a clean end, and one stuck in LibRaw
    // must not keep the host waiting. The wait makes sure its copies of the files are
    // closed before the stream removes what it made; should the system take longer
    // than the deadline to end it, the job's closing below ends it all the same.
    TerminateProcess(m_process, 1);
    WaitForSingleObject(m_process, wait_time(helper_deadline()));
  }
  close_handle(&m_process);
  close_handle(&m_job);
  close_handle(&m_event);
}

bool DevelopHelper::send_request(uint32_t op, uint64_t handle, const std::string& name,
                                 const HelperDeadline& deadline) {
  if (!m_pipe) return false;
  const protocol::Request request{protocol::k_magic, static_cast<protocol::Op>(op),
                                  ~uint64_t{0}};
  const protocol::HandleAttachment attachment{handle};
  const size_t name_length = std::min<size_t>(name.size(), protocol::k_max_name);
  std::vector<char> message(sizeof request + sizeof attachment + name_length);
  std::memcpy(message.data(), &request, sizeof request);
  std::memcpy(message.data() + sizeof request, &attachment, sizeof attachment);
  std::memcpy(message.data() + sizeof request + sizeof attachment, name.data(), name_length);
  OVERLAPPED transfer{};
  transfer.hEvent = m_event;
  ResetEvent(m_event);
  const BOOL started = WriteFile(m_pipe, message.data(), static_cast<DWORD>(message.size()),
                                 nullptr, &transfer);
  return finish_transfer(m_pipe, m_process, &transfer, started, deadline) ==
         static_cast<long long>(message.size());
}

EdsError DevelopHelper::answer(const HelperDeadline& deadline) {
  if (m_pipe) {
    protocol::Reply reply{};
    OVERLAPPED transfer{};
    transfer.hEvent = m_event;
    ResetEvent(m_event);
    // A longer message fails the read (ERROR_MORE_DATA): it is no answer.
    const BOOL started = ReadFile(m_pipe, &reply, sizeof reply, nullptr, &transfer);
    if (finish_transfer(m_pipe, m_process, &transfer, started, deadline) ==
            static_cast<long long>(sizeof reply) &&
        reply.m_magic == protocol::k_magic && protocol::known_result(reply.m_result))
      return reply.m_result;
  }
  // Gone or out of step: no later request could be trusted either.
  end();
  return EDS_ERR_INTERNAL_ERROR;
}

EdsError DevelopHelper::write_tiff(NativeFile fd, const std::string& name) {
  if (!m_pipe) return EDS_ERR_INTERNAL_ERROR;
  // libtiff reads back what it wrote.
  const uint64_t output = duplicate_into(m_process, fd, FILE_GENERIC_READ | FILE_GENERIC_WRITE);
  const HelperDeadline deadline = helper_deadline();
  if (output == 0 ||
      !send_request(static_cast<uint32_t>(protocol::Op::save), output, name, deadline)) {
    end();
    return EDS_ERR_INTERNAL_ERROR;
  }
  return answer(deadline);
}

}  // namespace edsdk
