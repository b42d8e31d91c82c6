#pragma once
// The develop helper seen from libedsdk.so: a child process that holds one developed
// picture and writes it as a TIFF when asked.

#include "EdsPicture.h"
#include <memory>
#include <string>
#include <sys/types.h>

namespace edsdk {

/// One running edsdk-develop, started beside this library's own file (see
/// EDSDK_HELPER_RELATIVE_PATH) in a process group of its own, with /dev/null as its
/// standard streams, no descriptor of the host but the two it is given, an empty signal
/// mask, and OpenMP told to wait passively with the given number of threads. Its death
/// at any moment is an error code of the call that waited for it, never a signal to the
/// host (nothing is sent with SIGPIPE possible). Destroying the object ends the helper
/// and reaps it, also when the host reaps children itself or ignores SIGCHLD.
/// One thread at a time.
class DevelopHelper final : public Picture {
 public:
  /// Starts a helper that develops the raw file behind fd (see Development::develop for
  /// the codes it answers). EDS_ERR_MEM_ALLOC_FAILED when the process could not be made
  /// for want of memory or processes; EDS_ERR_INTERNAL_ERROR when the helper is missing,
  /// cannot be run, or ended without an answer. On success *out holds the helper, which
  /// needs fd no longer.
  [[nodiscard]] static EdsError start(int fd, const std::string& name, int threads,
                                      std::unique_ptr<DevelopHelper>* out);
  ~DevelopHelper() override;
  DevelopHelper(const DevelopHelper&) = delete;
  DevelopHelper& operator=(const DevelopHelper&) = delete;

  /// Has the helper write the TIFF into fd. EDS_ERR_INTERNAL_ERROR when the helper is
  /// gone or ended before it answered: what it wrote is then incomplete.
  [[nodiscard]] EdsError write_tiff(int fd, const std::string& name) override;

  /// OpenMP threads for one of `sharers` developments at once on this machine.
  [[nodiscard]] static int thread_share(int sharers);

 private:
  DevelopHelper() = default;
  // Kills and reaps the helper, if it was started; later requests fail at once.
  void end();
  // The helper's answer to the request sent last; EDS_ERR_INTERNAL_ERROR for none.
  [[nodiscard]] EdsError answer();

  pid_t m_pid = -1;
  int m_pidfd = -1;    // when the kernel has them: signals and waits cannot hit a reused pid
  int m_socket = -1;
};

}  // namespace edsdk
