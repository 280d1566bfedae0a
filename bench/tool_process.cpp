// Starts the tool by posix_spawn, as a shell would, and waits for it.
#include "tool_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <random>

// Handed to the child so that it inherits ZORBELT_HOST_NAMESPACE, which the benchmarks set with
// setenv before they start the tool.
extern char** environ;

namespace zorbelt::bench {

int run_tool(const std::vector<std::string>& args, const std::filesystem::path& dir, bool quiet) {
  std::vector<std::string> words = {ZORBELT_CLI};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer to the strings inside `words`, which must not change until the spawn is
  // done.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the directory in the child only; this process stays where it is.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid) return -1;
  // A tool ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_random_file(const std::filesystem::path& file, std::uint32_t bytes, unsigned seed) {
  std::vector<char> data(bytes);
  // The standard fixes this generator's sequence, so a seed gives the same bytes everywhere; each
  // byte is the low 8 bits of one draw.
  std::mt19937 random(seed);
  for (char& b : data) b = static_cast<char>(random());
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
}

}  // namespace zorbelt::bench
