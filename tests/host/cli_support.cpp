// Child processes and scratch directories for the users' side tests.
#include "cli_support.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/controls.h"

extern char** environ;

namespace zorbelt::test {
namespace {

// `program` and `args` as exec takes them: the strings kept beside the pointers into them.
struct CommandLine {
  CommandLine(const std::string& program, const std::vector<std::string>& args) : words{program} {
    words.insert(words.end(), args.begin(), args.end());
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
  }
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;
  std::vector<std::string> words;
  std::vector<char*> argv;
};

// As a shell starts a command: found on PATH, in `cwd`, with the test's environment.
// Stdout goes to the file `out`, or to `out_fd` when `out` is empty.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, int stdin_fd, const std::string& out, const std::string& err,
            int out_fd = -1) {
  CommandLine command(program, args);
  char** const argv = command.argv.data();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  if (out.empty())
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// As spawn() for `program` (a path) with its output to files, for a child that must not outlive
// us: `signal` reaches it as the kernel's parent-death signal when the thread that started it
// ends, however it ends (a crash, SIGKILL, a time-out's kill). fork() rather than posix_spawn(),
// which cannot ask for that; between the two only calls a signal handler may make.
pid_t spawn_bound(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd, int stdin_fd, const std::string& out,
                  const std::string& err, int signal) {
  CommandLine command(program, args);
  char** const argv = command.argv.data();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // We may have died before the request was made: then nobody would send the signal.
  if (prctl(PR_SET_PDEATHSIG, signal) != 0 || getppid() != parent) _exit(127);
  // Close-on-exec: the child keeps only the copies on 1 and 2.
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (chdir(cwd.c_str()) != 0 || out_fd < 0 || err_fd < 0 || dup2(stdin_fd, 0) < 0 ||
      dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
    _exit(127);
  execve(argv[0], argv, environ);
  _exit(127);
}

int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

RunResult run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd) {
  CommandLine command(program, args);
  char** const argv = command.argv.data();
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  RunResult r;
  if (pid < 0) return r;
  if (pid == 0) {
    if (chdir(cwd.c_str()) == 0) execv(argv[0], argv);
    _exit(127);
  }
  char block[4096];
  for (;;) {
    const ssize_t n = read(master, block, sizeof block);
    if (n > 0)
      r.out.append(block, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;  // EIO once the tool has exited
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string b(n, '\0');
  for (char& c : b) c = static_cast<char>(random());
  return b;
}

void ToolOnOneAdapter::SetUp() {
  sim::bus_remove_namespace();
  setenv("XDG_STATE_HOME", scratch_.file("state").c_str(), 1);
  ASSERT_TRUE(sim::bus_plug(kOneSerial));
}

void ToolOnOneAdapter::TearDown() {
  sim::bus_remove_namespace();
}

RunResult ToolOnOneAdapter::zorbelt(const std::vector<std::string>& args) {
  return run(ZORBELT_CLI, args, scratch_.path());
}

void ToolOnOneAdapter::load(uint32_t at, const std::string& bytes) {
  sim::with_adapter(kOneSerial, [&](sim::AdapterState& s) {
    sim::flash_load(s, at, reinterpret_cast<const uint8_t*>(bytes.data()),
                    static_cast<uint32_t>(bytes.size()));
  });
}

std::string ToolOnOneAdapter::peek(uint32_t at, uint32_t n) {
  std::string out(n, '\0');
  sim::with_adapter(kOneSerial, [&](sim::AdapterState& s) {
    sim::flash_peek(s, at, reinterpret_cast<uint8_t*>(out.data()), n);
  });
  return out;
}

Scratch::Scratch() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  for (char& c : name)
    if (c == '/') c = '_';
  path_ = (std::filesystem::temp_directory_path() /
           ("zorbelt-" + name + "-" + std::to_string(getpid())))
              .string();
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

Scratch::~Scratch() {
  std::error_code ec;
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(path_, ec);
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd) {
  const std::string out = cwd + "/.stdout", err = cwd + "/.stderr";
  const int null_in = open("/dev/null", O_RDONLY);
  const pid_t pid = spawn(program, args, cwd, null_in, out, err);
  close(null_in);
  RunResult r;
  if (pid < 0) return r;
  r.status = wait_status(pid);
  r.out = read_text(out);
  r.err = read_text(err);
  return r;
}

RunResult run_with_stdout(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, int stdout_fd) {
  const std::string err = cwd + "/.stderr";
  const int null_in = open("/dev/null", O_RDONLY);
  const pid_t pid = spawn(program, args, cwd, null_in, "", err, stdout_fd);
  close(null_in);
  RunResult r;
  if (pid < 0) return r;
  r.status = wait_status(pid);
  r.err = read_text(err);
  return r;
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd, int ends_with_us) {
  // Several children may run in one directory at once.
  static int made = 0;
  const std::string name = cwd + "/.child" + std::to_string(++made);
  out_path_ = name + "-stdout";
  err_path_ = name + "-stderr";
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;  // the child keeps no write end: it sees EOF
  pid_ = ends_with_us != 0
             ? spawn_bound(program, args, cwd, fds[0], out_path_, err_path_, ends_with_us)
             : spawn(program, args, cwd, fds[0], out_path_, err_path_);
  close(fds[0]);
  stdin_fd_ = fds[1];
}

Child::~Child() {
  finish();
}

std::string Child::out() const {
  return read_text(out_path_);
}

bool Child::wait_for_output(const std::string& text) const {
  for (;;) {
    if (out().find(text) != std::string::npos) return true;
    siginfo_t info{};
    // WNOWAIT: the exit status stays for finish().
    if (pid_ < 0 ||
        waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0)
      return out().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Child::send(const std::string& text) {
  for (std::size_t at = 0; stdin_fd_ >= 0 && at < text.size();) {
    const ssize_t sent = write(stdin_fd_, text.data() + at, text.size() - at);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    at += static_cast<std::size_t>(sent);
  }
}

RunResult Child::finish() {
  if (finished_ || pid_ < 0) return result_;
  finished_ = true;
  if (stdin_fd_ >= 0) close(stdin_fd_);
  result_.status = wait_status(pid_);
  result_.out = read_text(out_path_);
  result_.err = read_text(err_path_);
  return result_;
}

RunResult Child::end_with(int signal) {
  if (!finished_ && pid_ >= 0) ::kill(pid_, signal);
  return finish();
}

}  // namespace zorbelt::test
