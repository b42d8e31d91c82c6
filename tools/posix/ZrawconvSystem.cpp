// zrawconv's system calls on POSIX (Linux): names are bytes, which zrawconv checks to
// be UTF-8 before they get here.

#include "ZrawconvSystem.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#ifndef ZRAWCONV_LIBDIR_FROM_BINDIR
#error "the build must define ZRAWCONV_LIBDIR_FROM_BINDIR"
#endif

int main(int argc, char** argv) { return zrawconv_system::program_main(argc, argv); }

namespace zrawconv_system {

size_t name_start(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

char separator_for(const std::string&) { return '/'; }

bool names_can_hold_cr() { return true; }

// ---------------------------------------------------------------------------------
// Files.

PathKind path_kind(const std::string& path, std::string* error_text) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return PathKind::regular;
    return S_ISDIR(st.st_mode) ? PathKind::folder : PathKind::other;
  }
  if (errno == ENOENT) return PathKind::missing;
  if (errno == ENOTDIR) return PathKind::not_a_folder;
  if (errno == EACCES) return PathKind::no_entry;
  if (error_text) *error_text = std::strerror(errno);
  return PathKind::unknown;
}

FolderAccess folder_access(const std::string& folder) {
  if (access(folder.c_str(), W_OK | X_OK) == 0) return FolderAccess::writable;
  return errno == EROFS ? FolderAccess::read_only_file_system : FolderAccess::no_permission;
}

bool may_write_file(const std::string& path) { return access(path.c_str(), W_OK) == 0; }

TargetAccess target_access(const std::string& path) {
  // As the library probes it: an open for writing, which follows links.
  if (access(path.c_str(), W_OK) == 0 || errno != EACCES) return TargetAccess::replaceable;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return TargetAccess::replaceable;
  return (st.st_mode & 0222) == 0 ? TargetAccess::read_only : TargetAccess::no_permission;
}

size_t longest_path() { return PATH_MAX - 1; }
size_t longest_name() { return NAME_MAX; }

long long file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

bool disk_room(const std::string& folder, long long* free_bytes, bool* out_of_entries) {
  struct statvfs disk;
  if (statvfs(folder.c_str(), &disk) != 0) return false;
  *free_bytes = (long long)disk.f_bavail * (long long)disk.f_frsize;
  // Some file systems count no inodes at all (f_files 0): that is not a full disk.
  *out_of_entries = disk.f_files != 0 && disk.f_favail == 0;
  return true;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int read_head(const std::string& path, unsigned char* buffer, int size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  const ssize_t n = read(fd, buffer, size_t(size));
  close(fd);
  return int(n);
}

bool read_all(const std::string& path, std::string* text, std::string* reason) {
  const bool from_stdin = path == "-";
  const int fd = from_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *reason = std::strerror(errno);
      ok = false;
    }
    if (got <= 0) break;
    text->append(buffer, size_t(got));
  }
  if (!from_stdin) close(fd);
  return ok;
}

std::string temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

bool make_private_folder(const std::string& parent, const std::string& prefix,
                         std::string* made, std::string* reason) {
  std::string pattern = parent + (parent.back() == '/' ? "" : "/") + prefix + "XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    *reason = std::strerror(errno);
    return false;
  }
  *made = pattern;
  return true;
}

void remove_folder(const std::string& folder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (DIR* dir = opendir(folder.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
          unlinkat(dirfd(dir), entry->d_name, 0);
      }
      closedir(dir);
    }
    if (rmdir(folder.c_str()) == 0 || errno == ENOENT) return;
  }
}

// ---------------------------------------------------------------------------------
// Standard streams and the terminal.

bool stdout_is_terminal() { return isatty(STDOUT_FILENO); }

bool stdout_is_open() { return fcntl(STDOUT_FILENO, F_GETFL) >= 0; }

CopyResult copy_to_stdout(const std::string& path, std::string* reason) {
  // A reader that went away must not kill the process before the scratch folder is
  // gone: the write then fails with EPIPE instead. The signal is blocked in this
  // thread alone, after the last develop helper was started, so no helper inherits it.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    *reason = std::strerror(errno);
    return CopyResult::read_failed;
  }
  std::unique_ptr<char[]> buffer(new char[1 << 20]);
  CopyResult result = CopyResult::copied;
  for (;;) {
    const ssize_t got = read(in, buffer.get(), 1 << 20);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *reason = std::strerror(errno);
      result = CopyResult::read_failed;
      break;
    }
    if (got == 0) break;
    for (ssize_t put = 0; put < got && result == CopyResult::copied;) {
      const ssize_t n = write(STDOUT_FILENO, buffer.get() + put, size_t(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *reason = std::strerror(errno);
        result = CopyResult::write_failed;
      } else {
        put += n;
      }
    }
    if (result != CopyResult::copied) break;
  }
  close(in);
  return result;
}

Console stderr_console() {
  if (!isatty(STDERR_FILENO)) return Console::none;
  // TERM=dumb (Emacs' shell, some CI logs), or none at all, cannot erase a line.
  const char* term = std::getenv("TERM");
  const bool erasable = term && *term && std::strcmp(term, "dumb") != 0;
  return erasable ? Console::erasable : Console::lines;
}

const char* erase_line() { return "\r\033[K"; }

void write_stderr(const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDERR_FILENO, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= size_t(n);
  }
}

// ---------------------------------------------------------------------------------
// The machine.

namespace {

long long read_number(const std::string& path) {
  std::ifstream in(path);
  long long value = -1;
  return in >> value ? value : -1;
}

// The number after KEY in a file of "KEY NUMBER [UNIT]" lines (memory.stat,
// /proc/meminfo), or -1.
long long read_keyed(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size(), key) != 0 || line.size() == key.size() ||
        !std::isspace(static_cast<unsigned char>(line[key.size()])))
      continue;
    char* end = nullptr;
    const long long value = std::strtoll(line.c_str() + key.size(), &end, 10);
    return end == line.c_str() + key.size() ? -1 : value;
  }
  return -1;
}

struct CgroupFolder {
  std::string m_path;
  bool m_v2;
};

// The folders of this process's cgroup and of every cgroup above it that can limit the
// controller (v1, mounted under its name, or the unified v2 hierarchy), its own first.
std::vector<CgroupFolder> cgroup_folders(const std::string& controller) {
  std::vector<CgroupFolder> folders;
  std::ifstream self("/proc/self/cgroup");
  for (std::string line; std::getline(self, line);) {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    const bool v2 = controllers == ",,";
    if (!v2 && controllers.find("," + controller + ",") == std::string::npos) continue;
    const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/" + controller;
    for (std::string group = line.substr(second + 1);;) {
      folders.push_back({root + (group == "/" ? "" : group), v2});
      if (group.empty() || group == "/") break;
      const size_t slash = group.find_last_of('/');
      group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
    }
  }
  return folders;
}

// What the memory cgroups of this process still allow, the tightest over the whole
// hierarchy, or -1 when none sets a limit. Inactive page cache is given back under
// pressure, so it does not count as used (as the container tools count it).
long long cgroup_headroom() {
  long long headroom = -1;
  for (const CgroupFolder& folder : cgroup_folders("memory")) {
    const std::string& dir = folder.m_path;
    const long long limit =
        read_number(dir + (folder.m_v2 ? "/memory.max" : "/memory.limit_in_bytes"));
    const long long used =
        read_number(dir + (folder.m_v2 ? "/memory.current" : "/memory.usage_in_bytes"));
    const long long reclaimable =
        read_keyed(dir + "/memory.stat", folder.m_v2 ? "inactive_file" : "total_inactive_file");
    // "max" reads as no number; cgroup v1 writes "no limit" as a number just below 2^63.
    if (limit < 0 || used < 0 || limit >= (1LL << 60)) continue;
    const long long room = std::max(0LL, limit - (used - std::max(0LL, reclaimable)));
    if (headroom < 0 || room < headroom) headroom = room;
  }
  return headroom;
}

}  // namespace

// The CPUs this process may run on (taskset, a batch system's CPU set), fewer when a
// cgroup's CPU quota allows less time than that.
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  long long cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (cores <= 0) cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  for (const CgroupFolder& folder : cgroup_folders("cpu")) {
    long long quota = -1, period = 0;
    if (folder.m_v2) {
      std::ifstream cpu_max(folder.m_path + "/cpu.max");
      std::string limit;
      if (cpu_max >> limit >> period && limit != "max") quota = std::atoll(limit.c_str());
    } else {
      quota = read_number(folder.m_path + "/cpu.cfs_quota_us");
      period = read_number(folder.m_path + "/cpu.cfs_period_us");
    }
    if (quota > 0 && period > 0)
      cores = std::min(cores, std::max(1LL, (quota + period - 1) / period));
  }
  return int(std::min<long long>(cores, INT_MAX));
}

long long available_memory() {
  const long long kib = read_keyed("/proc/meminfo", "MemAvailable:");
  long long available = kib < 0 ? -1 : kib * 1024;
  const long long cgroup = cgroup_headroom();
  if (cgroup >= 0 && (available < 0 || cgroup < available)) available = cgroup;
  return available;
}

// ---------------------------------------------------------------------------------
// The library.

namespace {

std::string beside_program(const std::string& program, const std::string& name) {
  return program.substr(0, name_start(program)) + name;
}

// The library beside the program, as in the build tree and in a copy of it; else where
// an installation puts it relative to the program (bin/ and lib/ of one prefix).
std::string library_path() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "libzraw.so.1";
  exe[n] = 0;
  const std::string here = beside_program(exe, "libzraw.so.1");
  if (access(here.c_str(), F_OK) == 0) return here;
  return beside_program(exe, ZRAWCONV_LIBDIR_FROM_BINDIR "/libzraw.so.1");
}

}  // namespace

Converter load_converter() {
  Converter converter;
  converter.m_path = library_path();
  void* handle = dlopen(converter.m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    converter.m_error = why ? why : "unknown error";
    return converter;
  }
  converter.m_convert =
      reinterpret_cast<convert_raw_to_tiff_fn>(dlsym(handle, "convert_raw_to_tiff"));
  return converter;
}

namespace {

// The helper given no request: its socket's other end is closed at once, and a helper
// that can run reads the end of it and exits with 1.
HelperState probe_helper(const std::string& path) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return HelperState::unknown;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    close(ends[0]);
    close(ends[1]);
    return HelperState::unknown;
  }
  int error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
  pid_t pid = -1;
  char name[] = "edsdk-develop";
  char* argv[] = {name, nullptr};
  if (error == 0) error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  close(ends[1]);
  // The system out of processes or memory says nothing of the helper.
  if (error == EAGAIN || error == ENOMEM) return HelperState::unknown;
  if (error != 0) return HelperState::broken;
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return HelperState::unknown;
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return HelperState::broken;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 1 ? HelperState::sound : HelperState::broken;
}

}  // namespace

std::string develop_helper(HelperState* state) {
  *state = HelperState::unknown;
#ifdef EDSDK_HELPER_RELATIVE_PATH
  // The SDK library came in with libzraw.so.1; it looks for the helper relative to its
  // own file, resolved.
  void* sdk = dlopen("libedsdk.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (!sdk) return std::string();
  link_map* map = nullptr;
  std::string library;
  if (dlinfo(sdk, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) library = map->l_name;
  dlclose(sdk);
  if (library.empty()) return std::string();
  if (char* resolved = realpath(library.c_str(), nullptr)) {
    library = resolved;
    std::free(resolved);
  }
  std::string helper = library.substr(0, name_start(library)) + EDSDK_HELPER_RELATIVE_PATH;
  // Named without its "..", when its folder is there.
  if (char* folder = realpath(folder_of(helper).c_str(), nullptr)) {
    helper = std::string(folder) + (folder[1] ? "/" : "") + helper.substr(name_start(helper));
    std::free(folder);
  }
  struct stat st;
  if (stat(helper.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(helper.c_str(), X_OK) != 0)
    *state = HelperState::missing;
  else
    *state = probe_helper(helper);
  return helper;
#else
  return std::string();
#endif
}

// ---------------------------------------------------------------------------------
// Interruption: SIGINT and SIGTERM, taken by one thread with sigwait while every other
// thread keeps them blocked, so that the answer runs as ordinary code and not in a
// handler. hold_interrupts must come before any other thread is started, the library's
// included, since threads inherit the mask.

namespace {

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

struct Watch {
  std::thread m_thread;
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

void wait_for_signals() {
  Watch& w = watch();
  const sigset_t set = interrupt_signals();
  for (int received = 0;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    if (w.m_done) return;
    if (++received == 1) {
      w.m_requested = true;
      continue;
    }
    w.m_last_words(w.m_context);
    _exit(w.m_exit_code);
  }
}

}  // namespace

void hold_interrupts() {
  const sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool start_interrupt_watch(void (*last_words)(void*), void* context, int exit_code,
                           std::string* reason) {
  Watch& w = watch();
  w.m_last_words = last_words;
  w.m_context = context;
  w.m_exit_code = exit_code;
  try {
    w.m_thread = std::thread(wait_for_signals);
  } catch (const std::system_error& error) {
    *reason = error.code().message();
    return false;
  }
  return true;
}

void stop_interrupt_watch() {
  Watch& w = watch();
  w.m_done = true;
  if (!w.m_thread.joinable()) return;
  pthread_kill(w.m_thread.native_handle(), SIGTERM);
  w.m_thread.join();
}

bool interrupt_requested() { return watch().m_requested; }

}  // namespace zrawconv_system
