#pragma once
// The develop helper seen from libedsdk.so: a child process that holds one developed
// picture and writes it as a TIFF when asked.

#include "EdsHelperTimeout.h"
#include "EdsPicture.h"
#include <memory>
#include <string>
#ifndef _WIN32
#include <sys/types.h>
#endif

namespace edsdk {

/// One running edsdk-develop, started beside this library's own file (see
/// EDSDK_HELPER_RELATIVE_PATH) in a process group of its own, with /dev/null as its
/// standard streams, no descriptor of the host but the two it is given, an empty signal
/// mask, and OpenMP told to wait passively with the given number of threads. Its death
/// at any moment is an error code of the call that waited for it, never a signal to the
/// host (nothing is sent with SIGPIPE possible); the host's death, SIGKILL too, ends it
/// at once. A helper that has not taken a request
/// or answered it within ZRAW_HELPER_TIMEOUT seconds (EdsHelperTimeout.h) is killed and
/// reaped, and the call answers EDS_ERR_INTERNAL_ERROR: a stopped or spinning helper
/// never holds the host for ever. Destroying the object ends the helper and reaps it,
/// also when the host reaps children itself or ignores SIGCHLD.
/// On Windows (windows/EdsHelperWindows.cpp) the same holds with that system's means: a
/// job object that ends the helper with the host, NUL as its standard handles, no
/// handle of the host but its pipe, and the files it works on duplicated into it.
/// One thread at a time.
class DevelopHelper final : public Picture {
 public:
  /// Starts a helper that develops the raw file behind fd (see Development::develop for
  /// the codes it answers). EDS_ERR_MEM_ALLOC_FAILED when the process could not be made
  /// for want of memory or processes; EDS_ERR_INTERNAL_ERROR when the helper is missing,
  /// cannot be run, or ended without an answer or did not give it in time. On success
  /// *out holds the helper, which needs fd no longer.
  [[nodiscard]] static EdsError start(NativeFile fd, const std::string& name, int threads,
                                      std::unique_ptr<DevelopHelper>* out);
  ~DevelopHelper() override;
  DevelopHelper(const DevelopHelper&) = delete;
  DevelopHelper& operator=(const DevelopHelper&) = delete;

  /// Has the helper write the TIFF into fd. EDS_ERR_INTERNAL_ERROR when the helper is
  /// gone, ended before it answered or did not answer in time (it is ended then): what
  /// it wrote is then incomplete.
  [[nodiscard]] EdsError write_tiff(NativeFile fd, const std::string& name) override;

  /// OpenMP threads for one of `sharers` developments at once on this machine.
  [[nodiscard]] static int thread_share(int sharers);

 private:
  DevelopHelper() = default;
  // Kills and reaps the helper, if it was started; later requests fail at once.
  void end();
  // The helper's answer to the request sent last; EDS_ERR_INTERNAL_ERROR for none, or
  // for none by the deadline (the helper is ended then).
  [[nodiscard]] EdsError answer(const HelperDeadline& deadline);

#ifdef _WIN32
  // Sends one message (the request, the child's value of an attached handle, the name)
  // and waits for the helper to take it, until the deadline; false when it could not.
  [[nodiscard]] bool send_request(uint32_t op, uint64_t handle, const std::string& name,
                                  const HelperDeadline& deadline);

  void* m_process = nullptr;   // HANDLEs; null for none
  void* m_job = nullptr;       // its closing ends the helper, also when the host dies
  void* m_pipe = nullptr;      // the library's end, overlapped
  void* m_event = nullptr;     // for the overlapped reads and writes of m_pipe
#else
  pid_t m_pid = -1;
  int m_pidfd = -1;    // when the kernel has them: signals and waits cannot hit a reused pid
  int m_socket = -1;
#endif
};

}  // namespace edsdk
