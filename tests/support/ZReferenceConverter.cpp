/*
 * Runs a converter as a child process and loads the TIFF it leaves: reference_picture builds the
 * command, run_program spawns it and waits, and only exit status 0 leads on to reading.
 */
#include "ZReferenceConverter.h"

#include "ZTestPhoto.h"

#include <cerrno>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace ztest {

int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // The null ends the list for posix_spawnp; with an empty argv it is args[0] itself, so the
  // answer is -1.
  args.push_back(nullptr);
  pid_t pid = 0;
  if (args[0] == nullptr ||
      posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    return -1;
  int status = 0;
  // A signal can interrupt the wait with EINTR; giving up then would leave the child unreaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool reference_picture(const std::string& raw, ZTiffPicture& picture, std::string* why,
                       const std::vector<std::string>& options) {
  std::vector<std::string> argv{"dcraw_emu", "-T", "-6", "-w"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(raw);
  const int status = run_program(argv);
  if (status != 0) {
    if (why) {
      std::string command;
      for (const std::string& arg : argv) command += arg + " ";
      *why = command + "answered " + std::to_string(status) + "; " + k_setup_hint;
    }
    return false;
  }
  const std::string tiff = raw + ".tiff";
  const bool ok = read_tiff(tiff, picture, why);
  // Reached after a failed read too, so no TIFF stays beside raw.
  std::remove(tiff.c_str());
  return ok;
}

}  // namespace ztest
