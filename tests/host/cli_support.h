// What the tests of the users' side share: a scratch directory per test, running a program of
// the build as a child process (in the test's namespace, which ctest sets), and the simulated
// bus's record of requests.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorbelt::test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// An empty directory for the running test, removed when the object goes.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs `program args...` in `cwd` to its end; stdin is empty.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd);

// Runs `program args...` in `cwd` on a pseudo-terminal, as from a user's shell, to its end;
// everything it showed there (stdout and stderr together) is in `out`.
RunResult run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd);
// As run(), with stdout on `stdout_fd` (a pipe, /dev/full); `out` stays empty.
RunResult run_with_stdout(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, int stdout_fd);

// A child left running: its stdout and stderr go to files in `cwd`; stdin is a pipe we hold.
class Child {
 public:
  // With `ends_with_us` (a signal), the child gets it when the thread that made this ends
  // without ending the child (the test crashed or was killed); `program` is then a path.
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
        int ends_with_us = 0);
  ~Child();  // closes stdin and waits
  std::string out() const;
  // Waits (without a clock: until the child prints it or exits) for `text` in stdout.
  bool wait_for_output(const std::string& text) const;
  pid_t pid() const { return pid_; }
  // Writes `text` to its stdin.
  void send(const std::string& text);
  // Closes stdin and waits for the exit status.
  RunResult finish();
  // Ends it with `signal` (SIGKILL: no chance to clean up) and waits.
  RunResult end_with(int signal);

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string out_path_, err_path_;
  bool finished_ = false;
  RunResult result_;
};

std::string read_text(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);
// `n` bytes of a fixed random sequence.
std::string random_bytes(std::size_t n, unsigned seed);

inline constexpr char kOneSerial[] = "ZB000001";

// The tool over one simulated adapter, kOneSerial, plugged in the test's namespace; the tool keeps
// its logs under the test's own state directory.
class ToolOnOneAdapter : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  RunResult zorbelt(const std::vector<std::string>& args);
  // The adapter's flash, set and read behind the tool's back.
  void load(uint32_t at, const std::string& bytes);
  std::string peek(uint32_t at, uint32_t n);

  Scratch scratch_;
};

}  // namespace zorbelt::test
