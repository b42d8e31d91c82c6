// A host that converts many raw files at once, for the concurrency suite: it loads
// libzraw.so from its own folder with dlopen, as zrawconv and an image editor do, and
// releases all its threads and the zrawconv processes it is given at one moment, so
// that their conversions begin together.
//
//   zraw_concurrency_host THREADS IN OUT [IN OUT]... [-- ZRAWCONV_ARG...]...
//
// Each IN OUT pair is converted by one of THREADS threads; each group after a "--" is
// the argument list of one zrawconv process, found in $ZRAW_STAGED_BIN or beside this
// program. Prints "convert RESULT IN" for each pair and "zrawconv STATUS" for each
// process, in the order given, and exits 0 once all have ended; 2 for a usage error.

#include "ZFileLocation.h"
#include "ZMBString.h"
#include "ZRaw.h"
#include "ZUString.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string own_folder() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  exe[n] = 0;
  const std::string path = exe;
  return path.substr(0, path.find_last_of('/'));
}

// Lets every thread go at once.
class StartingGate {
public:
  void wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_open.wait(lock, [this] { return m_opened; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_opened = true;
    }
    m_open.notify_all();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_open;
  bool m_opened = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: zraw_concurrency_host THREADS IN OUT [IN OUT]... [-- ZRAWCONV_ARG...]...\n",
               stderr);
    return 2;
  }
  const int n_threads = std::atoi(argv[1]);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::vector<std::string>> processes;
  int i = 2;
  for (; i < argc && std::string(argv[i]) != "--"; i += 2) {
    if (i + 1 >= argc) {
      std::fputs("zraw_concurrency_host: an input without an output\n", stderr);
      return 2;
    }
    pairs.emplace_back(argv[i], argv[i + 1]);
  }
  for (; i < argc; ++i) {
    if (std::string(argv[i]) == "--")
      processes.emplace_back();
    else
      processes.back().push_back(argv[i]);
  }
  if (n_threads < 1 || (pairs.empty() && processes.empty())) {
    std::fputs("zraw_concurrency_host: nothing to do\n", stderr);
    return 2;
  }

  const std::string folder = own_folder();
  const std::string lib = folder + "/libzraw.so";
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "zraw_concurrency_host: cannot load %s: %s\n", lib.c_str(), dlerror());
    return 2;
  }
  auto convert = reinterpret_cast<convert_raw_to_tiff_fn>(dlsym(handle, "convert_raw_to_tiff"));
  if (!convert) return 2;
  const char* staged = std::getenv("ZRAW_STAGED_BIN");
  const std::string zrawconv = (staged && *staged ? std::string(staged) : folder) + "/zrawconv";

  // The locations are made before the gate opens, so that the conversions themselves
  // are what starts together.
  std::vector<ZFileLocation> raws, tiffs;
  for (const auto& pair : pairs) {
    raws.emplace_back(from_mb(pair.first.c_str()), false);
    tiffs.emplace_back(from_mb(pair.second.c_str()), false);
  }
  std::vector<int> results(pairs.size(), -1);
  std::atomic<size_t> next{0};
  StartingGate gate;
  std::vector<std::thread> threads;
  for (int t = 0; t < n_threads && !pairs.empty(); ++t) {
    threads.emplace_back([&] {
      gate.wait();
      for (size_t k = next++; k < pairs.size(); k = next++) {
        try {
          results[k] = convert(raws[k], tiffs[k]);
        } catch (const std::bad_alloc&) {
          results[k] = -2;
        }
      }
    });
  }

  std::vector<std::vector<char*>> process_argv(processes.size());
  for (size_t p = 0; p < processes.size(); ++p) {
    process_argv[p].push_back(const_cast<char*>(zrawconv.c_str()));
    for (std::string& arg : processes[p]) process_argv[p].push_back(&arg[0]);
    process_argv[p].push_back(nullptr);
  }
  std::vector<pid_t> pids(processes.size(), -1);
  gate.open();
  for (size_t p = 0; p < processes.size(); ++p) {
    if (posix_spawn(&pids[p], zrawconv.c_str(), nullptr, nullptr, process_argv[p].data(),
                    environ) != 0)
      pids[p] = -1;
  }
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < pairs.size(); ++k)
    std::printf("convert %d %s\n", results[k], pairs[k].first.c_str());
  for (pid_t pid : pids) {
    int status = 0;
    if (pid > 0) {
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    std::printf("zrawconv %d\n", pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return 0;
}
