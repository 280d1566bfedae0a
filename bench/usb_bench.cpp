// What a program will take on a real adapter: the library and the tool over a simulated adapter
// that keeps USB full-speed time, each beside its bound from the same model. The bounds come from
// driving the model itself at its own clock (no waiting), with the fewest requests the work needs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/process_state.h"
#include "model_clock.h"
#include "registry/enumeration.h"
#include "run_figures.h"
#include "tool_process.h"
#include "transport/command_packet.h"
#include "zorbelt.h"
#include "zorbelt/sim/adapter.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/controls.h"

namespace {

namespace sim = zorbelt::sim;
using zorbelt::bench::Collector;

// The library keeps its adapter open for the whole run, so the tool is given a second one and the
// two never share a device.
constexpr char kLibrarySerial[] = "ZBUSB001";
constexpr char kToolSerial[] = "ZBUSB002";  // 8 characters, as the serial-number field holds
constexpr std::uint32_t kMiB = 1u << 20;
constexpr std::uint32_t kFlashBytes = sim::kFlashSize;
constexpr std::uint32_t kPages = kFlashBytes / sim::kFlashPageSize;
constexpr std::uint32_t kToolReadBlock = 64 * 1024;  // the tool's SPI read per request
constexpr double kBusLimit = static_cast<double>(sim::kFullSpeedBytesPerSecond);

DeviceIndex g_index = INVALID_DEVICE_INDEX;
// The target of the library's SPI reads and also scratch space for the bounds; its 1 MiB is the
// largest single read made into it.
std::vector<std::uint8_t> g_data(kMiB);
std::filesystem::path g_dir;

// --- Bounds: the model driven at its own clock (model_clock.h).
using zorbelt::bench::ModelClock;
using zorbelt::bench::ModelGpioReadSeconds;

// All in seconds: the two GPIO figures are per call, the others for the whole piece of work. The
// two write figures come from the same requests, first with a flash that is never busy, then with
// the default flash times.
struct Bounds {
  double gpio_write_s, gpio_read_s, spi_read_s, tool_read_s, write_round_trips_s, write_model_s;
};

// A whole-chip write with the fewest requests: a chip erase, then each page behind its write
// enable, each waited for with status reads.
double whole_chip_write(const sim::FlashTiming& timing) {
  ModelClock m(timing);
  std::vector<std::uint8_t> page(sim::kFlashPageSize, 0x5A);
  m.flash_command({0x06});
  m.flash_command({0xC7});
  m.wait_ready();
  for (std::uint32_t p = 0; p < kPages; ++p) {
    const std::uint32_t a = p * sim::kFlashPageSize;
    m.flash_command({0x06});
    // The address follows the command byte as three bytes, highest first: 0x010000 goes out as 01
    // 00 00. Three bytes reach every page of the 16 MiB chip.
    m.flash_command({0x02, std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a)},
                    page.data(), sim::kFlashPageSize);
    // The next write enable may only be sent once this page is done. Even a flash that is never
    // busy costs one status read here, which is why the round-trip figure includes the polling.
    m.wait_ready();
  }
  return m.seconds();
}

Bounds ComputeBounds() {
  Bounds b{};
  constexpr int kCalls = 100;  // steady state: many calls in a row
  {
    ModelClock m(sim::kDefaultFlashTiming);
    // No pin values are filled in: request() sends a 64-byte packet whatever its content, and only
    // the time is wanted.
    for (int i = 0; i < kCalls; ++i) m.request(zorbelt::CMD_CLASS_GPIO, zorbelt::kOpGpioWrite);
    b.gpio_write_s = m.seconds() / kCalls;
  }
  b.gpio_read_s = ModelGpioReadSeconds();
  {
    ModelClock m(sim::kDefaultFlashTiming);
    // One request covers the whole 1 MiB, as in the single library call it is compared with.
    m.spi(zorbelt::kOpSpiRead, ModelClock::kReadCommand, 4, kMiB);
    m.read(g_data.data(), kMiB);
    b.spi_read_s = m.seconds();
  }
  {
    ModelClock m(sim::kDefaultFlashTiming);
    // 16 MiB in blocks of 64 KiB makes 256 requests. Each one reads from address 0 into the same
    // part of g_data, since only the elapsed time is kept.
    for (std::uint32_t at = 0; at < kFlashBytes; at += kToolReadBlock) {
      m.spi(zorbelt::kOpSpiRead, ModelClock::kReadCommand, 4, kToolReadBlock);
      m.read(g_data.data(), kToolReadBlock);
    }
    b.tool_read_s = m.seconds();
  }
  // The requests alone, with a flash that is never busy; then the chip's own times added.
  b.write_round_trips_s = whole_chip_write(sim::FlashTiming{});
  b.write_model_s = whole_chip_write(sim::kDefaultFlashTiming);
  return b;
}

// --- The library on the simulated adapter, in real time.
void GpioWrite(benchmark::State& state) {
  for (auto _ : state) {
    if (!Zorbelt_GPIOWrite(g_index, 0x12, 0x34)) state.SkipWithError("call failed");
  }
  // For the console only, a rate over real time because the benchmark is registered with
  // UseRealTime; PrintTable works from the seconds per iteration instead.
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void GpioRead(benchmark::State& state) {
  std::uint8_t value = 0;
  for (auto _ : state) {
    if (!Zorbelt_GPIORead(g_index, &value)) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(value);
  }
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void SpiRead1MiB(benchmark::State& state) {
  for (auto _ : state) {
    if (!Zorbelt_SPIRead(g_index, ModelClock::kReadCommand, 4, g_data.data(), kMiB, 5000))
      state.SkipWithError("call failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMiB);
}

// --- The tool, run as its user runs it, in a directory of its own (its trace log goes there).
bool RunTool(std::vector<std::string> args) {
  // The serial option goes ahead of the subcommand, giving for example `-s ZBUSB002 flash read 0
  // ...`.
  args.insert(args.begin(), {"-s", kToolSerial});
  return zorbelt::bench::run_tool(args, g_dir, false) == 0;
}

void ToolFlashRead(benchmark::State& state) {
  const std::string out = (g_dir / "read.bin").string();
  for (auto _ : state) {
    if (!RunTool({"flash", "read", "0", std::to_string(kFlashBytes), "-o", out}))
      state.SkipWithError("zorbelt flash read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFlashBytes);
}

void ToolFlashWrite(benchmark::State& state) {
  const std::string file = (g_dir / "image.bin").string();
  // Made once before the loop, so generating 16 MiB of random bytes is not timed.
  zorbelt::bench::write_random_file(file, kFlashBytes, 14);
  for (auto _ : state) {
    // A chip holding other data: the write must erase it, then program every page.
    state.PauseTiming();
    const std::vector<std::uint8_t> old(kFlashBytes, 0x5A);
    // Puts the old contents straight into the model's flash, without any USB requests.
    sim::with_adapter(
        kToolSerial, [&](sim::AdapterState& s) { sim::flash_load(s, 0, old.data(), kFlashBytes); });
    state.ResumeTiming();
    if (!RunTool({"flash", "write", "0", "--file", file}))
      state.SkipWithError("zorbelt flash write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFlashBytes);
}

// These modifiers end up in the reported name, here GpioWrite/min_time:2.000/real_time, and
// PrintTable finds its figures by that text. If the two disagree, the row silently disappears from
// the table.
BENCHMARK(GpioWrite)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(GpioRead)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
// A fixed count, which also appears in the name as iterations:5; the tool runs below take seconds
// to minutes of simulated work and are made once.
BENCHMARK(SpiRead1MiB)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ToolFlashRead)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ToolFlashWrite)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void PrintTable(const Collector& c, const Bounds& b) {
  // Real seconds per iteration, 0 for a benchmark that was filtered out or failed; the helpers
  // below then leave its rows out.
  auto measured = [&](const char* name) { return c.Find(name).seconds; };
  auto met = [](bool ok) { return ok ? "met" : "MISSED"; };
  std::printf("\n%-34s %14s %14s %-30s %7s %9s\n", "work", "measured", "bound", "bound is", "ratio",
              "target");
  // Lower is better: 2.1 ms measured against a bound of 2.0 ms gives 1.05, which meets the target.
  auto per_call = [&](const char* label, const char* name, double bound) {
    const double t = measured(name);
    if (t <= 0) return;
    std::printf("%-34s %11.3f ms %11.3f ms %-30s %7.3f %9s %s\n", label, t * 1e3, bound * 1e3,
                "model minimum per call", t / bound, "<= 1.10", met(t / bound <= 1.1));
  };
  // The same run as per_call, shown as calls per second, so the ratio is inverted. The test
  // remains t / bound <= 1.1, whose inverse, 0.909, is printed as the target 0.91.
  auto calls = [&](const char* label, const char* name, double bound) {
    const double t = measured(name);
    if (t <= 0) return;
    std::printf("%-34s %9.0f /s    %9.0f /s    %-30s %7.3f %9s %s\n", label, 1 / t, 1 / bound,
                "model maximum", bound / t, ">= 0.91", met(t / bound <= 1.1));
  };
  // Prints two rows for one measurement. The first sets it against the bus limit and carries the
  // target; the second sets it against the model's time for the same requests, which shows how
  // much of the gap those requests explain. MB here means 10^6 bytes, so 1 MiB in one second is
  // 1.049 MB/s.
  auto rate = [&](const char* label, const char* name, double bytes, double model_s) {
    const double t = measured(name);
    if (t <= 0) return;
    std::printf("%-34s %9.3f MB/s %9.3f MB/s %-30s %7.3f %9s %s\n", label, bytes / t * 1e-6,
                kBusLimit * 1e-6, "bus limit", bytes / t / kBusLimit, ">= 0.95",
                met(bytes / t / kBusLimit >= 0.95));
    std::printf("%-34s %14s %9.3f MB/s %-30s %7.3f\n", "", "", bytes / model_s * 1e-6,
                "model, these requests", bytes / t / (bytes / model_s));
  };
  per_call("Zorbelt_GPIOWrite", "GpioWrite/min_time:2.000/real_time", b.gpio_write_s);
  per_call("Zorbelt_GPIORead", "GpioRead/min_time:2.000/real_time", b.gpio_read_s);
  calls("GPIOWrite calls, one thread", "GpioWrite/min_time:2.000/real_time", b.gpio_write_s);
  calls("GPIORead calls, one thread", "GpioRead/min_time:2.000/real_time", b.gpio_read_s);
  rate("Zorbelt_SPIRead 1 MiB", "SpiRead1MiB/iterations:5/real_time", kMiB, b.spi_read_s);
  rate("zorbelt flash read 16 MiB", "ToolFlashRead/iterations:1/real_time", kFlashBytes,
       b.tool_read_s);
  const sim::FlashTiming& chip = sim::kDefaultFlashTiming;
  const double own = chip.chip_erase_us * 1e-6 + kPages * chip.page_program_us * 1e-6;
  // Adds the chip's own time and the round trips as if they never overlapped. The model lets
  // requests run while the chip is busy, so write_model_s can be lower; it is printed on a second
  // row without a target.
  const double bound = own + b.write_round_trips_s;
  if (const double t = measured("ToolFlashWrite/iterations:1/real_time"); t > 0) {
    std::printf("%-34s %12.1f s %12.1f s %-30s %7.3f %9s %s\n", "zorbelt flash write 16 MiB", t,
                bound, "erase+program+round trips", t / bound, "<= 1.30", met(t / bound <= 1.3));
    std::printf("%-34s %14s %12.1f s %-30s %7.3f\n", "", "", b.write_model_s,
                "model minimum (overlapping)", t / b.write_model_s);
  }
  std::printf(
      "bounds: %u packets of 64 bytes per 1 ms frame; chip erase %.1f s, page program %u us, "
      "%.1f s of round trips in a whole-chip write\n",
      sim::kFullSpeedPacketsPerFrame, chip.chip_erase_us * 1e-6, chip.page_program_us,
      b.write_round_trips_s);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string ns = "usb-bench-" + std::to_string(getpid());
  // Must be in place before the tool is started as well, since the child inherits this environment
  // and has to find the adapter plugged in below.
  setenv("ZORBELT_HOST_NAMESPACE", ns.c_str(), 1);
  g_dir = std::filesystem::temp_directory_path() / ns;
  std::filesystem::create_directories(g_dir);
  // Both adapters are plugged in at full speed, the speed the model's bounds assume, and before
  // the enumeration.
  if (!sim::bus_plug(kLibrarySerial, sim::UsbSpeed::FullSpeed) ||
      !sim::bus_plug(kToolSerial, sim::UsbSpeed::FullSpeed))
    return 1;
  zorbelt::g_trace_switch.store(0);  // the library's own cost without its trace
  zorbelt::USB2InterfaceEnumerateDevices();
  // Opened by serial number, because with two adapters present the library must not take the
  // tool's.
  g_index = Zorbelt_OpenDeviceByNumber(kLibrarySerial);
  if (g_index == INVALID_DEVICE_INDEX) return 1;

  benchmark::Initialize(&argc, argv);
  // Done ahead of the runs, so that driving the model never falls inside a timed region.
  const Bounds bounds = ComputeBounds();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  PrintTable(collector, bounds);
  benchmark::Shutdown();

  // The adapter is closed while its simulated bus still exists; the namespace is removed last.
  Zorbelt_CloseDevice(g_index);
  std::filesystem::remove_all(g_dir);
  sim::bus_remove_namespace();
  return 0;
}
