// A whole-chip `zorbelt flash write` of 16 MiB of random data, run as a user runs it (the tool as
// a process, its log off) on a simulated adapter with the flash's default times, over a blank
// chip and over a written one. Beside the time it takes: the chip's own share as the model times
// it (the erase the write needs plus a program for every page) and the ratio of the two.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zorbelt/sim/bus.h"
#include "tool_process.h"
#include "zorbelt/sim/controls.h"

namespace {

namespace sim = zorbelt::sim;

constexpr char kSerial[] = "ZBBENCH2";
constexpr uint32_t kChip = sim::kFlashSize;
std::filesystem::path g_dir;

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
    if (zorbelt::bench::run_tool({"--no-trace", "flash", "write", "0", "--file", file}, g_dir,
                                 true) != 0) {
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
  zorbelt::bench::write_random_file(g_dir / "image.bin", kChip, 1);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::filesystem::remove_all(g_dir);
  sim::bus_remove_namespace();
  return 0;
}
