// Many adapters at once, each on a USB full-speed bus of its own: the library's calls on N timed
// adapters from N threads, one thread per adapter, and the tool's write and read run on N adapters
// by one command (one worker per adapter), for N = 1, 2, 4, 8. Each beside N times one adapter's
// figure, which is what adapters that never wait for each other reach, and beside the bound the
// model gives one adapter.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/process_state.h"
#include "model_clock.h"
#include "registry/enumeration.h"
#include "run_figures.h"
#include "tool_process.h"
#include "transport/command_packet.h"
#include "zorbelt.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/controls.h"

namespace {

namespace sim = zorbelt::sim;
using zorbelt::bench::Collector;
using zorbelt::bench::ModelClock;
using zorbelt::bench::ModelGpioReadSeconds;

constexpr int kCounts[] = {1, 2, 4, 8};
constexpr int kMost = 8;
constexpr std::uint32_t kWriteBytes = 256 * 1024;
constexpr std::uint32_t kReadBytes = 4 * 1024 * 1024;
constexpr std::uint32_t kToolReadBlock = 64 * 1024;  // the tool's SPI read per request
constexpr std::uint32_t kBlock = 64 * 1024;          // the erase a 256 KiB write takes
constexpr double kBusLimit = static_cast<double>(sim::kFullSpeedBytesPerSecond);

std::filesystem::path g_dir;

// The table has 10 slots: the library's benchmarks and the tool's share the adapters, which the
// library's have open only while they run.
std::string serial(int i) {
  return "ZBGANG0" + std::to_string(i + 1);
}

// --- The library: Zorbelt_GPIORead on adapter i from thread i; state.range(0) the trace on.
void GangGpioRead(benchmark::State& state) {
  zorbelt::g_trace_switch.store(state.range(0) != 0 ? 1 : 0);
  const DeviceIndex index = Zorbelt_OpenDeviceByNumber(serial(state.thread_index()).c_str());
  if (index == INVALID_DEVICE_INDEX) state.SkipWithError("no adapter to open");
  std::uint8_t value = 0;
  for (auto _ : state) {
    if (!Zorbelt_GPIORead(index, &value)) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(value);
  }
  Zorbelt_CloseDevice(index);
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// --- The tool, one command over the first N adapters, as its user runs it.
std::vector<std::string> on_adapters(std::vector<std::string> args, int n) {
  for (int i = 0; i < n; ++i) args.insert(args.end(), {"-s", serial(i)});
  return args;
}

void ToolGangWrite(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string file = (g_dir / "image.bin").string();
  const std::vector<std::string> args = on_adapters({"flash", "write", "0", "--file", file}, n);
  for (auto _ : state) {
    // Chips holding other data: each write erases its blocks, then programs every page.
    state.PauseTiming();
    const std::vector<std::uint8_t> old(kWriteBytes, 0x5A);
    for (int i = 0; i < n; ++i)
      sim::with_adapter(serial(i).c_str(), [&](sim::AdapterState& s) {
        sim::flash_load(s, 0, old.data(), kWriteBytes);
      });
    state.ResumeTiming();
    if (zorbelt::bench::run_tool(args, g_dir, true) != 0)
      state.SkipWithError("zorbelt flash write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWriteBytes * n);
}

void ToolGangRead(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string out = (g_dir / "read-{serial}.bin").string();
  const std::vector<std::string> args =
      on_adapters({"flash", "read", "0", std::to_string(kReadBytes), "-o", out}, n);
  for (auto _ : state) {
    if (zorbelt::bench::run_tool(args, g_dir, true) != 0)
      state.SkipWithError("zorbelt flash read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kReadBytes * n);
}

void Register() {
  for (const int trace : {0, 1}) {
    auto* b =
        benchmark::RegisterBenchmark(trace ? "GangGpioRead/trace" : "GangGpioRead", GangGpioRead);
    b->Arg(trace)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
    for (const int n : kCounts) b->Threads(n);
  }
  for (const int n : kCounts) {
    benchmark::RegisterBenchmark("ToolGangWrite", ToolGangWrite)
        ->Arg(n)
        ->UseRealTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  for (const int n : kCounts) {
    benchmark::RegisterBenchmark("ToolGangRead", ToolGangRead)
        ->Arg(n)
        ->UseRealTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

// --- One adapter's bounds from the model.
struct Bounds {
  double gpio_read_s;  // per call
  double write_s;      // the tool's 256 KiB write: read, erase, program, verify
  double read_s;       // the tool's 4 MiB read
};

void read_blocks(ModelClock& m, std::uint32_t bytes) {
  static std::vector<std::uint8_t> buffer(kToolReadBlock);
  for (std::uint32_t at = 0; at < bytes; at += kToolReadBlock) {
    m.spi(zorbelt::kOpSpiRead, ModelClock::kReadCommand, 4, kToolReadBlock);
    m.read(buffer.data(), kToolReadBlock);
  }
}

Bounds ComputeBounds() {
  Bounds b{};
  b.gpio_read_s = ModelGpioReadSeconds();
  {
    ModelClock m(sim::kDefaultFlashTiming);
    const std::vector<std::uint8_t> page(sim::kFlashPageSize, 0xA5);
    read_blocks(m, kWriteBytes);  // what the range held
    for (std::uint32_t a = 0; a < kWriteBytes; a += kBlock) {
      m.flash_command({0x06});
      m.flash_command({0xD8, std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a)});
      m.wait_ready();
    }
    for (std::uint32_t a = 0; a < kWriteBytes; a += sim::kFlashPageSize) {
      m.flash_command({0x06});
      m.flash_command({0x02, std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a)},
                      page.data(), sim::kFlashPageSize);
      m.wait_ready();
    }
    read_blocks(m, kWriteBytes);  // the verify
    b.write_s = m.seconds();
  }
  {
    ModelClock m(sim::kDefaultFlashTiming);
    read_blocks(m, kReadBytes);
    b.read_s = m.seconds();
  }
  return b;
}

void PrintTable(const Collector& c, const Bounds& b) {
  auto find = [&](const std::string& name) { return c.Find(name); };
  // The target is N adapters against one: met or missed from N = 2 on.
  auto verdict = [](int n, bool ok) { return n == 1 ? "" : ok ? "met" : "MISSED"; };
  std::printf("\n%-36s %2s %16s %16s %7s %-12s %s\n", "work", "N", "measured", "N x one's", "ratio",
              "target", "one adapter's bound (model)");
  for (const int trace : {0, 1}) {
    const std::string base = trace ? "GangGpioRead/trace/1" : "GangGpioRead/0";
    const std::string label = trace ? "GPIORead, trace on" : "GPIORead, a thread per adapter";
    const auto name = [&](int n) {
      return base + "/min_time:2.000/real_time/threads:" + std::to_string(n);
    };
    const double one = find(name(1)).counter("calls_per_s");
    for (const int n : kCounts) {
      const double got = find(name(n)).counter("calls_per_s");
      if (got <= 0 || one <= 0) continue;
      const double ratio = got / (n * one);
      std::printf("%-36s %2d %13.0f /s %13.0f /s %7.3f >= 0.95 %-4s %.0f calls/s\n",
                  n == 1 ? label.c_str() : "", n, got, n * one, ratio, verdict(n, ratio >= 0.95),
                  1 / b.gpio_read_s);
    }
  }
  const auto tool = [](const char* work, int n) {
    return std::string(work) + "/" + std::to_string(n) + "/iterations:1/real_time";
  };
  const double write_one = find(tool("ToolGangWrite", 1)).seconds;
  for (const int n : kCounts) {
    const double t = find(tool("ToolGangWrite", n)).seconds;
    if (t <= 0 || write_one <= 0) continue;
    std::printf(
        "%-36s %2d %14.3f s %14.3f s %7.3f <= 1.10 %-4s %.3f s read, erase, program, "
        "verify (%.3f of it)\n",
        n == 1 ? "zorbelt flash write 256 KiB each" : "", n, t, write_one, t / write_one,
        verdict(n, t / write_one <= 1.10), b.write_s, b.write_s / t);
  }
  const double read_one = find(tool("ToolGangRead", 1)).seconds;
  for (const int n : kCounts) {
    const double t = find(tool("ToolGangRead", n)).seconds;
    if (t <= 0 || read_one <= 0) continue;
    const double rate = n * kReadBytes / t;
    const double ones = n * kReadBytes / read_one;
    std::printf(
        "%-36s %2d %11.3f MB/s %11.3f MB/s %7.3f >= 0.95 %-4s %.3f MB/s bus limit (%.3f "
        "of N x it); %.3f MB/s these requests\n",
        n == 1 ? "zorbelt flash read 4 MiB each" : "", n, rate * 1e-6, ones * 1e-6, rate / ones,
        verdict(n, rate / ones >= 0.95), kBusLimit * 1e-6, rate / (n * kBusLimit),
        kReadBytes / b.read_s * 1e-6);
  }
  std::printf(
      "each adapter on a USB full-speed bus of its own: %u packets of 64 bytes per 1 ms "
      "frame; the tool runs one command over the N adapters\n",
      sim::kFullSpeedPacketsPerFrame);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string ns = "gang-bench-" + std::to_string(getpid());
  setenv("ZORBELT_HOST_NAMESPACE", ns.c_str(), 1);
  g_dir = std::filesystem::temp_directory_path() / ns;
  std::filesystem::create_directories(g_dir);
  for (int i = 0; i < kMost; ++i)
    if (!sim::bus_plug(serial(i).c_str(), sim::UsbSpeed::FullSpeed)) return 1;
  // The library's log, for the runs with the trace on; the tool keeps its own.
  zorbelt::platform::LogFile log = zorbelt::platform::kNoLogFile;
  zorbelt::platform::OpenLogFile((g_dir / "Zorbelt.log").c_str(), &log);
  zorbelt::g_log_file.store(log);
  zorbelt::g_trace_switch.store(0);
  zorbelt::USB2InterfaceEnumerateDevices();
  zorbelt::bench::write_random_file(g_dir / "image.bin", kWriteBytes, 23);

  benchmark::Initialize(&argc, argv);
  Register();
  const Bounds bounds = ComputeBounds();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  PrintTable(collector, bounds);
  benchmark::Shutdown();

  zorbelt::g_trace_switch.store(0);
  zorbelt::g_log_file.store(zorbelt::platform::kNoLogFile);
  zorbelt::platform::CloseLogFile(log);
  std::filesystem::remove_all(g_dir);
  sim::bus_remove_namespace();
  return 0;
}
