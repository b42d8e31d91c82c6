// zrawconv: turns Canon raw photos (.cr2, .crw) into 16-bit TIFFs through libzraw.so,
// loaded with dlopen exactly as a host application loads it.

#include "ZFileLocation.h"
#include "ZMBString.h"
#include "ZRaw.h"
#include "ZUString.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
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
  void failure(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    clear();
    std::fprintf(stderr, "%s\n", line.c_str());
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

}  // namespace

int main(int argc, char** argv) {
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

  std::vector<Job> batch;
  if (have_out_dir) {
    if (out_dir.empty()) return usage_error("-o needs a directory");
    const std::string dir = out_dir.back() == '/' ? out_dir : out_dir + "/";
    for (const std::string& f : files) batch.push_back({f, dir + tiff_name_for(f)});
  } else if (files.size() <= 2) {
    const std::string output = files.size() == 2 ? files[1] : beside(files[0], tiff_name_for(files[0]));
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

  Progress progress(batch.size(), batch.size() > 1 && isatty(STDERR_FILENO));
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
      progress.failure("zrawconv: " + job.m_input + ": " +
                       (seen.second ? "the output would replace the raw file itself"
                                    : "another input already writes " + job.m_output));
    }
  }

  std::atomic<size_t> next{0};
  auto worker = [&]() {
    for (size_t i = next++; i < batch.size(); i = next++) {
      if (refused[i]) {
        progress.finished();
        continue;
      }
      Job& job = batch[i];
      progress.started(job.m_input);
      job.m_result = convert(location_of(job.m_input), location_of(job.m_output));
      if (job.m_result != zrawerr_ok)
        progress.failure("zrawconv: " + job.m_input + ": " + reason_for(job.m_result));
      progress.finished();
    }
  };
  std::vector<std::thread> threads;
  const size_t n_threads = std::min<size_t>(size_t(jobs), batch.size());
  for (size_t t = 1; t < n_threads; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  progress.end();

  if (batch.size() == 1) return batch[0].m_result;
  for (const Job& job : batch)
    if (job.m_result != zrawerr_ok) return k_exit_batch_failed;
  return 0;
}
