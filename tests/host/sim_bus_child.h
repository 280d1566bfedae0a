// Real child processes for the bus and stand-in tests: the test binary runs itself with
// "--child SCENARIO ARGS...", talking over its stdin and stdout, in the parent's namespace; and
// the main of such a binary.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/namespaces.h"

extern char** environ;

namespace zorbelt::testing {

// argv[0] of the test binary, set by main().
inline std::string& self_path() {
  static std::string path;
  return path;
}

class Child {
 public:
  explicit Child(const std::vector<std::string>& args, const std::string& program = self_path()) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);  // its complaints reach the test too
    std::vector<std::string> all{program};
    if (program == self_path()) all.push_back("--child");
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = fdopen(out[0], "r");
  }
  ~Child() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_ != nullptr) std::fclose(from_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line the child wrote, without its newline; "" at its end.
  std::string line() {
    char buffer[512];
    if (std::fgets(buffer, sizeof buffer, from_) == nullptr) return "";
    std::string text = buffer;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Everything the child writes until it ends.
  std::string rest() {
    std::string all;
    for (std::string l = line(); !l.empty(); l = line()) all += l + "\n";
    return all;
  }
  void say(const std::string& text) {
    const std::string l = text + "\n";
    if (write(to_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) std::abort();
  }
  // Closes its stdin (the usual "go on and end") and gives its exit status.
  int finish() {
    close(to_);
    to_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  void kill_now() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);  // reaped: no zombie keeps its /proc entry
    pid_ = -1;
  }
  // SIGSTOP, then the wait for the child to have stopped: kill() returns once the signal is
  // sent, while the child's threads may still run for a while (tens of ms on a busy machine).
  // True when it stopped; false when it ended instead.
  bool stop() {
    if (kill(pid_, SIGSTOP) != 0) return false;
    int status = 0;
    while (waitpid(pid_, &status, WUNTRACED) < 0) {
      if (errno != EINTR) return false;
    }
    return WIFSTOPPED(status);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  std::FILE* from_ = nullptr;
};

// In a child: blocks until the parent closes our stdin (or writes a line).
inline std::string wait_for_parent() {
  char buffer[256];
  if (std::fgets(buffer, sizeof buffer, stdin) == nullptr) return "";
  return buffer;
}

inline void tell_parent(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// The main of a bus or stand-in test program. Run as "--child SCENARIO ARGS...", the program is
// one of its own children: `child(scenario, args)` runs it and gives its exit status (99 for a
// scenario or arguments it does not know). Otherwise it runs its tests on a bus of its own, named
// after `what` and this process, which its children share.
template <typename ChildScenarios>
int test_main(int argc, char** argv, const char* what, ChildScenarios child) {
  self_path() = argv[0];
  if (argc >= 3 && std::string(argv[1]) == "--child")
    return child(std::string(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
  zorbelt::test::UseOwnNamespace(what);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The same for a program that has no children of its own.
inline int test_main(int argc, char** argv, const char* what) {
  return test_main(argc, argv, what,
                   [](const std::string&, const std::vector<std::string>&) { return 99; });
}

}  // namespace zorbelt::testing
