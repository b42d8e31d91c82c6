// A conversion killed with SIGKILL at moments spread over its save leaves in the output
// folder either nothing new (the earlier TIFF where there was one) or the complete TIFF,
// never a hidden or a partial file. The converting process's group is killed, and the
// folder is looked at only when every process the conversion started has ended, so the
// outcome does not depend on which of the SDK's processes writes the TIFF.

#include "EdsTestSupport.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <thread>

using namespace edsdk_test;

namespace {

const char* const k_old_picture = "the picture that was there before";
using Clock = std::chrono::steady_clock;

mode_t mode_bits(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// One run of the converting program, in a process group of its own.
struct Child {
  pid_t m_pid = -1;
  int m_said = -1;   // what it writes on standard output
};

bool spawn_converter(const std::string& raw, const std::string& tiff, Child* child) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::string program = EDSDK_KILL_CONVERTER;
  std::vector<char*> argv{&program[0], const_cast<char*>(raw.c_str()),
                          const_cast<char*>(tiff.c_str()), nullptr};
  const int err =
      posix_spawn(&child->m_pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(ends[1]);
  if (err != 0) {
    close(ends[0]);
    return false;
  }
  child->m_said = ends[0];
  return true;
}

// The next byte the child writes; 0 when it ended without.
char next_word(const Child& child) {
  char word = 0;
  ssize_t n;
  do {
    n = read(child.m_said, &word, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? word : 0;
}

// The children of this process that have not ended yet, from /proc.
std::vector<pid_t> running_children() {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat_file(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat_file, line)) continue;
    const std::string::size_type end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos) continue;
    std::istringstream fields(line.substr(end_of_name + 1));
    char state = 0;
    pid_t parent = 0;
    if (fields >> state >> parent && parent == getpid() && state != 'Z')
      children.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return children;
}

// Waits until every process the conversions started has ended, wherever its group:
// this process is their subreaper, so they become its children when their parent dies,
// and none is left to change a folder after it was looked at. A process that outlives
// the kills by seconds is a failure (and killed). The exit status of each child reaped.
std::map<pid_t, int> reap_all() {
  std::map<pid_t, int> statuses;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  bool waited_enough = false;
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, waited_enough ? 0 : WNOHANG);
    if (pid > 0) statuses[pid] = status;
    if (pid > 0 || (pid < 0 && errno == EINTR)) continue;
    if (pid < 0) break;   // no child left
    if (Clock::now() > deadline) {
      for (pid_t left : running_children()) {
        ADD_FAILURE() << "process " << left << " of a conversion outlived it";
        kill(left, SIGKILL);
      }
      waited_enough = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return statuses;
}

// One conversion of the photo, killed at moment (a part of the save's time) after it
// said that the save begins.
struct Round {
  std::string m_folder;
  std::string m_target;
  bool m_replaces = false;
  double m_moment = 0;
  Child m_child;
  bool m_saving = false;
  bool m_killed = false;
  Clock::time_point m_kill_at;
};

// Runs the rounds at once, each killed (its process group) at its moment of its own save.
void run_and_kill(std::vector<Round>& rounds, Clock::duration save_time) {
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<Round*> waiting_rounds;
    bool kill_pending = false;
    const Clock::time_point now = Clock::now();
    for (Round& round : rounds) {
      if (round.m_killed) continue;
      if (round.m_saving && now >= round.m_kill_at) {
        kill(-round.m_child.m_pid, SIGKILL);
        round.m_killed = true;
      } else if (round.m_saving) {
        kill_pending = true;
      } else {
        waiting.push_back(pollfd{round.m_child.m_said, POLLIN, 0});
        waiting_rounds.push_back(&round);
      }
    }
    if (waiting.empty() && !kill_pending) return;
    int ready = 0;
    if (!waiting.empty()) ready = poll(waiting.data(), waiting.size(), kill_pending ? 0 : -1);
    for (size_t i = 0; ready > 0 && i < waiting.size(); ++i) {
      if (waiting[i].revents == 0) continue;
      Round& round = *waiting_rounds[i];
      if (next_word(round.m_child) == 'd') {
        round.m_saving = true;
        round.m_kill_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             save_time * round.m_moment);
      } else {
        round.m_killed = true;   // ended before its save: the checks say so
      }
    }
    // A kill is due soon: look again more finely than poll's milliseconds.
    if (ready <= 0 && kill_pending) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

TEST(EdsKillTest, KilledConversionLeavesNothingOrTheCompleteTiff) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ZScratchFolder dir;
  const std::string raw = photo_copy(dir);
  ASSERT_FALSE(raw.empty());

  // An undisturbed run gives the complete TIFF and how long its save takes. It replaces
  // an earlier TIFF, whose permission bits the new one keeps.
  ASSERT_EQ(mkdir(dir.file("whole").c_str(), 0755), 0);
  const std::string whole_tiff = dir.file("whole/photo.tiff");
  write_file(whole_tiff, k_old_picture);
  ASSERT_EQ(chmod(whole_tiff.c_str(), 0640), 0);
  Child whole;
  ASSERT_TRUE(spawn_converter(raw, whole_tiff, &whole));
  ASSERT_EQ(next_word(whole), 'd');
  const Clock::time_point save_began = Clock::now();
  ASSERT_EQ(next_word(whole), 's');
  const Clock::duration save_time = Clock::now() - save_began;
  close(whole.m_said);
  const std::map<pid_t, int> whole_status = reap_all();
  ASSERT_EQ(whole_status.count(whole.m_pid), 1u);
  ASSERT_TRUE(WIFEXITED(whole_status.at(whole.m_pid)) &&
              WEXITSTATUS(whole_status.at(whole.m_pid)) == 0);
  EXPECT_EQ(dir.listing(),
            (std::vector<std::string>{"photo.CR2", "whole", "whole/photo.tiff"}));
  EXPECT_EQ(mode_bits(whole_tiff), 0640u);
  const std::string complete = read_file(whole_tiff);
  ZTiffPicture picture;
  ASSERT_TRUE(read_picture(whole_tiff, picture));

  // The rounds run at once, so their saves take longer than the one measured: the
  // moments reach past its end to fall around the end of theirs too. Every other round
  // replaces an earlier TIFF.
  const double moments[] = {0.0, 0.25, 0.5, 1.0, 1.5, 2.5};
  std::vector<Round> rounds;
  for (double moment : moments) {
    Round round;
    round.m_folder = "round" + std::to_string(rounds.size());
    round.m_target = dir.file(round.m_folder + "/photo.tiff");
    round.m_replaces = rounds.size() % 2 == 1;
    round.m_moment = moment;
    ASSERT_EQ(mkdir(dir.file(round.m_folder).c_str(), 0755), 0);
    if (round.m_replaces) {
      write_file(round.m_target, k_old_picture);
      ASSERT_EQ(chmod(round.m_target.c_str(), 0640), 0);
    }
    rounds.push_back(round);
  }
  for (Round& round : rounds) {
    if (!spawn_converter(raw, round.m_target, &round.m_child)) {
      ADD_FAILURE() << "cannot start " << EDSDK_KILL_CONVERTER;
      round.m_killed = true;
    }
  }
  run_and_kill(rounds, save_time);
  for (Round& round : rounds) {
    if (round.m_child.m_said >= 0) close(round.m_child.m_said);
  }
  reap_all();

  const std::vector<std::string> left = dir.listing();
  int interrupted = 0;
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.m_folder + (round.m_replaces ? ", replacing a TIFF" : ", new TIFF") +
                 ", killed at " + std::to_string(round.m_moment) + " of the save");
    EXPECT_TRUE(round.m_saving) << "the converter ended before its save";
    const std::string result = read_file(round.m_target);
    if (result == complete) {
      if (round.m_replaces) {
        EXPECT_EQ(mode_bits(round.m_target), 0640u);
      }
    } else {
      ++interrupted;
      if (round.m_replaces) {
        EXPECT_EQ(result, k_old_picture) << "neither the earlier TIFF nor the complete one";
      } else {
        EXPECT_EQ(access(round.m_target.c_str(), F_OK), -1) << "a partial TIFF at the target";
      }
    }
    std::vector<std::string> in_folder;
    for (const std::string& name : left) {
      if (name.rfind(round.m_folder + "/", 0) == 0) in_folder.push_back(name);
    }
    std::vector<std::string> allowed;
    if (round.m_replaces || result == complete) allowed.push_back(round.m_folder + "/photo.tiff");
    EXPECT_EQ(in_folder, allowed) << "something beside the target was left";
  }
  EXPECT_GT(interrupted, 0) << "no kill fell inside a save";
}

}  // namespace
