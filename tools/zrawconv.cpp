// zrawconv: turns Canon raw photos (.cr2, .crw) into 16-bit TIFFs through libzraw.so,
// loaded with dlopen exactly as a host application loads it.

#include "ZFile.h"
#include "ZFileLocation.h"
#include "ZMBString.h"
#include "ZRaw.h"
#include "ZUString.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef ZRAWCONV_VERSION
#error "the build must define ZRAWCONV_VERSION"
#endif
#ifndef ZRAWCONV_LIBRAW_VERSION
#error "the build must define ZRAWCONV_LIBRAW_VERSION as the LibRaw that libedsdk.so is built on"
#endif

namespace {

const int k_exit_usage = 2;
const int k_exit_batch_failed = 1;
const int k_exit_interrupted = 130;
// What parse and plan answer when the program goes on to the next step.
const int k_go_on = -1;

// A 16-bit RGB TIFF takes 6 bytes a pixel, a Canon raw file 1 to 2 with its previews;
// a folder with less room than this many times the raw file cannot take its TIFF.
const long long k_tiff_room_per_raw_byte = 12;

// bench/convert.sh measures the peak resident memory of one conversion, the host and
// its develop helper together, at about 120 MB for the 8-megapixel sample photo; twice
// that leaves room for larger sensors before the default -j overcommits the machine.
const long long k_peak_bytes_per_conversion = 250LL * 1024 * 1024;
const int k_max_jobs = 256;

// ---------------------------------------------------------------------------------
// The options: one table gives both getopt_long its list and --help its text.

enum OptionId : int {
  option_jobs = 'j',
  option_output = 'o',
  option_help = 'h',
  // Options without a short form take values that no character has.
  option_files_from = 256,
  option_null,
  option_keep_existing,
  option_version,
};

struct OptionSpec {
  const char* m_long;
  OptionId m_id;          // below 256 also the short option's letter
  const char* m_value;    // the value's name in the usage text; null: takes none
  const char* m_help;     // '\n' breaks a line; %d stands for the default -j
};

const OptionSpec k_options[] = {
    {"output", option_output, "DIR", "write each FILE's TIFF into DIR, named after the FILE"},
    {"jobs", option_jobs, "N",
     "convert N files at once, 1 to 256 (default: as many\n"
     "as the cores and the available memory allow, at\n"
     "250 MB a conversion; here now: %d); the develop\n"
     "helpers of the files in flight share the cores out"},
    {"files-from", option_files_from, "LIST",
     "also convert the files named in LIST, one a line\n"
     "(- reads standard input); may be given again"},
    {"null", option_null, nullptr, "names in LIST end with a NUL byte, not a new line"},
    {"keep-existing", option_keep_existing, nullptr,
     "skip a FILE whose TIFF exists already, so that an\n"
     "interrupted batch resumes where it stopped"},
    {"help", option_help, nullptr, "show this text"},
    {"version", option_version, nullptr, "show zrawconv's version and LibRaw's"},
};

const char k_usage_head[] =
    "usage: zrawconv [OPTION]... IN.CR2 [OUT.tiff | -]\n"
    "       zrawconv [OPTION]... -o DIR FILE...\n"
    "       zrawconv [OPTION]... -o DIR --files-from LIST [FILE]...\n"
    "Converts Canon raw photos (.cr2, .crw) into 16-bit RGB TIFF files.\n"
    "  OUT.tiff   where to write the TIFF (default: IN's name with .tiff, beside it)\n"
    "  -          write the TIFF to standard output, which must not be a terminal\n"
    "Options:\n";

const char k_usage_tail[] =
    "A batch (several files, or --files-from) ends with a summary on standard error.\n"
    "Exit status: 0 when every file was converted or skipped; for a single file named\n"
    "alone, the converter's code (10: raw file not found, 11: not converted); 1 for a\n"
    "batch with failures; 2 for a usage error or when libzraw.so cannot be loaded;\n"
    "130 when interrupted.\n";

const int k_help_column = 26;

int default_jobs();

std::string usage_text() {
  std::string text = k_usage_head;
  for (const OptionSpec& o : k_options) {
    std::string left = "  ";
    left += o.m_id < 256 ? std::string("-") + char(o.m_id) + ", " : std::string("    ");
    left += std::string("--") + o.m_long;
    if (o.m_value) left += std::string("=") + o.m_value;
    if (left.size() + 2 > size_t(k_help_column))
      left += "\n" + std::string(k_help_column, ' ');
    else
      left.resize(size_t(k_help_column), ' ');
    std::string help = o.m_help;
    const size_t mark = help.find("%d");
    if (mark != std::string::npos) help.replace(mark, 2, std::to_string(default_jobs()));
    for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
      help.insert(at + 1, std::string(k_help_column, ' '));
    text += left + help + "\n";
  }
  return text + k_usage_tail;
}

std::string reason_for(int result) {
  switch (result) {
    case zrawerr_raw_missing: return "raw file not found";
    case zrawerr_not_converted: return "not a Canon raw file, or it could not be converted";
    default: return "unexpected result " + std::to_string(result);
  }
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The TIFF's name is the raw file's with its extension replaced.
std::string tiff_name_for(const std::string& input) {
  const std::string name = base_name(input);
  const size_t dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return stem + ".tiff";
}

std::string beside(const std::string& input, const std::string& name) {
  const size_t slash = input.find_last_of('/');
  return slash == std::string::npos ? name : input.substr(0, slash + 1) + name;
}

// The library beside the program, as in the build tree and in a copy of it; else where
// an installation puts it relative to the program (bin/ and lib/ of one prefix).
std::string library_path() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "libzraw.so.1";
  exe[n] = 0;
  const std::string here = beside(exe, "libzraw.so.1");
  if (access(here.c_str(), F_OK) == 0) return here;
  return beside(exe, ZRAWCONV_LIBDIR_FROM_BINDIR "/libzraw.so.1");
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

ZFileLocation location_of(const std::string& utf8_path) {
  return ZFileLocation(from_mb(utf8_path.c_str()), false);
}

// The length of the well-formed UTF-8 sequence at p, or 0 for a byte that starts none
// (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8_sequence_at(const unsigned char* p, const unsigned char* end) {
  const unsigned c = *p;
  if (c < 0x80) return 1;
  size_t length;
  unsigned low = 0x80, high = 0xBF;   // the range of the first continuation byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (size_t(end - p) < length || p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return length;
}

// The library reads names as UTF-8 and turns anything else into U+FFFD, which names
// another file: a photo it then reports missing, or a TIFF under a name nobody gave.
bool is_utf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const size_t n = utf8_sequence_at(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// The name as a terminal can show it: bytes that are not UTF-8 become \xNN.
std::string printable(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::string shown;
  while (p < end) {
    const size_t n = utf8_sequence_at(p, end);
    if (n == 0) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", *p++);
      shown += hex;
    } else {
      shown.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return shown;
}

bool has_raw_extension(const std::string& path) {
  const std::string name = base_name(path);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == "cr2" || ext == "crw";
}

// A CR2 is a TIFF with "CR" after its header; a CRW is a CIFF heap, "HEAPCCDR" at 6.
bool holds_a_raw_photo(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned char head[14] = {};
  const ssize_t n = read(fd, head, sizeof head);
  close(fd);
  if (n < 14) return false;
  const bool intel = head[0] == 'I' && head[1] == 'I', motorola = head[0] == 'M' && head[1] == 'M';
  if (!intel && !motorola) return false;
  const bool cr2 = head[8] == 'C' && head[9] == 'R' &&
                   (intel ? head[2] == 42 && head[3] == 0 : head[2] == 0 && head[3] == 42);
  const bool crw = std::memcmp(head + 6, "HEAPCCDR", 8) == 0;
  return cr2 || crw;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What keeps the TIFF from being written, found before any work is spent on the
// photo; empty when nothing can be seen. The library itself only answers 11.
std::string output_problem(const std::string& output) {
  const std::string prefix = "cannot write " + output + ": ";
  struct stat st;
  if (stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return prefix + "a folder of that name is in the way";
  const std::string folder = folder_of(output);
  if (stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return prefix + "its folder does not exist";
    if (errno == ENOTDIR) return prefix + "a part of its folder's path is not a folder";
    if (errno == EACCES) return prefix + "no permission to enter its folder";
    return prefix + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return prefix + "a part of its folder's path is not a folder";
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    if (errno == EROFS) return prefix + "its folder is on a read-only file system";
    return prefix + "no permission to write in its folder";
  }
  return std::string();
}

// After a failed conversion: room on the disk, which only the attempt can show.
std::string room_problem(const std::string& input, const std::string& output) {
  struct stat raw;
  struct statvfs disk;
  if (stat(input.c_str(), &raw) != 0 || statvfs(folder_of(output).c_str(), &disk) != 0)
    return std::string();
  const long long free_bytes = (long long)disk.f_bavail * (long long)disk.f_frsize;
  // Some file systems count no inodes at all (f_files 0): that is not a full disk.
  const bool no_inode_left = disk.f_files != 0 && disk.f_favail == 0;
  if (no_inode_left || free_bytes < k_tiff_room_per_raw_byte * (long long)raw.st_size)
    return "cannot write " + output + ": not enough free space on its disk";
  // A photo the library may not open for writing is copied into the temporary folder.
  if (access(input.c_str(), W_OK) != 0) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string tmp_folder = tmp && *tmp ? tmp : "/tmp";
    if (statvfs(tmp_folder.c_str(), &disk) == 0 &&
        (long long)disk.f_bavail * (long long)disk.f_frsize < (long long)raw.st_size)
      return "cannot copy it into the temporary folder " + tmp_folder +
             ": not enough free space on its disk";
  }
  return std::string();
}

// ---------------------------------------------------------------------------------
// How many conversions the machine takes at once.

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

// Bytes the system can give without swapping, or -1 when it does not say.
long long available_memory() {
  const long long kib = read_keyed("/proc/meminfo", "MemAvailable:");
  long long available = kib < 0 ? -1 : kib * 1024;
  const long long cgroup = cgroup_headroom();
  if (cgroup >= 0 && (available < 0 || cgroup < available)) available = cgroup;
  return available;
}

int default_jobs() {
  long long jobs = usable_cores();
  const long long memory = available_memory();
  if (memory >= 0) jobs = std::min(jobs, memory / k_peak_bytes_per_conversion);
  return int(std::max(1LL, std::min<long long>(jobs, k_max_jobs)));
}

// ---------------------------------------------------------------------------------
// The batch.

struct Job {
  Job(std::string input, std::string output)
      : m_input(std::move(input)), m_output(std::move(output)) {}

  std::string m_input;
  std::string m_output;
  std::string m_refusal;   // why it is not converted at all; empty when it is tried
  int m_result = -1;
  bool m_skipped = false;
};

struct Options {
  std::vector<std::string> m_names;   // the words that are not options, in order
  std::vector<std::string> m_lists;   // --files-from, in order
  std::string m_out_dir;
  bool m_have_out_dir = false;
  bool m_null = false;
  bool m_keep_existing = false;
  int m_jobs = 0;   // 0: as the machine allows
};

struct Plan {
  std::vector<Job> m_jobs;
  bool m_batch = false;       // a summary, and a batch's exit status
  bool m_to_stdout = false;   // the single job's TIFF goes to standard output
  bool m_keep_existing = false;
  int m_threads = 1;
};

class Progress {
public:
  // TERM=dumb (Emacs' shell, some CI logs) cannot erase a line: each update is a line
  // of its own there.
  Progress(size_t total, bool shown, bool erasable)
      : m_total(total), m_shown(shown), m_erasable(erasable),
        m_start(std::chrono::steady_clock::now()) {
    // The clock on the line moves while a long photo is being developed, so a slow file
    // does not look like a hung program.
    if (m_shown) m_ticker = std::thread([this] { tick(); });
  }
  ~Progress() { end(); }

  void started(const std::string& file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_in_flight;
    m_current = file;
    draw();
  }
  void finished(bool was_started) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_done;
    if (was_started) --m_in_flight;
    // On a dumb terminal the next file's line, or the summary, tells the count.
    if (m_erasable) draw();
  }
  // Writes "zrawconv: FILE: REASON" without allocating, so that a failure for want of
  // memory can still be told.
  void failure(const std::string& file, const char* reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    clear();
    std::fprintf(stderr, "zrawconv: %s: %s\n", file.c_str(), reason);
    if (m_erasable) draw();
  }
  void end() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_ended) return;
      m_ended = true;
      clear();
      std::fflush(stderr);
    }
    m_wake.notify_all();
    if (m_ticker.joinable()) m_ticker.join();
  }

private:
  void tick() {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      next += std::chrono::seconds(1);
      if (m_wake.wait_until(lock, next, [this] { return m_ended; })) return;
      if (m_in_flight > 0) draw();
    }
  }
  void clear() {
    if (m_shown && m_erasable) std::fputs("\r\033[K", stderr);
  }
  void draw() {
    if (!m_shown || m_ended) return;
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::steady_clock::now() - m_start)
                                  .count();
    std::fprintf(stderr, m_erasable ? "\r\033[K[%zu/%zu] %s  %lld:%02lld"
                                    : "[%zu/%zu] %s  %lld:%02lld\n",
                 m_done, m_total, base_name(m_current).c_str(), seconds / 60, seconds % 60);
    std::fflush(stderr);
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  size_t m_done = 0;
  size_t m_in_flight = 0;
  size_t m_total;
  bool m_shown;
  bool m_erasable;
  bool m_ended = false;
  std::string m_current;
  std::chrono::steady_clock::time_point m_start;
  std::thread m_ticker;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "zrawconv: %s\nTry 'zrawconv --help' for more information.\n",
               message.c_str());
  return k_exit_usage;
}

int name_error(const std::string& name, const char* why) {
  std::fprintf(stderr, "zrawconv: %s: %s\n", printable(name).c_str(), why);
  return k_exit_usage;
}

// Removes the folder and whatever stands in it; a name the library adds meanwhile
// makes the folder not empty, so this looks again.
void remove_scratch(const std::string& folder) {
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

// SIGINT and SIGTERM, taken by one thread with sigwait while every other thread keeps
// them blocked, so that the answer runs as ordinary code and not in a handler: the
// first stops new files from starting, the second ends the process at once. Block()
// must come before any other thread is started, the library's included, since threads
// inherit the mask.
class Interruption {
public:
  static void block() {
    sigset_t set = signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }

  // A scratch folder, when given, is removed before a second signal ends the process;
  // it must outlive stop().
  void start(bool end_line_needed, const std::string* scratch) {
    m_end_line_needed = end_line_needed;
    m_scratch = scratch;
    m_thread = std::thread([this] { wait(); });
  }

  void stop() {
    m_done = true;
    pthread_kill(m_thread.native_handle(), SIGTERM);
    m_thread.join();
  }

  [[nodiscard]] bool requested() const { return m_requested; }

private:
  static sigset_t signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
  }

  void wait() {
    const sigset_t set = signals();
    for (int received = 0;;) {
      int signal_number = 0;
      if (sigwait(&set, &signal_number) != 0) continue;
      if (m_done) return;
      if (++received == 1) {
        m_requested = true;
        continue;
      }
      // Conversions in flight are abandoned; the SDK writes a TIFF under its name only
      // once it is complete.
      if (m_end_line_needed) {
        const char end_line[] = "\r\033[K";
        ssize_t ignored = write(STDERR_FILENO, end_line, sizeof end_line - 1);
        (void)ignored;
      }
      if (m_scratch) remove_scratch(*m_scratch);
      _exit(k_exit_interrupted);
    }
  }

  std::thread m_thread;
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_requested{false};
  bool m_end_line_needed = false;
  const std::string* m_scratch = nullptr;
};

// One conversion, which whatever happens inside the library answers a result and a
// reason, and never ends the batch.
int convert_one(convert_raw_to_tiff_fn convert, const Job& job, std::string& reason) {
  int result;
  try {
    result = convert(location_of(job.m_input), location_of(job.m_output));
  } catch (const std::bad_alloc&) {
    reason = "memory ran out while converting it";
    return zrawerr_not_converted;
  } catch (...) {
    reason = "the converter failed unexpectedly";
    return zrawerr_not_converted;
  }
  if (result == zrawerr_ok) return result;
  try {
    if (result == zrawerr_not_converted) {
      reason = output_problem(job.m_output);
      if (reason.empty()) reason = room_problem(job.m_input, job.m_output);
    }
    if (reason.empty()) reason = reason_for(result);
  } catch (const std::bad_alloc&) {
    reason.clear();
  }
  return result;
}

std::string temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// A folder of this process's own for the TIFF that goes to standard output (libtiff
// seeks in what it writes, which a pipe cannot do). Made in a temporary folder where
// no other user can rename it away and plant another. Answers the reason when it
// cannot be made.
std::string make_scratch(std::string& folder) {
  const std::string tmp = temporary_folder();
  if (!is_utf8(tmp)) return "the temporary folder's name is not valid UTF-8";
  if (!ZFile::inq_is_trusted_directory(ZFileLocation(from_mb(tmp.c_str()), true)))
    return "cannot use the temporary folder " + tmp +
           ": other users may write in it and it has no sticky bit";
  std::string pattern = tmp + (tmp.back() == '/' ? "" : "/") + "zrawconv-XXXXXX";
  if (!mkdtemp(&pattern[0]))
    return "cannot make a folder in the temporary folder " + tmp + ": " + std::strerror(errno);
  folder = pattern;
  return std::string();
}

// Copies the finished TIFF to standard output; the reason when it could not.
std::string copy_to_stdout(const std::string& tiff) {
  // A reader that went away must not kill the process before the scratch folder is
  // gone: the write then fails with EPIPE instead. The signal is blocked in this
  // thread alone, after the last develop helper was started, so no helper inherits it.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  const int in = open(tiff.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return std::string("cannot read its TIFF back: ") + std::strerror(errno);
  std::unique_ptr<char[]> buffer(new char[1 << 20]);
  std::string problem;
  for (;;) {
    const ssize_t got = read(in, buffer.get(), 1 << 20);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      problem = std::string("cannot read its TIFF back: ") + std::strerror(errno);
      break;
    }
    if (got == 0) break;
    for (ssize_t put = 0; put < got && problem.empty();) {
      const ssize_t n = write(STDOUT_FILENO, buffer.get() + put, size_t(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) problem = std::string("cannot write standard output: ") + std::strerror(errno);
      else put += n;
    }
    if (!problem.empty()) break;
  }
  close(in);
  return problem;
}

// Reads the names a --files-from list gives; false, with the reason, when it cannot
// be read. Empty names are no names: a list ends with its separator, or does not.
bool read_list(const std::string& list, bool null_separated, std::vector<std::string>& names,
               std::string& reason) {
  const bool from_stdin = list == "-";
  const int fd = from_stdin ? STDIN_FILENO : open(list.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = std::strerror(errno);
      ok = false;
    }
    if (got <= 0) break;
    text.append(buffer, size_t(got));
  }
  if (!from_stdin) close(fd);
  const char separator = null_separated ? '\0' : '\n';
  for (size_t at = 0; ok && at < text.size();) {
    size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    if (end > at) names.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return ok;
}

// ---------------------------------------------------------------------------------
// parse -> plan -> run

// Reads the options into options; answers an exit status when the program ends here
// (--help, --version, a usage error), else k_go_on.
int parse(int argc, char** argv, Options& options) {
  std::vector<option> longs;
  // The leading ':' makes a missing value answer ':' and leaves the messages to us.
  std::string shorts = ":";
  for (const OptionSpec& o : k_options) {
    longs.push_back({o.m_long, o.m_value ? required_argument : no_argument, nullptr, o.m_id});
    if (o.m_id < 256) shorts += std::string(1, char(o.m_id)) + (o.m_value ? ":" : "");
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;
  for (;;) {
    const int id = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
    if (id == -1) break;
    // A long option is a word of its own, which getopt has just passed; a short one may
    // sit inside a cluster (-kx), so only optopt tells which letter was meant.
    const std::string word = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
    const bool long_form = word.compare(0, 2, "--") == 0;
    const std::string name = long_form ? word.substr(0, word.find('='))
                                       : std::string("-") + char(optopt);
    switch (id) {
      case option_help:
        std::fputs(usage_text().c_str(), stdout);
        return 0;
      case option_version:
        std::printf("zrawconv (zraw) %s\nLibRaw %s\n", ZRAWCONV_VERSION, ZRAWCONV_LIBRAW_VERSION);
        return 0;
      case option_output:
        options.m_out_dir = optarg;
        options.m_have_out_dir = true;
        break;
      case option_jobs: {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(optarg, &end, 10);
        if (!*optarg || *end || errno != 0 || n < 1 || n > k_max_jobs)
          return usage_error("-j takes a number from 1 to 256");
        options.m_jobs = int(n);
        break;
      }
      case option_files_from:
        options.m_lists.push_back(optarg);
        break;
      case option_null:
        options.m_null = true;
        break;
      case option_keep_existing:
        options.m_keep_existing = true;
        break;
      case ':':
        return usage_error("missing value after " + name);
      default:
        // optopt names a long option of the table that was given a value it does not take.
        if (long_form && optopt != 0) return usage_error(name + " takes no value");
        return usage_error("unknown option " + name);
    }
  }
  for (int i = optind; i < argc; ++i) options.m_names.push_back(argv[i]);
  return k_go_on;
}

// Turns the options into the jobs to run; answers an exit status when nothing is to be
// run (a usage error, a name refused), else k_go_on. Nothing is written here.
int plan(const Options& options, Plan& plan) {
  const char k_not_utf8[] = "the name is not valid UTF-8, and zrawconv takes only UTF-8 names";
  if (options.m_null && options.m_lists.empty())
    return usage_error("--null applies to the names of --files-from");
  if (options.m_have_out_dir && options.m_out_dir.empty())
    return usage_error("-o needs a directory");
  if (options.m_have_out_dir && !is_utf8(options.m_out_dir))
    return name_error(options.m_out_dir, k_not_utf8);
  for (const std::string& name : options.m_names)
    if (!is_utf8(name)) return name_error(name, k_not_utf8);

  std::vector<std::string> inputs = options.m_names;
  std::string output;   // the one OUT of IN.CR2 OUT.tiff
  const bool from_lists = !options.m_lists.empty();
  if (!options.m_have_out_dir && !from_lists && inputs.size() == 2) {
    output = inputs.back();
    inputs.pop_back();
  }
  for (const std::string& name : inputs) {
    if (name == "-")
      return name_error(name, "a raw photo cannot be read from standard input; name its file");
  }
  for (const std::string& list : options.m_lists) {
    std::string reason;
    const size_t before = inputs.size();
    if (!read_list(list, options.m_null, inputs, reason)) {
      std::fprintf(stderr, "zrawconv: cannot read %s: %s\n",
                   list == "-" ? "standard input" : printable(list).c_str(), reason.c_str());
      return k_exit_usage;
    }
    for (size_t i = before; i < inputs.size(); ++i)
      if (!is_utf8(inputs[i])) return name_error(inputs[i], k_not_utf8);
  }
  if (inputs.empty() && !from_lists) return usage_error("no raw file given");

  plan.m_keep_existing = options.m_keep_existing;
  // A list may well be empty (a job array's last shard): that is nothing to do.
  plan.m_batch = from_lists || inputs.size() > 1;
  if (options.m_have_out_dir) {
    const std::string& out_dir = options.m_out_dir;
    const std::string dir = out_dir.back() == '/' ? out_dir : out_dir + "/";
    for (const std::string& f : inputs) plan.m_jobs.emplace_back(f, dir + tiff_name_for(f));
  } else if (inputs.size() == 1) {
    const bool output_named = !output.empty();
    if (!output_named) output = beside(inputs[0], tiff_name_for(inputs[0]));
    if (output == "-") {
      if (isatty(STDOUT_FILENO))
        return usage_error("standard output is a terminal; send the TIFF into a file or a pipe");
      if (fcntl(STDOUT_FILENO, F_GETFL) < 0) return usage_error("standard output is not open");
      plan.m_to_stdout = true;
    } else {
      // Two raw files where one photo and its TIFF were meant: a shell pattern that
      // matched two photos would otherwise turn the second into a TIFF of the first.
      if (output_named && (has_raw_extension(output) || holds_a_raw_photo(output)))
        return name_error(output,
                          "the output would be a raw file; to convert several files, use -o DIR");
      if (same_file(inputs[0], output))
        return name_error(inputs[0], "the output would replace the raw file itself");
    }
    plan.m_jobs.emplace_back(inputs[0], output);
  } else if (!inputs.empty()) {
    return usage_error("several files need -o DIR");
  }

  // Two inputs of one name (a.CR2, a.CRW) must not overwrite each other's TIFF, and a
  // TIFF must never replace the photo it comes from.
  std::map<std::string, size_t> first_of_output;
  for (size_t i = 0; i < plan.m_jobs.size(); ++i) {
    Job& job = plan.m_jobs[i];
    if (!first_of_output.emplace(job.m_output, i).second)
      job.m_refusal = "another input already writes " + job.m_output;
    else if (same_file(job.m_input, job.m_output))
      job.m_refusal = "the output would replace the raw file itself";
  }
  plan.m_threads = options.m_jobs > 0 ? options.m_jobs : default_jobs();
  return k_go_on;
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void print_summary(const Plan& plan, size_t not_started) {
  size_t converted = 0, skipped = 0;
  for (const Job& job : plan.m_jobs) {
    if (job.m_skipped)
      ++skipped;
    else if (job.m_result == zrawerr_ok)
      ++converted;
  }
  const size_t failed = plan.m_jobs.size() - converted - skipped - not_started;
  std::string line = "zrawconv: converted " + std::to_string(converted) + " of " +
                     std::to_string(plan.m_jobs.size());
  if (skipped) line += ", " + std::to_string(skipped) + " skipped";
  if (failed) line += ", " + std::to_string(failed) + " failed";
  std::fprintf(stderr, "%s\n", line.c_str());
}

int run(Plan& plan) {
  std::vector<Job>& batch = plan.m_jobs;
  if (batch.empty()) {
    print_summary(plan, 0);
    return 0;
  }
  const std::string lib = library_path();
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "zrawconv: cannot load %s: %s\n", lib.c_str(), dlerror());
    return k_exit_usage;
  }
  auto convert = reinterpret_cast<convert_raw_to_tiff_fn>(dlsym(handle, "convert_raw_to_tiff"));
  if (!convert) {
    std::fprintf(stderr, "zrawconv: %s has no convert_raw_to_tiff\n", lib.c_str());
    return k_exit_usage;
  }

  std::string scratch;
  if (plan.m_to_stdout) {
    const std::string problem = make_scratch(scratch);
    if (!problem.empty()) {
      std::fprintf(stderr, "zrawconv: %s: %s\n", batch[0].m_input.c_str(), problem.c_str());
      return zrawerr_not_converted;
    }
    batch[0].m_output = scratch + "/zrawconv.tiff";
  }

  const bool progress_shown = batch.size() > 1 && isatty(STDERR_FILENO);
  const char* term = std::getenv("TERM");
  const bool erasable = term && *term && std::strcmp(term, "dumb") != 0;
  Interruption interruption;
  interruption.start(progress_shown && erasable, scratch.empty() ? nullptr : &scratch);
  Progress progress(batch.size(), progress_shown, erasable);
  for (const Job& job : batch)
    if (!job.m_refusal.empty()) progress.failure(job.m_input, job.m_refusal.c_str());

  std::atomic<size_t> next{0};
  std::atomic<size_t> not_started{0};
  auto worker = [&]() {
    for (size_t i = next++; i < batch.size(); i = next++) {
      Job& job = batch[i];
      if (!job.m_refusal.empty()) {
        job.m_result = zrawerr_not_converted;
        progress.finished(false);
        continue;
      }
      if (interruption.requested()) {
        ++not_started;
        continue;
      }
      // A TIFF is only ever put under its name once complete, so one that stands there
      // is a finished conversion of an earlier run.
      if (plan.m_keep_existing && !plan.m_to_stdout && is_regular_file(job.m_output)) {
        job.m_skipped = true;
        job.m_result = zrawerr_ok;
        progress.finished(false);
        continue;
      }
      progress.started(job.m_input);
      std::string reason;
      struct stat input;
      // A missing photo is the library's to report (10); for one that is there, what
      // stands in the output's way is known before a second is spent developing it.
      if (stat(job.m_input.c_str(), &input) == 0) reason = output_problem(job.m_output);
      if (!reason.empty())
        job.m_result = zrawerr_not_converted;
      else
        job.m_result = convert_one(convert, job, reason);
      if (job.m_result != zrawerr_ok)
        progress.failure(job.m_input, reason.empty() ? "memory ran out" : reason.c_str());
      progress.finished(true);
    }
  };
  std::vector<std::thread> threads;
  const size_t n_threads = std::min<size_t>(size_t(plan.m_threads), batch.size());
  for (size_t t = 1; t < n_threads; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  progress.end();

  // A signal during the conversion means the user no longer wants its TIFF.
  if (plan.m_to_stdout && batch[0].m_result == zrawerr_ok && !interruption.requested()) {
    const std::string problem = copy_to_stdout(batch[0].m_output);
    if (!problem.empty()) {
      std::fprintf(stderr, "zrawconv: %s: %s\n", batch[0].m_input.c_str(), problem.c_str());
      batch[0].m_result = zrawerr_not_converted;
    }
  }
  if (!scratch.empty()) remove_scratch(scratch);
  const bool interrupted = interruption.requested();
  interruption.stop();

  if (plan.m_batch) print_summary(plan, not_started);
  if (interrupted) {
    if (not_started > 0)
      std::fprintf(stderr, "zrawconv: interrupted; %zu of %zu files were not started\n",
                   not_started.load(), batch.size());
    return k_exit_interrupted;
  }
  if (!plan.m_batch) return batch[0].m_result;
  for (const Job& job : batch)
    if (job.m_result != zrawerr_ok) return k_exit_batch_failed;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Interruption::block();
  Options options;
  int status = parse(argc, argv, options);
  if (status != k_go_on) return status;
  Plan batch;
  status = plan(options, batch);
  if (status != k_go_on) return status;
  return run(batch);
}
