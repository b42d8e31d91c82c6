// The develop helper: LibRaw runs in a child process, so whatever ends that process
// (a crash, an abort inside OpenMP, exhausted memory, a kill) is an error code for the
// host, which lives on with nothing left behind: no TIFF, no temporary file, no zombie.
// The helper starts with nothing of the host but what it needs, prints nowhere the host
// can see, and shares the machine's threads with the other developments in progress.

#include "EdsHelperTimeout.h"
#include "EdsTestSupport.h"
#ifdef EDSDK_TESTS_HAVE_FIXTURES
#include "ZRawFixtures.h"
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <future>
#include <map>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>

using namespace edsdk_test;

namespace {

// ---- The helper processes of this test ---------------------------------------------

struct Child {
  pid_t m_pid;
  char m_state;   // as in /proc/PID/stat: Z for a zombie
  std::string m_name;
};

// The text of a file under /proc; empty when it cannot be read. Not through the C++
// streams: a process of the machine may end between the open and the read, which then
// fails with ESRCH, and libstdc++'s stream buffer throws for a failed read.
std::string read_proc(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) text.clear();   // ended meanwhile: as if it had ended before
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

// Every child of parent, zombies included. Any other process may end while it is
// looked at.
std::vector<Child> children_of(pid_t parent) {
  std::vector<Child> found;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return found;
  while (dirent* entry = readdir(proc.get())) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
      continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = '?';
    pid_t parent_of = 0;
    rest >> state >> parent_of;
    if (parent_of == parent)
      found.push_back({pid, state, stat.substr(open + 1, close - open - 1)});
  }
  return found;
}

std::vector<Child> children() { return children_of(getpid()); }

std::string describe(const std::vector<Child>& list) {
  std::string text;
  for (const Child& c : list)
    text += " " + c.m_name + "[" + std::to_string(c.m_pid) + "] " + c.m_state;
  return text.empty() ? " none" : text;
}

// The one helper of host alive, waiting up to ten seconds for it to appear; 0 when
// there is none.
pid_t wait_for_helper(pid_t host = getpid()) {
  for (int i = 0; i < 10000; ++i) {
    for (const Child& c : children_of(host)) {
      if (c.m_name == "edsdk-develop" && c.m_state != 'Z') return c.m_pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// Waits until pid has died (a zombie, or reaped by someone else).
void wait_for_death(pid_t pid) {
  for (int i = 0; i < 10000; ++i) {
    const std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "process " << pid << " did not die";
}

// The entries of /proc/PID/environ.
std::map<std::string, std::string> environment_of(pid_t pid) {
  std::map<std::string, std::string> values;
  std::istringstream in(read_proc("/proc/" + std::to_string(pid) + "/environ"));
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) values[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return values;
}

// Descriptor number to what it is open on, for PID.
std::map<int, std::string> descriptors_of(pid_t pid) {
  std::map<int, std::string> open;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    open[std::atoi(entry.path().filename().c_str())] = std::filesystem::read_symlink(entry, ec);
  return open;
}

// A mask line of /proc/PID/status (SigBlk, SigIgn) as a number.
unsigned long long signal_mask(pid_t pid, const std::string& field) {
  std::istringstream in(read_proc("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << "no " << field << " for " << pid;
  return ~0ull;
}

unsigned long long bit(int signal) { return 1ull << (signal - 1); }

int cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// An SDK failure that sends the converter to 11: not success, and never 34, which
// would make it retry through a copy.
::testing::AssertionResult is_failure_code(EdsError err) {
  if (err != EDS_ERR_OK && err != EDS_ERR_FILE_OPEN_ERROR) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "answered " << err;
}

/// One environment variable set for a scope, put back afterwards.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const char* value) : m_name(name) {
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    if (m_had) m_old = old;
    setenv(name, value, 1);
  }
  ~EnvironmentVariable() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }

 private:
  std::string m_name, m_old;
  bool m_had = false;
};

class EdsHelperTest : public ::testing::Test {
 protected:
  // The helpers crashed on purpose here leave no core files.
  void SetUp() override {
    rlimit core{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    core.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &core), 0);
  }
  void TearDown() override {
    EXPECT_EQ(children().size(), 0u) << "children left:" << describe(children());
  }
  ZScratchFolder m_dir;
};

// ---- How the helper starts ---------------------------------------------------------

TEST_F(EdsHelperTest, HelperStartsWithNothingOfTheHostButItsInput) {
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  // A host with a descriptor that any child would inherit, Ctrl-C ignored, SIGTERM
  // blocked, its own OpenMP wishes, and libgomp asked to print its settings.
  const int inheritable = open("/dev/zero", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  EnvironmentVariable policy("OMP_WAIT_POLICY", "ACTIVE");
  EnvironmentVariable threads("OMP_NUM_THREADS", "99");
  EnvironmentVariable display("OMP_DISPLAY_ENV", "TRUE");
  void (*old_int)(int) = std::signal(SIGINT, SIG_IGN);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old_mask);

  Sdk sdk;
  Ref image;
  EdsError err = EDS_ERR_INTERNAL_ERROR;
  const std::string noise = captured_stderr(m_dir, [&] { err = decode(raw, image); });
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  std::signal(SIGINT, old_int);
  close(inheritable);
  ASSERT_EQ(err, EDS_ERR_OK);
  EXPECT_EQ(noise, "") << "the helper's standard error is the host's";

  const std::vector<Child> helpers = children();
  ASSERT_EQ(helpers.size(), 1u) << describe(helpers);
  const pid_t helper = helpers[0].m_pid;
  EXPECT_EQ(helpers[0].m_name, "edsdk-develop");

  const std::map<int, std::string> open = descriptors_of(helper);
  ASSERT_EQ(open.size(), 4u) << "only the standard streams and the socket, not the raw "
                                "file after developing nor anything of the host";
  for (int fd : {0, 1, 2}) EXPECT_EQ(open.at(fd), "/dev/null") << "descriptor " << fd;
  EXPECT_EQ(open.at(3).rfind("socket:", 0), 0u) << open.at(3);

  EXPECT_EQ(getpgid(helper), helper) << "a process group of its own";
  EXPECT_EQ(signal_mask(helper, "SigBlk"), 0ull);
  EXPECT_EQ(signal_mask(helper, "SigIgn") & (bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP)), 0ull);

  const std::map<std::string, std::string> env = environment_of(helper);
  EXPECT_EQ(env.count("OMP_WAIT_POLICY") ? env.at("OMP_WAIT_POLICY") : "", "PASSIVE");
  EXPECT_EQ(env.count("OMP_NUM_THREADS") ? env.at("OMP_NUM_THREADS") : "",
            std::to_string(cpus()));

  EXPECT_EQ(image.release(), EDS_ERR_OK);
  EXPECT_EQ(children().size(), 0u) << "not reaped:" << describe(children());
}

TEST_F(EdsHelperTest, DevelopmentsAtOnceShareTheThreads) {
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  const int k_developments = 4;
  std::promise<void> start;
  std::shared_future<void> started = start.get_future().share();
  std::vector<Ref> images(k_developments);
  std::vector<EdsError> results(k_developments, EDS_ERR_INTERNAL_ERROR);
  std::vector<std::thread> threads;
  {
    Sdk sdk;
    for (int i = 0; i < k_developments; ++i) {
      threads.emplace_back([&, i] {
        Sdk own;
        started.wait();
        results[i] = decode(raw, images[i]);
      });
    }
    start.set_value();
    for (std::thread& thread : threads) thread.join();
    for (EdsError err : results) ASSERT_EQ(err, EDS_ERR_OK);

    // The last of the four to start counted all four in progress.
    const int fair_share = std::max(1, cpus() / k_developments);
    std::vector<int> given;
    for (const Child& c : children()) {
      const std::map<std::string, std::string> env = environment_of(c.m_pid);
      given.push_back(env.count("OMP_NUM_THREADS") ? std::stoi(env.at("OMP_NUM_THREADS")) : 0);
      EXPECT_EQ(env.count("OMP_WAIT_POLICY") ? env.at("OMP_WAIT_POLICY") : "", "PASSIVE");
    }
    ASSERT_EQ(given.size(), size_t{k_developments});
    std::sort(given.begin(), given.end());
    EXPECT_EQ(given.front(), fair_share);
    EXPECT_LE(given.back(), cpus());
    for (Ref& image : images) EXPECT_EQ(image.release(), EDS_ERR_OK);
  }
}

// ---- The helper's end is an error code --------------------------------------------

enum class Moment { developing, before_the_save, saving };

TEST_F(EdsHelperTest, HelperThatDiesIsAnErrorAndLeavesNothing) {
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  const std::string target = m_dir.file("existing.tiff");
  write_file(target, "the picture that was there before");
  const std::vector<std::string> before = m_dir.listing();

  struct Case {
    const char* m_label;
    Moment m_moment;
    int m_signal;
  };
  const Case cases[] = {
      {"killed while developing", Moment::developing, SIGKILL},
      {"aborts while developing, as std::terminate does", Moment::developing, SIGABRT},
      {"terminated while developing", Moment::developing, SIGTERM},
      {"killed before the save", Moment::before_the_save, SIGKILL},
      {"killed while saving", Moment::saving, SIGKILL},
      {"aborts while saving", Moment::saving, SIGABRT},
  };
  // Not SIGSEGV: under AddressSanitizer its handler runs on any thread of the helper
  // and takes its time, while the main thread may finish the work.
  Sdk sdk;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    Ref image;
    EdsError err = EDS_ERR_OK;
    if (c.m_moment == Moment::developing) {
      // Stopped first, and signalled only if it has not answered after a while: the
      // develop takes a few dozen milliseconds, and a helper found only after it has
      // answered (a loaded machine) tests nothing, so the case is tried again.
      bool signalled = false;
      for (int attempt = 0; attempt < 20 && !signalled; ++attempt) {
        std::atomic<bool> done{false};
        image.release();
        std::thread decoding([&] {
          err = decode(raw, image);
          done = true;
        });
        const pid_t helper = wait_for_helper();
        if (helper > 0) {
          kill(helper, SIGSTOP);
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          if (!done) {
            signalled = true;
            kill(helper, c.m_signal);
          }
          kill(helper, SIGCONT);
        }
        decoding.join();
        ASSERT_GT(helper, 0) << "no helper was started";
      }
      ASSERT_TRUE(signalled) << "the helper answered each time before it could be stopped";
      EXPECT_TRUE(is_failure_code(err));
      EXPECT_EQ(image.m_ref, nullptr);
    } else {
      ASSERT_EQ(decode(raw, image), EDS_ERR_OK);
      const pid_t helper = wait_for_helper();
      ASSERT_GT(helper, 0);
      if (c.m_moment == Moment::before_the_save) {
        kill(helper, c.m_signal);
        wait_for_death(helper);
        err = save(image, target);
      } else {
        // Stopped first, so that the signal surely comes while the host waits on it.
        kill(helper, SIGSTOP);
        std::thread saving([&] { err = save(image, target); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(helper, c.m_signal);
        kill(helper, SIGCONT);
        saving.join();
      }
      EXPECT_TRUE(is_failure_code(err));
      EXPECT_TRUE(is_failure_code(save(image, target))) << "a second save after the end";
      EXPECT_EQ(image.release(), EDS_ERR_OK);
    }
    EXPECT_EQ(read_file(target), "the picture that was there before");
    EXPECT_EQ(m_dir.listing(), before) << "a TIFF or a temporary file was left";
    EXPECT_EQ(children().size(), 0u) << "not reaped:" << describe(children());
  }
}

// ---- A helper that says nothing ------------------------------------------------------

TEST_F(EdsHelperTest, DeadlineIsReadAsDigitsOnly) {
  struct Case {
    const char* m_label;
    const char* m_text;
    int m_seconds;
  };
  const Case cases[] = {
      {"unset", nullptr, 300},
      {"empty", "", 300},
      {"none", "0", 0},
      {"none, with leading zeros", "000", 0},
      {"two seconds", "2", 2},
      {"leading zeros", "0042", 42},
      {"the longest", "2147483", 2147483},
      {"one more than the longest", "2147484", 2147483},
      {"far more digits than any number", "99999999999999999999999999", 2147483},
      {"negative", "-1", 300},
      {"a plus sign", "+5", 300},
      {"a leading space", " 5", 300},
      {"a trailing space", "5 ", 300},
      {"a trailing new line", "5\n", 300},
      {"a fraction", "1.5", 300},
      {"hexadecimal", "0x10", 300},
      {"a unit", "10s", 300},
      {"words", "never", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    EXPECT_EQ(edsdk::parse_helper_timeout(c.m_text), c.m_seconds);
  }
}

// A helper that stops (SIGSTOP here; one that spins or hangs in LibRaw is the same to
// the host, which hears nothing) is killed at the deadline and the call answers an
// error: nothing waits for ever, and nothing is left. A host whose waits signals keep
// interrupting waits no longer: the time left is counted again after each.
TEST_F(EdsHelperTest, HelperThatStopsIsKilledAtTheDeadline) {
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  const std::string target = m_dir.file("existing.tiff");
  write_file(target, "the picture that was there before");
  const std::vector<std::string> before = m_dir.listing();
  EnvironmentVariable timeout("ZRAW_HELPER_TIMEOUT", "2");
  const long long k_deadline_ms = 2000;
  // Far beyond the deadline: a call still waiting then would wait for ever; the helper
  // is killed to end the test.
  const auto k_hang = std::chrono::seconds(30);

  static std::atomic<int> interrupts{0};
  struct sigaction count{}, old_action{};
  count.sa_handler = [](int) { ++interrupts; };
  sigemptyset(&count.sa_mask);
  count.sa_flags = 0;   // no SA_RESTART: every wait sees EINTR
  ASSERT_EQ(sigaction(SIGALRM, &count, &old_action), 0);
  // Only the thread that calls the SDK takes the timer's signals.
  sigset_t alarm, old_mask;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &old_mask);

  struct Case {
    const char* m_label;
    Moment m_moment;
    bool m_interrupted;
  };
  const Case cases[] = {
      {"stopped while developing", Moment::developing, false},
      {"stopped while saving, after the develop answered", Moment::saving, false},
      {"stopped while developing, the host interrupted every millisecond", Moment::developing,
       true},
      {"stopped while saving, the host interrupted every millisecond", Moment::saving, true},
  };
  Sdk sdk;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    Ref image;
    if (c.m_moment == Moment::saving) {
      ASSERT_EQ(decode(raw, image), EDS_ERR_OK);
    }
    interrupts = 0;
    itimerval every_ms{{0, 1000}, {0, 1000}}, off{};
    if (c.m_interrupted) setitimer(ITIMER_REAL, &every_ms, nullptr);
    std::atomic<bool> done{false};
    EdsError err = EDS_ERR_OK;
    long long took_ms = 0;
    pid_t helper = 0;
    // The develop takes a few dozen milliseconds: a helper that answered before it
    // could be stopped tests nothing, so the case is tried again.
    for (int attempt = 0; attempt < 20; ++attempt) {
      done = false;
      if (c.m_moment == Moment::developing) image.release();
      if (c.m_moment == Moment::saving) {
        helper = wait_for_helper();
        ASSERT_GT(helper, 0);
        kill(helper, SIGSTOP);
      }
      std::thread call([&] {
        pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
        const auto begun = std::chrono::steady_clock::now();
        err = c.m_moment == Moment::saving ? save(image, target) : decode(raw, image);
        took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - begun)
                      .count();
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        done = true;
      });
      if (c.m_moment == Moment::developing) {
        helper = wait_for_helper();
        if (helper > 0) kill(helper, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (done || helper <= 0) {
          if (helper > 0) kill(helper, SIGCONT);
          call.join();
          continue;
        }
      }
      const auto waiting_since = std::chrono::steady_clock::now();
      while (!done && std::chrono::steady_clock::now() - waiting_since < k_hang)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) {
        ADD_FAILURE() << "the call still waited for the stopped helper after " << k_hang.count()
                      << " s";
        kill(helper, SIGKILL);
      }
      call.join();
      break;
    }
    if (c.m_interrupted) setitimer(ITIMER_REAL, &off, nullptr);
    ASSERT_TRUE(done) << "the helper answered each time before it could be stopped";
    EXPECT_TRUE(is_failure_code(err));
    EXPECT_GE(took_ms, k_deadline_ms) << "ended before the deadline";
    EXPECT_LT(took_ms, k_deadline_ms + 10000);
    if (c.m_interrupted) {
      EXPECT_GT(interrupts.load(), 100) << "the timer did not interrupt";
    }
    EXPECT_EQ(kill(helper, 0), -1) << "the helper is still there";
    if (c.m_moment == Moment::developing) {
      EXPECT_EQ(image.m_ref, nullptr);
    } else {
      EXPECT_TRUE(is_failure_code(save(image, target))) << "a second save after the end";
    }
    EXPECT_EQ(image.release(), EDS_ERR_OK);
    EXPECT_EQ(read_file(target), "the picture that was there before");
    EXPECT_EQ(m_dir.listing(), before) << "a TIFF or a temporary file was left";
    EXPECT_EQ(children().size(), 0u) << "not reaped:" << describe(children());
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGALRM, &old_action, nullptr);
}

// A host may reap its children itself, ignore SIGCHLD, or have its calls interrupted by
// signals all the time; conversions still come out whole, and nothing is left.
TEST_F(EdsHelperTest, HostsThatHandleSignalsTheirOwnWayStillConvert) {
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  ASSERT_EQ(convert(raw, m_dir.file("plain.tiff")), EDS_ERR_OK);
  const std::string plain = read_file(m_dir.file("plain.tiff"));
  ASSERT_FALSE(plain.empty());

  static std::atomic<int> interrupts{0};
  struct Case {
    const char* m_label;
    int m_signal;
    void (*m_handler)(int);
    bool m_timer;
    bool m_reaper;   // a thread that reaps every child the moment it ends
  };
  const Case cases[] = {
      {"SIGCHLD ignored", SIGCHLD, SIG_IGN, false, false},
      {"every child reaped by a SIGCHLD handler", SIGCHLD,
       [](int) {
         const int saved = errno;
         while (waitpid(-1, nullptr, WNOHANG) > 0) {
         }
         errno = saved;
       },
       false, false},
      {"every child reaped by a thread of the host", SIGCHLD, SIG_DFL, false, true},
      {"interrupted every millisecond", SIGALRM, [](int) { ++interrupts; }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    struct sigaction action{}, old{};
    action.sa_handler = c.m_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;   // no SA_RESTART: every slow call sees EINTR
    ASSERT_EQ(sigaction(c.m_signal, &action, &old), 0);
    std::atomic<bool> stop{false};
    std::thread reaper;
    if (c.m_reaper) {
      reaper = std::thread([&] {
        while (!stop) {
          if (waitpid(-1, nullptr, 0) < 0) std::this_thread::yield();
        }
      });
    }
    itimerval every_ms{{0, 1000}, {0, 1000}}, off{};
    if (c.m_timer) setitimer(ITIMER_REAL, &every_ms, nullptr);
    const std::string tiff = m_dir.file("out.tiff");
    const EdsError err = convert(raw, tiff);
    if (c.m_timer) setitimer(ITIMER_REAL, &off, nullptr);
    stop = true;
    if (reaper.joinable()) reaper.join();
    sigaction(c.m_signal, &old, nullptr);
    EXPECT_EQ(err, EDS_ERR_OK);
    EXPECT_TRUE(read_file(tiff) == plain) << "a different TIFF";
    EXPECT_EQ(children().size(), 0u) << "not reaped:" << describe(children());
    std::remove(tiff.c_str());
  }
  // The photo converts in less than a tenth of a second on many cores: a few dozen
  // interrupts are already far more than one in each wait.
  EXPECT_GT(interrupts.load(), 20) << "the timer did not interrupt";
}

// ---- A helper that is missing or misbehaves, seen from a copy of the library -------

// A copy of libedsdk.so in a folder of its own, loaded beside the one the suite links,
// so that a test decides what stands where the copy looks for its helper.
class LibraryCopy {
 public:
  explicit LibraryCopy(const ZScratchFolder& dir) {
    Dl_info info{};
    EXPECT_NE(dladdr(reinterpret_cast<void*>(&EdsCreateImageRef), &info), 0);
    const std::filesystem::path original = std::filesystem::canonical(info.dli_fname);
    const std::filesystem::path helper = std::filesystem::canonical(EDSDK_TESTS_HELPER);
    m_folder = dir.file("lib");
    m_helper = (std::filesystem::path(m_folder) /
                std::filesystem::relative(helper, original.parent_path()))
                   .lexically_normal();
    std::filesystem::create_directories(m_folder);
    std::filesystem::create_directories(std::filesystem::path(m_helper).parent_path());
    const std::string copy = m_folder + "/" + original.filename().string();
    std::filesystem::copy_file(original, copy);
    m_handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(m_handle, nullptr) << dlerror();
    m_initialize = reinterpret_cast<decltype(m_initialize)>(symbol("EdsInitializeSDK"));
    m_terminate = reinterpret_cast<decltype(m_terminate)>(symbol("EdsTerminateSDK"));
    m_create_stream = reinterpret_cast<decltype(m_create_stream)>(symbol("EdsCreateFileStream"));
    m_create_image = reinterpret_cast<decltype(m_create_image)>(symbol("EdsCreateImageRef"));
    m_save = reinterpret_cast<decltype(m_save)>(symbol("EdsSaveImage"));
    m_release = reinterpret_cast<decltype(m_release)>(symbol("EdsRelease"));
    EXPECT_NE(reinterpret_cast<void*>(m_create_image), reinterpret_cast<void*>(&EdsCreateImageRef))
        << "the copy is not a library of its own";
  }
  ~LibraryCopy() {
    if (m_handle) dlclose(m_handle);
  }
  LibraryCopy(const LibraryCopy&) = delete;
  LibraryCopy& operator=(const LibraryCopy&) = delete;

  [[nodiscard]] bool loaded() const { return m_handle && m_release; }
  /// Where the copy looks for its helper.
  [[nodiscard]] const std::string& helper() const { return m_helper; }

  /// Decodes raw with the copy; when that succeeds, saves into tiff.
  EdsError convert(const std::string& raw, const std::string& tiff) {
    m_initialize();
    EdsStreamRef input = nullptr;
    EdsImageRef image = nullptr;
    EdsError err = m_create_stream(raw.c_str(), kEdsFileCreateDisposition_OpenExisting,
                                   kEdsAccess_ReadWrite, &input);
    if (err == EDS_ERR_OK) err = m_create_image(input, &image);
    if (input) m_release(input);
    if (err == EDS_ERR_OK) {
      EdsStreamRef output = nullptr;
      err = m_create_stream(tiff.c_str(), kEdsFileCreateDisposition_CreateAlways,
                            kEdsAccess_Write, &output);
      if (err == EDS_ERR_OK)
        err = m_save(image, kEdsTargetImageType_TIFF16, EdsSaveImageSetting{}, output);
      if (output) m_release(output);
    }
    if (image) m_release(image);
    m_terminate();
    return err;
  }

 private:
  void* symbol(const char* name) {
    void* found = m_handle ? dlsym(m_handle, name) : nullptr;
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  std::string m_folder, m_helper;
  void* m_handle = nullptr;
  EdsError (*m_initialize)() = nullptr;
  EdsError (*m_terminate)() = nullptr;
  EdsError (*m_create_stream)(const char*, EdsFileCreateDisposition, EdsAccess,
                              EdsStreamRef*) = nullptr;
  EdsError (*m_create_image)(EdsStreamRef, EdsImageRef*) = nullptr;
  EdsError (*m_save)(EdsImageRef, EdsTargetImageType, EdsSaveImageSetting,
                     EdsStreamRef) = nullptr;
  EdsError (*m_release)(EdsBaseRef) = nullptr;
};

TEST_F(EdsHelperTest, HelperThatIsMissingOrMisbehavesIsAnError) {
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  LibraryCopy library(m_dir);
  ASSERT_TRUE(library.loaded());

  struct Case {
    const char* m_label;
    const char* m_script;   // null: no helper at all
    mode_t m_mode;
  };
  // Scripts stand in for the helper: the socket is descriptor 3, and a reply is the
  // protocol's magic number and a result, both 32-bit little-endian.
  const Case cases[] = {
      {"no helper", nullptr, 0},
      {"a helper that may not be run", "#!/bin/sh\nexit 0\n", 0644},
      {"a helper that talks on standard error and exits", "#!/bin/sh\necho noise >&2\nexit 0\n",
       0755},
      {"a helper that crashes", "#!/bin/sh\necho about to crash >&2\nkill -SEGV $$\n", 0755},
      {"a helper that answers nonsense and waits", "#!/bin/sh\nprintf nonsense >&3\nexec sleep 60\n",
       0755},
      {"a helper that answers 34", "#!/bin/sh\nprintf '\\061\\144\\162\\172\\042\\0\\0\\0' >&3\n"
       "exec sleep 60\n", 0755},
  };
  const std::string tiff = m_dir.file("out.tiff");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    std::error_code ec;
    std::filesystem::remove(library.helper(), ec);
    if (c.m_script) {
      write_file(library.helper(), c.m_script);
      ASSERT_EQ(chmod(library.helper().c_str(), c.m_mode), 0);
    }
    const std::vector<std::string> before = m_dir.listing();
    EdsError err = EDS_ERR_OK;
    const auto begun = std::chrono::steady_clock::now();
    const std::string noise = captured_stderr(m_dir, [&] { err = library.convert(raw, tiff); });
    EXPECT_TRUE(is_failure_code(err));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30))
        << "waited for the helper to end by itself";
    EXPECT_EQ(noise, "");
    EXPECT_EQ(m_dir.listing(), before);
    EXPECT_EQ(children().size(), 0u) << "not reaped:" << describe(children());
  }

  // The real helper, copied to where the copy looks: nothing refers to the build tree.
  std::error_code ec;
  std::filesystem::remove(library.helper(), ec);
  std::filesystem::copy_file(EDSDK_TESTS_HELPER, library.helper(), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(library.convert(raw, tiff), EDS_ERR_OK);
  EXPECT_TRUE(read_file(tiff).size() > 40000000u);
}

// ---- The helper ends with its host ------------------------------------------------

// A host killed while its helper develops takes the helper along at once: nobody waits
// for what the helper would write. The host is a child of this process, on one core so
// that its develop takes long enough to be caught in the middle; this process adopts
// the orphaned helper (a subreaper), so that it sees the helper end and reaps it.
TEST_F(EdsHelperTest, HelperEndsWithItsKilledHost) {
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first_cpu = 0;
  while (!CPU_ISSET(first_cpu, &allowed)) ++first_cpu;
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto k_limit = std::chrono::milliseconds(100);

  struct Case {
    const char* m_label;
    bool m_stopped;   // the helper stopped when its host is killed, continued after
  };
  const Case cases[] = {
      {"killed while its helper develops", false},
      {"killed while its helper is stopped in the develop, which is continued then", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
      int said[2];
      ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
      std::fflush(nullptr);
      const pid_t host = fork();   // this process is single-threaded here
      ASSERT_GE(host, 0);
      if (host == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first_cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        Sdk sdk;
        Ref image;
        const char answer = decode(raw, image) == EDS_ERR_OK ? 'd' : 'f';
        (void)!write(said[1], &answer, 1);
        for (;;) pause();   // until killed
      }
      close(said[1]);
      const pid_t helper = wait_for_helper(host);
      if (helper > 0) kill(helper, SIGSTOP);
      // A helper that answered before it was stopped is no helper in its develop.
      pollfd answered{said[0], POLLIN, 0};
      caught = helper > 0 && poll(&answered, 1, 50) == 0;
      if (caught && !c.m_stopped) kill(helper, SIGCONT);
      kill(host, SIGKILL);
      while (waitpid(host, nullptr, 0) < 0 && errno == EINTR) {
      }
      if (helper > 0 && (c.m_stopped || !caught)) kill(helper, SIGCONT);
      close(said[0]);
      if (helper <= 0) continue;
      // The helper is this process's child now.
      const auto host_gone = std::chrono::steady_clock::now();
      bool ended = false;
      while (!ended && std::chrono::steady_clock::now() - host_gone < k_limit) {
        ended = waitpid(helper, nullptr, WNOHANG) == helper;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (caught) {
        EXPECT_TRUE(ended) << "the helper outlived its host by more than " << k_limit.count()
                           << " ms";
      }
      if (!ended) {
        kill(helper, SIGKILL);
        while (waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }
    EXPECT_TRUE(caught) << "the helper answered each time before it could be stopped";
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A helper that finds its parent is not the host it was started for (the host ended
// before the helper could watch it) ends at once, without waiting for a request.
TEST_F(EdsHelperTest, HelperWhoseHostHasGoneEndsAtOnce) {
  struct Case {
    const char* m_label;
    std::string m_host;
    bool m_waits;
  };
  const Case cases[] = {
      {"started by its host", std::to_string(getpid()), true},
      {"started for another process", std::to_string(getppid()), false},
      {"no process id", "host", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    std::string program = EDSDK_TESTS_HELPER;
    std::string host = c.m_host;
    char* argv[] = {&program[0], &host[0], nullptr};
    pid_t helper = -1;
    ASSERT_EQ(posix_spawn(&helper, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < (c.m_waits ? 1000 : 10000) && ended == 0; ++i) {
      ended = waitpid(helper, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (c.m_waits) {
      EXPECT_EQ(ended, 0) << "the helper did not wait for its request";
    } else {
      EXPECT_EQ(ended, helper) << "the helper waited for a host that is not there";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    }
    close(ends[0]);   // the end of the library: a waiting helper ends too
    if (ended == 0) {
      while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {
      }
      EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    }
  }
}

// ---- Memory pressure ----------------------------------------------------------------

// LibRaw throws inside OpenMP regions when memory runs out, which ends the process it
// runs in, and libgomp exits when it cannot start a thread. Whatever the limit, a host
// gets an answer and lives on.
TEST_F(EdsHelperTest, EveryMemoryLimitGivesAnAnswerNotADeath) {
#ifdef EDSDK_TESTS_NO_ADDRESS_LIMIT
  GTEST_SKIP() << EDSDK_TESTS_NO_ADDRESS_LIMIT;
#endif
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  const std::string tiff = m_dir.file("out.tiff");
  const rlim_t k_mb = 1 << 20;
  const rlim_t limits[] = {100 * k_mb, 150 * k_mb, 200 * k_mb, 300 * k_mb,
                           400 * k_mb, 600 * k_mb, 1000 * k_mb, RLIM_INFINITY};
  for (rlim_t limit : limits) {
    SCOPED_TRACE(limit == RLIM_INFINITY ? std::string("no limit")
                                        : std::to_string(limit / k_mb) + " MB");
    std::fflush(nullptr);
    const pid_t host = fork();   // this process is single-threaded here
    ASSERT_GE(host, 0);
    if (host == 0) {
      rlimit address{limit, limit};
      if (setrlimit(RLIMIT_AS, &address) != 0) _exit(3);
      const EdsError err = convert(raw, tiff);
      _exit(err == EDS_ERR_OK ? 0 : err == EDS_ERR_FILE_OPEN_ERROR ? 2 : 1);
    }
    int status = 0;
    while (waitpid(host, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the host died of signal " << WTERMSIG(status);
    const int result = WEXITSTATUS(status);
    EXPECT_TRUE(result == 0 || result == 1) << "exit status " << result;
    if (limit == RLIM_INFINITY) {
      EXPECT_EQ(result, 0);
    }
    const std::vector<std::string> expected =
        result == 0 ? std::vector<std::string>{"out.tiff", "photo.CR2"}
                    : std::vector<std::string>{"photo.CR2"};
    EXPECT_EQ(m_dir.listing(), expected);
    if (result == 0) {
      ZTiffPicture picture;
      ASSERT_TRUE(read_picture(tiff, picture));
      EXPECT_EQ(picture.m_width, 3522u);
    }
    std::remove(tiff.c_str());
  }
}

// glibc gives each thread of the helper that allocates a malloc arena of its own, and
// each takes 64 MB of address space: the arenas grew with the cores, until a small
// picture on 8 cores and more failed where the whole photo converted. Every input
// converts within 300 MB of address space on every number of cores this machine has.
TEST_F(EdsHelperTest, AddressSpaceNeededDoesNotGrowWithTheCores) {
#ifdef EDSDK_TESTS_NO_ADDRESS_LIMIT
  GTEST_SKIP() << EDSDK_TESTS_NO_ADDRESS_LIMIT;
#endif
  struct Input {
    const char* m_label;
    std::string m_raw;
    uint32_t m_width;
  };
  std::vector<Input> inputs;
#ifdef EDSDK_TESTS_HAVE_FIXTURES
  inputs.push_back({"the small CR2", m_dir.file("small.CR2"), raw_fixture_width});
  ASSERT_TRUE(write_fixture_file(make_cr2_fixture(), inputs.back().m_raw.c_str()));
  inputs.push_back({"the small CRW", m_dir.file("small.CRW"), raw_fixture_width});
  ASSERT_TRUE(write_fixture_file(make_crw_fixture(), inputs.back().m_raw.c_str()));
#endif
  inputs.push_back({"the photo", photo_copy(m_dir), 3522});
  ASSERT_FALSE(inputs.back().m_raw.empty());
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cores.push_back(cpu);
  }
  const rlim_t k_limit = rlim_t{300} << 20;
  const std::string tiff = m_dir.file("out.tiff");
  for (const Input& input : inputs) {
    for (size_t count = 1; count <= cores.size(); ++count) {
      SCOPED_TRACE(std::string(input.m_label) + " on " + std::to_string(count) + " cores");
      std::fflush(nullptr);
      const pid_t host = fork();   // this process is single-threaded here
      ASSERT_GE(host, 0);
      if (host == 0) {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (size_t i = 0; i < count; ++i) CPU_SET(cores[i], &some);
        rlimit address{k_limit, k_limit};
        if (sched_setaffinity(0, sizeof some, &some) != 0 || setrlimit(RLIMIT_AS, &address) != 0)
          _exit(3);
        _exit(convert(input.m_raw, tiff) == EDS_ERR_OK ? 0 : 1);
      }
      int status = 0;
      while (waitpid(host, &status, 0) < 0 && errno == EINTR) {
      }
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      ZTiffPicture picture;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && read_picture(tiff, picture)) {
        EXPECT_EQ(picture.m_width, input.m_width);
      }
      std::remove(tiff.c_str());
    }
  }
}

}  // namespace
