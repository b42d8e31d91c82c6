// edsdk-develop: the process in which libedsdk.so has LibRaw develop one picture and
// libtiff write it. LibRaw may throw inside OpenMP regions, where nothing can catch,
// and libgomp exits when it cannot start a thread; here that ends this process only,
// and the library answers an error code. See EdsHelperProtocol.h for the exchange; its
// one argument is the host's process id.

#include "EdsDevelop.h"
#include "EdsErrors.h"
#include "EdsGuarded.h"
#include "EdsHelperProtocol.h"
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <new>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using edsdk::guarded;

namespace protocol = edsdk::helper_protocol;

// ---- Dying with the host ---------------------------------------------------------

// The host that started this helper.
pid_t g_host = 0;

// The kernel signals this when the thread that started the helper ends: the parent of
// a process is one thread of another. A host may well save the picture from another
// thread than the one that developed it, and then the host is still the parent and the
// helper goes on. When the host itself has gone, the parent is another process by now
// (a subreaper, or init), and the helper ends at once, whatever it was doing: nobody
// waits for what it would write.
void on_parent_end(int) {
  if (getppid() != g_host) _exit(1);
}

// Arms the watch on the host whose process id is the one argument; false when there is
// no such argument or the host has gone already, which the parent tells after the watch
// is armed: a host that ended before has left its child to another process.
bool watch_host(int argc, char** argv) {
  if (argc != 2) return false;
  char* end = nullptr;
  errno = 0;
  const long host = std::strtol(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != '\0' || host <= 0) return false;
  g_host = static_cast<pid_t>(host);
  struct sigaction action{};
  action.sa_handler = on_parent_end;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;   // LibRaw's and libtiff's reads and writes go on
  const int parent_end = SIGRTMIN;
  if (sigaction(parent_end, &action, nullptr) != 0 ||
      prctl(PR_SET_PDEATHSIG, parent_end) != 0)
    return false;
  return getppid() == g_host;
}

// ---- Talking to the library -------------------------------------------------------

struct Message {
  protocol::Request m_request{};
  std::string m_name;
  int m_fd = -1;   // the descriptor that came with it, if any
};

// One whole message, or false: the library is gone, or sent what this helper does not
// understand (which ends the helper as well).
bool receive(Message* message) {
  char data[sizeof(protocol::Request) + protocol::k_max_name];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec part{data, sizeof data};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = recvmsg(protocol::k_socket, &header, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  int received = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (received++ == 0)
        message->m_fd = fd;
      else
        close(fd);   // one descriptor per message: the message is refused below
    }
  }
  const bool whole = (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 &&
                     static_cast<size_t>(got) >= sizeof(protocol::Request) && received <= 1;
  if (whole) std::memcpy(&message->m_request, data, sizeof(protocol::Request));
  if (!whole || message->m_request.m_magic != protocol::k_magic) {
    if (message->m_fd >= 0) close(message->m_fd);
    message->m_fd = -1;
    return false;
  }
  message->m_name.assign(data + sizeof(protocol::Request),
                         static_cast<size_t>(got) - sizeof(protocol::Request));
  return true;
}

bool reply(EdsError result) {
  const protocol::Reply answer{protocol::k_magic, result};
  ssize_t sent;
  do {
    sent = send(protocol::k_socket, &answer, sizeof answer, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(sizeof answer);
}

// The host's limit for its own writes, lowered or raised back within this process's
// hard limit. A limit this helper cannot take makes the save fail: the host asked for
// its writes to stop there.
bool adopt_file_size_limit(uint64_t limit) {
  rlimit current{};
  if (getrlimit(RLIMIT_FSIZE, &current) != 0) return false;
  if (static_cast<rlim_t>(limit) > current.rlim_max) return current.rlim_max == RLIM_INFINITY;
  current.rlim_cur = static_cast<rlim_t>(limit);
  return setrlimit(RLIMIT_FSIZE, &current) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a host that dies while this helper starts or develops must not leave
  // it working for nobody.
  if (!watch_host(argc, argv)) return 1;
  // One malloc arena for all threads, set before any starts. glibc gives each thread
  // that allocates an arena of its own, up to eight for each core, and each reserves
  // 64 MB of address space: on 15 cores that took a small picture past a 600 MB
  // RLIMIT_AS that the whole photo fits in. The develop's large buffers are mappings of
  // their own, so the threads hardly meet on the arena's lock.
  mallopt(M_ARENA_MAX, 1);
  // A TIFF beyond the file size limit is a failed write, as a full disk is, and a host
  // that went away is an end like any other.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  Message message;
  if (!receive(&message) || message.m_request.m_op != protocol::Op::develop ||
      message.m_fd >= 0)
    return 1;
  std::unique_ptr<edsdk::Development> picture;
  const EdsError developed = guarded([&] {
    return edsdk::Development::develop(protocol::k_input, message.m_name, &picture);
  });
  close(protocol::k_input);
  if (!reply(developed)) return 0;

  for (;;) {
    Message save;
    if (!receive(&save)) return 0;
    if (save.m_request.m_op != protocol::Op::save || save.m_fd < 0 || !picture) {
      if (save.m_fd >= 0) close(save.m_fd);
      return 1;
    }
    EdsError result = EDS_ERR_STREAM_WRITE_ERROR;
    if (adopt_file_size_limit(save.m_request.m_file_size_limit))
      result = guarded([&] { return picture->write_tiff(save.m_fd, save.m_name); });
    // Closed before the answer, so that the host's own close, which ends the save, is
    // the last one: an error that a file system reports only at the last close reaches it.
    if (close(save.m_fd) != 0 && result == EDS_ERR_OK) result = EDS_ERR_STREAM_WRITE_ERROR;
    if (!reply(result)) return 0;
  }
}
