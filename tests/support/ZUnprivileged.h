#ifndef ZUNPRIVILEGED_H
#define ZUNPRIVILEGED_H

// Runs programs of the build as the unprivileged user nobody (uid and gid 65534), for
// tests whose permission checks mean nothing to root. The work is done by
// tests/support/as_unprivileged.sh (whose path the build passes in as
// ZUNPRIVILEGED_SCRIPT): it copies the program with the project's shared libraries
// and libexec/zraw/ into a folder nobody can reach, so that a build tree inside a
// folder only root may enter still works, and runs the copy from there. When the tests
// are not run by root, programs run as they are. The copy runs in its staging folder:
// hand it absolute paths.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#ifndef ZUNPRIVILEGED_SCRIPT
#error "the build must define ZUNPRIVILEGED_SCRIPT as the path of tests/support/as_unprivileged.sh"
#endif

namespace zunprivileged {

const unsigned k_uid = 65534;
const unsigned k_gid = 65534;

/// The words that make a shell command of the build run as nobody, to put before
/// `[--with PROGRAM]... [NAME=VALUE]... PROGRAM [ARG]...` in a std::system() command.
/// NAME=VALUE pairs belong after it: `env` before it would not reach the program.
[[nodiscard]] inline std::string shell_prefix() {
  return std::string("bash '") + ZUNPRIVILEGED_SCRIPT + "' ";
}

/// Runs `[--with PROGRAM]... [NAME=VALUE]... PROGRAM [ARG]...` as nobody and waits for
/// it. Answers its exit status; 126 when it could not be staged or started, -1 when it
/// ended by a signal or could not be waited for.
[[nodiscard]] inline int run(const std::vector<std::string>& words) {
  std::vector<std::string> all = {"bash", ZUNPRIVILEGED_SCRIPT};
  all.insert(all.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : all) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execvp("bash", argv.data());
    _exit(126);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zunprivileged

#endif
