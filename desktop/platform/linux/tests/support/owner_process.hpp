/*
 * Starts the clipboard owner program as a child process, with the given arguments, and sends its
 * standard output into a pipe. The constructor blocks until the child's first output arrives, and
 * `ready()` holds only if that output is exactly "ready\n". The destructor kills and reaps the
 * child, so copying is deleted to keep one owner per process id.
 */
#pragma once
// Runs the test clipboard owner (support/clipboard_owner.cpp) as a separate
// X client and waits until it owns the clipboard; ends it when dropped.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/resident_memory.hpp"

extern char** environ;

namespace kelo::test {

class OwnerProcess {
 public:
  explicit OwnerProcess(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KELO_TEST_CLIPBOARD_OWNER};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int out[2];
    // With no pipe, no child starts: `pid_` stays -1 and `ready_` stays false.
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed so that a child that exits without writing makes
    // `read` return 0 instead of blocking.
    close(out[1]);
    char buffer[16] = {};
    // Only one read is made, and it must return all 6 bytes at once.
    ready_ = pid_ > 0 && read(out[0], buffer, 6) == 6 && std::string(buffer, 6) == "ready\n";
    close(out[0]);
  }
  // Reaping after SIGKILL leaves no zombie behind.
  ~OwnerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  OwnerProcess(const OwnerProcess&) = delete;
  OwnerProcess& operator=(const OwnerProcess&) = delete;

  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace kelo::test
