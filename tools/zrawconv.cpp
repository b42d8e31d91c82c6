// zrawconv: turns Canon raw photos (.cr2, .crw) into 16-bit TIFFs through libzraw.so,
// loaded with dlopen exactly as a host application loads it.

#include "ZFileLocation.h"
#include "ZMBString.h"
#include "ZRaw.h"
#include "ZUString.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

const char k_usage[] =
    "usage: zrawconv [-j N] IN.CR2 [OUT.tiff]\n"
    "       zrawconv [-j N] -o DIR FILE...\n"
    "Converts Canon raw photos (.cr2, .crw) into 16-bit RGB TIFF files.\n"
    "  OUT.tiff   where to write the TIFF (default: the input's name with .tiff, beside it)\n"
    "  -o DIR     write each FILE's TIFF into DIR, named after the FILE\n"
    "  -j N       convert N files at once (default 1)\n"
    "  --help     show this text\n"
    "Exit status: 0 when every file was converted; for a single file the converter's\n"
    "code (10: raw file not found, 11: not converted); 1 for a batch with failures;\n"
    "2 for a usage error or when libzraw.so cannot be loaded.\n";

const int k_exit_usage = 2;
const int k_exit_batch_failed = 1;
const int k_exit_interrupted = 130;

// A 16-bit RGB TIFF takes 6 bytes a pixel, a Canon raw file 1 to 2 with its previews;
// a folder with less room than this many times the raw file cannot take its TIFF.
const long long k_tiff_room_per_raw_byte = 12;

struct Job {
  std::string m_input;
  std::string m_output;
  int m_result = -1;
};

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

std::string library_path() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "libzraw.so";
  exe[n] = 0;
  return beside(exe, "libzraw.so");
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

class Progress {
public:
  Progress(size_t total, bool shown)
      : m_total(total), m_shown(shown), m_start(std::chrono::steady_clock::now()) {}

  void started(const std::string& file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = file;
    draw();
  }
  void finished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_done;
    draw();
  }
  // Writes "zrawconv: FILE: REASON" without allocating, so that a failure for want of
  // memory can still be told.
  void failure(const std::string& file, const char* reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    clear();
    std::fprintf(stderr, "zrawconv: %s: %s\n", file.c_str(), reason);
    draw();
  }
  void end() {
    std::lock_guard<std::mutex> lock(m_mutex);
    clear();
  }

private:
  void clear() {
    if (m_shown) std::fputs("\r\033[K", stderr);
  }
  void draw() {
    if (!m_shown) return;
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::steady_clock::now() - m_start)
                                  .count();
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %s  %lld:%02lld", m_done, m_total,
                 base_name(m_current).c_str(), seconds / 60, seconds % 60);
    std::fflush(stderr);
  }

  std::mutex m_mutex;
  size_t m_done = 0;
  size_t m_total;
  bool m_shown;
  std::string m_current;
  std::chrono::steady_clock::time_point m_start;
};

int usage_error(const char* message) {
  std::fprintf(stderr, "zrawconv: %s\n%s", message, k_usage);
  return k_exit_usage;
}

int name_error(const std::string& name, const char* why) {
  std::fprintf(stderr, "zrawconv: %s: %s\n", printable(name).c_str(), why);
  return k_exit_usage;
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

  void start(bool progress_shown) {
    m_progress_shown = progress_shown;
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
      if (m_progress_shown) {
        const char end_line[] = "\r\033[K";
        ssize_t ignored = write(STDERR_FILENO, end_line, sizeof end_line - 1);
        (void)ignored;
      }
      _exit(k_exit_interrupted);
    }
  }

  std::thread m_thread;
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_requested{false};
  bool m_progress_shown = false;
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

}  // namespace

int main(int argc, char** argv) {
  Interruption::block();

  std::string out_dir;
  bool have_out_dir = false;
  int jobs = 1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(k_usage, stdout);
      return 0;
    } else if (arg == "-o" || arg == "-j") {
      if (i + 1 >= argc) return usage_error(("missing value after " + arg).c_str());
      const std::string value = argv[++i];
      if (arg == "-o") {
        out_dir = value;
        have_out_dir = true;
      } else {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || n < 1 || n > 256)
          return usage_error("-j takes a number from 1 to 256");
        jobs = int(n);
      }
    } else if (arg == "--") {
      for (++i; i < argc; ++i) files.push_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error(("unknown option " + arg).c_str());
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return usage_error("no raw file given");

  const char k_not_utf8[] = "the name is not valid UTF-8, and zrawconv takes only UTF-8 names";
  if (have_out_dir && !is_utf8(out_dir)) return name_error(out_dir, k_not_utf8);
  for (const std::string& f : files)
    if (!is_utf8(f)) return name_error(f, k_not_utf8);

  std::vector<Job> batch;
  if (have_out_dir) {
    if (out_dir.empty()) return usage_error("-o needs a directory");
    const std::string dir = out_dir.back() == '/' ? out_dir : out_dir + "/";
    for (const std::string& f : files) batch.push_back({f, dir + tiff_name_for(f)});
  } else if (files.size() <= 2) {
    const std::string output = files.size() == 2 ? files[1] : beside(files[0], tiff_name_for(files[0]));
    // Two raw files where one photo and its TIFF were meant: a shell pattern that
    // matched two photos would otherwise turn the second into a TIFF of the first.
    if (files.size() == 2 && (has_raw_extension(output) || holds_a_raw_photo(output)))
      return name_error(output,
                        "the output would be a raw file; to convert several files, use -o DIR");
    if (same_file(files[0], output))
      return name_error(files[0], "the output would replace the raw file itself");
    batch.push_back({files[0], output});
  } else {
    return usage_error("several files need -o DIR");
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

  const bool progress_shown = batch.size() > 1 && isatty(STDERR_FILENO);
  Progress progress(batch.size(), progress_shown);
  Interruption interruption;
  interruption.start(progress_shown);
  // Two inputs of one name (a.CR2, a.CRW) must not overwrite each other's TIFF, and a
  // TIFF must never replace the photo it comes from.
  std::map<std::string, size_t> first_of_output;
  std::vector<bool> refused(batch.size(), false);
  for (size_t i = 0; i < batch.size(); ++i) {
    Job& job = batch[i];
    auto seen = first_of_output.emplace(job.m_output, i);
    if (!seen.second || same_file(job.m_input, job.m_output)) {
      refused[i] = true;
      job.m_result = zrawerr_not_converted;
      progress.failure(job.m_input, seen.second
                                        ? "the output would replace the raw file itself"
                                        : ("another input already writes " + job.m_output).c_str());
    }
  }

  std::atomic<size_t> next{0};
  std::atomic<size_t> not_started{0};
  auto worker = [&]() {
    for (size_t i = next++; i < batch.size(); i = next++) {
      if (interruption.requested()) {
        if (!refused[i]) ++not_started;
        continue;
      }
      if (refused[i]) {
        progress.finished();
        continue;
      }
      Job& job = batch[i];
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
      progress.finished();
    }
  };
  std::vector<std::thread> threads;
  const size_t n_threads = std::min<size_t>(size_t(jobs), batch.size());
  for (size_t t = 1; t < n_threads; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  progress.end();
  const bool interrupted = interruption.requested();
  interruption.stop();

  if (interrupted) {
    if (not_started > 0)
      std::fprintf(stderr, "zrawconv: interrupted; %zu of %zu files were not started\n",
                   not_started.load(), batch.size());
    return k_exit_interrupted;
  }
  if (batch.size() == 1) return batch[0].m_result;
  for (const Job& job : batch)
    if (job.m_result != zrawerr_ok) return k_exit_batch_failed;
  return 0;
}
