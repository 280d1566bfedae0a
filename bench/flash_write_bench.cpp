// A whole-chip `zorbelt flash write` of 16 MiB of random data, run as a user runs it (the tool as
// a process, its log off) on a simulated adapter with the flash's default times, over a blank
// chip and over a written one. Beside the time it takes: the chip's own share as the model times
// it (the erase the write needs plus a program for every page) and the ratio of the two.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/controls.h"

extern char** environ;

namespace {

namespace sim = zorbelt::sim;

constexpr char kSerial[] = "ZBBENCH2";
constexpr uint32_t kChip = sim::kFlashSize;
std::filesystem::path g_dir;
std::vector<uint8_t> g_image(kChip);

int run_tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv_s = {ZORBELT_CLI};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// state.range(0): 0 the chip is blank, 1 it holds other data (the write must erase it).
void FlashWriteWholeChip(benchmark::State& state) {
  const bool written = state.range(0) != 0;
  const sim::FlashTiming t = sim::kDefaultFlashTiming;
  const double model_s = (written ? t.chip_erase_us * 1e-6 : 0.0) +
                         kChip / sim::kFlashPageSize * t.page_program_us * 1e-6;
  const std::string file = (g_dir / "image.bin").string();
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<uint8_t> old(kChip, written ? 0x5A : 0xFF);
    sim::with_adapter(kSerial,
                      [&](sim::AdapterState& s) { sim::flash_load(s, 0, old.data(), kChip); });
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (run_tool({"--no-trace", "flash", "write", "0", "--file", file}) != 0) {
      state.SkipWithError("zorbelt flash write failed");
      break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["model_s"] = model_s;
  state.counters["ratio"] = seconds / (model_s * static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChip);
}
BENCHMARK(FlashWriteWholeChip)
    ->ArgName("written")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string ns = "bench-flash-" + std::to_string(getpid());
  setenv("ZORBELT_HOST_NAMESPACE", ns.c_str(), 1);
  if (!sim::bus_plug(kSerial)) return 1;
  g_dir = std::filesystem::temp_directory_path() / ns;
  std::filesystem::create_directories(g_dir);
  std::mt19937 random(1);
  for (uint8_t& b : g_image) b = static_cast<uint8_t>(random());
  std::ofstream(g_dir / "image.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(g_image.data()), kChip);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::filesystem::remove_all(g_dir);
  sim::bus_remove_namespace();
  return 0;
}
