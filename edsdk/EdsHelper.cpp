#include "EdsHelper.h"
#include "EdsErrors.h"
#include "EdsHelperProtocol.h"
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace {

namespace protocol = edsdk::helper_protocol;

// ---- Where the helper is ----------------------------------------------------------

// The helper lies at a fixed place relative to this library's own file, in the build
// tree as in an installed one, so a tree that is copied elsewhere keeps working. The
// name the loader holds may be relative to the folder that was current at load time,
// so it is resolved then, while the library's static objects are made.
std::string locate_helper() noexcept {
  try {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&locate_helper), &info) == 0 || !info.dli_fname ||
        !*info.dli_fname)
      return "";
    char* resolved = realpath(info.dli_fname, nullptr);
    std::string library = resolved ? resolved : info.dli_fname;
    std::free(resolved);
    const std::string::size_type slash = library.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : library.substr(0, slash);
    return folder + "/" + EDSDK_HELPER_RELATIVE_PATH;
  } catch (...) {
    return "";
  }
}

const std::string& helper_path() {
  static const std::string path = locate_helper();
  return path;
}

[[maybe_unused]] const bool g_helper_located = !helper_path().empty();

// ---- Starting it --------------------------------------------------------------------

EdsError spawn_failure(int error) {
  return error == ENOMEM || error == EAGAIN ? EDS_ERR_MEM_ALLOC_FAILED : EDS_ERR_INTERNAL_ERROR;
}

// A copy of fd at 10 or above, so that placing the copies at 3 and 4 in the child can
// never overwrite one with the other, and so that dup2 always makes a new descriptor
// (dup2 onto itself would leave close-on-exec set).
int high_copy(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 10); }

// The host's environment with OpenMP told what to do: libgomp reads it when it loads,
// before the helper's own code runs. Passive waiting, because a spinning thread of one
// development takes a core that another one needs.
std::vector<std::string> helper_environment(int threads) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, "OMP_WAIT_POLICY=", 16) == 0 ||
        std::strncmp(*entry, "OMP_NUM_THREADS=", 16) == 0)
      continue;
    entries.emplace_back(*entry);
  }
  entries.emplace_back("OMP_WAIT_POLICY=PASSIVE");
  entries.emplace_back("OMP_NUM_THREADS=" + std::to_string(threads));
  return entries;
}

// The signals a host may have ignored or blocked that should end the helper as they
// end any program; SIGCHLD too, so the helper's own children, should LibRaw ever make
// one, behave normally.
const int k_default_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,
                                 SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
                                 SIGVTALRM, SIGPROF, SIGCHLD};

struct SpawnSetup {
  posix_spawn_file_actions_t m_actions;
  posix_spawnattr_t m_attributes;
  bool m_has_actions = false;
  bool m_has_attributes = false;
  ~SpawnSetup() {
    if (m_has_actions) posix_spawn_file_actions_destroy(&m_actions);
    if (m_has_attributes) posix_spawnattr_destroy(&m_attributes);
  }
};

// posix_spawn, never fork: a threaded host may hold any lock at the moment, and glibc
// starts the child with every signal blocked until the exec. The helper's parent is the
// thread that calls this; the helper watches for that thread's end and then looks
// whether the host itself has gone (see EdsDevelopMain.cpp). An error number, or 0.
int spawn_helper(const std::string& path, int socket, int input, int threads, pid_t* pid) {
  SpawnSetup setup;
  int error = posix_spawn_file_actions_init(&setup.m_actions);
  if (error != 0) return error;
  setup.m_has_actions = true;
  posix_spawn_file_actions_t* actions = &setup.m_actions;
  if ((error = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0)) != 0 ||
      (error = posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0)) != 0 ||
      (error = posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0)) != 0 ||
      (error = posix_spawn_file_actions_adddup2(actions, socket, protocol::k_socket)) != 0 ||
      (error = posix_spawn_file_actions_adddup2(actions, input, protocol::k_input)) != 0 ||
      (error = posix_spawn_file_actions_addclosefrom_np(actions, protocol::k_input + 1)) != 0)
    return error;

  error = posix_spawnattr_init(&setup.m_attributes);
  if (error != 0) return error;
  setup.m_has_attributes = true;
  posix_spawnattr_t* attributes = &setup.m_attributes;
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : k_default_signals) sigaddset(&defaults, signal);
  // A group of its own: the terminal's Ctrl-C goes to the host's group, and a host that
  // lets its conversions finish must not lose them to it.
  if ((error = posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETPGROUP |
                                                        POSIX_SPAWN_SETSIGMASK |
                                                        POSIX_SPAWN_SETSIGDEF)) != 0 ||
      (error = posix_spawnattr_setpgroup(attributes, 0)) != 0 ||
      (error = posix_spawnattr_setsigmask(attributes, &none)) != 0 ||
      (error = posix_spawnattr_setsigdefault(attributes, &defaults)) != 0)
    return error;

  const std::vector<std::string> environment = helper_environment(threads);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  // The host's number, by which the helper tells that the host has gone (EdsDevelopMain.cpp).
  char name[] = "edsdk-develop";
  std::string host = std::to_string(getpid());
  char* argv[] = {name, &host[0], nullptr};
  return posix_spawn(pid, path.c_str(), actions, attributes, argv, envp.data());
}

// ---- Talking to it --------------------------------------------------------------

// A deadline from ZRAW_HELPER_TIMEOUT as it is now.
edsdk::HelperDeadline helper_deadline() {
  return edsdk::HelperDeadline(edsdk::parse_helper_timeout(std::getenv("ZRAW_HELPER_TIMEOUT")));
}

// Sends one request. The socket's buffer holds far more than one message, so the send
// hardly ever waits; when it does, it waits for the helper no longer than for its
// answer, and not at all for a helper that has ended (its pidfd, when there is one).
bool send_request(int socket, int pidfd, protocol::Op op, const std::string& name, int fd,
                  const edsdk::HelperDeadline& deadline) {
  protocol::Request request{protocol::k_magic, op, 0};
  if (op == protocol::Op::save) {
    rlimit limit{};
    request.m_file_size_limit =
        getrlimit(RLIMIT_FSIZE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
  }
  iovec parts[2] = {{&request, sizeof request},
                    {const_cast<char*>(name.data()),
                     std::min<size_t>(name.size(), protocol::k_max_name)}};
  msghdr header{};
  header.msg_iov = parts;
  header.msg_iovlen = 2;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* attached = CMSG_FIRSTHDR(&header);
    attached->cmsg_level = SOL_SOCKET;
    attached->cmsg_type = SCM_RIGHTS;
    attached->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(attached), &fd, sizeof fd);
  }
  const size_t length = parts[0].iov_len + parts[1].iov_len;
  for (;;) {
    // A dead helper is EPIPE, not SIGPIPE.
    const ssize_t sent = sendmsg(socket, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent == static_cast<ssize_t>(length);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd watched[2] = {{socket, POLLOUT, 0}, {pidfd, POLLIN, 0}};
    const int ready = poll(watched, pidfd >= 0 ? 2 : 1, deadline.milliseconds_left());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (watched[1].revents & POLLIN) != 0) return false;   // late or gone
  }
}

// One reply waiting in the socket: 1 when *out holds it, 0 when none is there yet, -1
// when none can come (the helper's end is closed, or it sent something else).
int take_reply(int socket, EdsError* out) {
  protocol::Reply reply{};
  ssize_t got;
  do {
    got = recv(socket, &reply, sizeof reply, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  if (got != static_cast<ssize_t>(sizeof reply) || reply.m_magic != protocol::k_magic ||
      !protocol::known_result(reply.m_result))
    return -1;
  *out = reply.m_result;
  return 1;
}

}  // namespace

namespace edsdk {

int DevelopHelper::thread_share(int sharers) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  long count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  if (count <= 0) count = sysconf(_SC_NPROCESSORS_ONLN);
  const int threads = static_cast<int>(count) / std::max(1, sharers);
  return std::max(1, threads);
}

EdsError DevelopHelper::start(NativeFile fd, const std::string& name, int threads,
                              std::unique_ptr<DevelopHelper>* out) {
  out->reset();
  const std::string& path = helper_path();
  if (path.empty()) return EDS_ERR_INTERNAL_ERROR;
  std::unique_ptr<DevelopHelper> helper(new DevelopHelper());

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    return spawn_failure(errno);
  helper->m_socket = ends[0];
  const int child_socket = high_copy(ends[1]);
  int error = child_socket < 0 ? errno : 0;
  close(ends[1]);
  const int child_input = error == 0 ? high_copy(fd) : -1;
  if (error == 0 && child_input < 0) error = errno;
  pid_t pid = -1;
  if (error == 0) error = spawn_helper(path, child_socket, child_input, threads, &pid);
  if (child_socket >= 0) close(child_socket);
  if (child_input >= 0) close(child_input);
  if (error != 0) return spawn_failure(error);

  helper->m_pidfd = pidfd_open(pid, 0);
  // ESRCH: it died already and the host reaped it, so the number may be another
  // process's by now; its socket tells the rest.
  if (helper->m_pidfd >= 0 || errno != ESRCH) helper->m_pid = pid;
  const edsdk::HelperDeadline deadline = helper_deadline();
  if (!send_request(helper->m_socket, helper->m_pidfd, protocol::Op::develop, name, -1,
                    deadline))
    return EDS_ERR_INTERNAL_ERROR;   // the helper is ended and reaped with the object
  const EdsError err = helper->answer(deadline);
  if (err == EDS_ERR_OK) *out = std::move(helper);
  return err;
}

DevelopHelper::~DevelopHelper() { end(); }

void DevelopHelper::end() {
  if (m_socket >= 0) close(m_socket);
  m_socket = -1;
  if (m_pid <= 0) return;
  // Killed, not asked: it holds nothing that needs a clean end, and a helper stopped
  // by a signal or stuck in LibRaw must not keep the host waiting.
  if (m_pidfd >= 0) {
    (void)pidfd_send_signal(m_pidfd, SIGKILL, nullptr, 0);
    siginfo_t info;
    // ECHILD: the host reaped it itself, or ignores SIGCHLD and the kernel did.
    while (waitid(P_PIDFD, static_cast<id_t>(m_pidfd), &info, WEXITED) != 0 && errno == EINTR) {
    }
    close(m_pidfd);
  } else {
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  m_pidfd = -1;
  m_pid = -1;
}

EdsError DevelopHelper::answer(const HelperDeadline& deadline) {
  // The helper's end of the socket closes when it dies, unless a process the host
  // forked at the wrong moment holds a copy; its pidfd tells its end either way. One
  // that is stopped, spins or hangs in LibRaw says nothing: the deadline ends it.
  for (;;) {
    pollfd watched[2] = {{m_socket, POLLIN, 0}, {m_pidfd, POLLIN, 0}};
    const int ready = poll(watched, m_pidfd >= 0 ? 2 : 1, deadline.milliseconds_left());
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) break;   // the deadline has passed
    EdsError result = EDS_ERR_INTERNAL_ERROR;
    const int taken = ready < 0 ? -1 : take_reply(m_socket, &result);
    if (taken > 0) return result;
    if (taken < 0 || (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ||
        (watched[1].revents & POLLIN) != 0)
      break;
  }
  // Gone or out of step: no later request could be trusted either.
  end();
  return EDS_ERR_INTERNAL_ERROR;
}

EdsError DevelopHelper::write_tiff(NativeFile fd, const std::string& name) {
  if (m_socket < 0) return EDS_ERR_INTERNAL_ERROR;
  const HelperDeadline deadline = helper_deadline();
  if (!send_request(m_socket, m_pidfd, protocol::Op::save, name, fd, deadline)) {
    end();
    return EDS_ERR_INTERNAL_ERROR;
  }
  return answer(deadline);
}

}  // namespace edsdk
