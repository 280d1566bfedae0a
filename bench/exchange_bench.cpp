// What the library adds to an exchange: Zorbelt_GPIOWrite (request only), Zorbelt_GPIORead
// (request and reply) and a 1 MiB Zorbelt_SPIRead (request and data), each beside the raw
// stand-in calls that the same exchange makes on the same simulated adapter, with the trace off
// and on. Requests complete at once, so only the library's own work differs. A hook on operator
// new counts heap allocations per call; the stand-in's own (its event objects) show in the raw
// rows too, so the library's share is the difference.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "frame/process_state.h"
#include "platform/win32.h"
#include "registry/device_table.h"
#include "registry/enumeration.h"
#include "run_figures.h"
#include "transport/command_packet.h"
#include "zorbelt.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/controls.h"

namespace {

using zorbelt::bench::Collector;
using zorbelt::bench::RunFigures;

// Named once here because main uses it twice, to plug the adapter in and to reach its model state;
// the calls measured below go by g_index or g_device instead.
constexpr char kSerial[] = "ZBBENCH1";
constexpr std::uint32_t kMiB = 1u << 20;
DeviceIndex g_index = INVALID_DEVICE_INDEX;
HANDLE g_device = INVALID_HANDLE_VALUE;
// Opened once in main and kept open for the whole run; Trace decides whether the library is handed
// it.
zorbelt::platform::LogFile g_log = zorbelt::platform::kNoLogFile;
// Shared by both SPI benchmarks and allocated before main, so the buffer never shows in their
// allocation counts.
std::vector<std::uint8_t> g_data(kMiB);
const std::uint8_t kRead[] = {0x03, 0x00, 0x00, 0x00};

// Every benchmark calls this first, because a trace:1 run leaves the trace on for whichever
// benchmark follows it. When turning on, the file is stored before the switch, so the switch is
// never on without a file in place.
void Trace(bool on) {
  zorbelt::g_log_file.store(on ? g_log : zorbelt::platform::kNoLogFile);
  zorbelt::g_trace_switch.store(on ? 1 : 0);
}

// The calls UIS_Tx makes for a request that completes at once.
bool RawWrite(const void* data, DWORD length) {
  // The structure and its event live only as long as this call and nothing waits on the event. A
  // request left pending would return FALSE and count as a failure, so this works only for
  // requests that complete at once.
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD count = 0;
  const BOOL done = WriteFile(g_device, data, length, &count, &overlapped);
  CloseHandle(overlapped.hEvent);
  return done != FALSE;
}

// The calls UIS_Rx makes for a read that completes at once.
bool RawRead(void* buffer, DWORD length) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Clearing the buffer is part of the raw cost: for the SPI read that is a full 1 MiB on each
  // iteration.
  std::memset(buffer, 0, length);
  DWORD count = 0;
  const BOOL done = ReadFile(g_device, buffer, length, &count, &overlapped);
  CloseHandle(overlapped.hEvent);
  // A read that succeeds with no bytes is a failure; a short but non-empty one passes.
  return done != FALSE && count != 0;
}

// `before` is the counter's value taken just ahead of the timed loop, so setup is left out. The
// counter covers the whole process, and kAvgIterations divides the difference by the iterations:
// 3000 allocations over 1000 iterations show as 3.
void Count(benchmark::State& state, std::uint64_t before) {
  // The right side is evaluated before the map entry is created, so an allocation for the entry
  // itself is not counted.
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
}

void GpioWriteRaw(benchmark::State& state) {
  Trace(false);
  // Built once outside the loop, as a write leaves the packet unchanged; the loop then times the
  // raw calls alone, and building the packet counts towards the library's share.
  zorbelt::CommandPacket packet;
  zorbelt::BuildGpioWriteRequest(packet, 0x12, 0x34);
  const auto before = g_allocations.load();
  for (auto _ : state) {
    if (!RawWrite(packet.bytes, 64)) state.SkipWithError("write failed");
  }
  Count(state, before);
}

// The same values as in GpioWriteRaw, sent through the library; range(0) is the "trace" argument,
// 0 or 1.
void GpioWriteLibrary(benchmark::State& state) {
  Trace(state.range(0) != 0);
  const auto before = g_allocations.load();
  for (auto _ : state) {
    if (!Zorbelt_GPIOWrite(g_index, 0x12, 0x34)) state.SkipWithError("call failed");
  }
  Count(state, before);
}

void GpioReadRaw(benchmark::State& state) {
  Trace(false);
  const auto before = g_allocations.load();
  for (auto _ : state) {
    // Built anew on each iteration because the reply is read into the same 64 bytes and overwrites
    // the request.
    zorbelt::CommandPacket packet;
    zorbelt::BuildBareRequest(packet, zorbelt::CMD_CLASS_GPIO, zorbelt::kOpGpioRead);
    if (!RawWrite(packet.bytes, 64) || !RawRead(packet.bytes, 64)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(packet.bytes[1]);
  }
  Count(state, before);
}

void GpioReadLibrary(benchmark::State& state) {
  Trace(state.range(0) != 0);
  std::uint8_t value = 0;
  const auto before = g_allocations.load();
  for (auto _ : state) {
    if (!Zorbelt_GPIORead(g_index, &value)) state.SkipWithError("call failed");
    // Keeps the compiler from treating the value read as unused.
    benchmark::DoNotOptimize(value);
  }
  Count(state, before);
}

void SpiReadRaw(benchmark::State& state) {
  Trace(false);
  const auto before = g_allocations.load();
  for (auto _ : state) {
    zorbelt::CommandPacket packet;
    zorbelt::BuildSpiDataRequest(packet, zorbelt::kOpSpiRead, kRead, 4, kMiB);
    // One request packet, then the whole 1 MiB in a single read.
    if (!RawWrite(packet.bytes, 64) || !RawRead(g_data.data(), kMiB)) state.SkipWithError("failed");
  }
  Count(state, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMiB);
}

void SpiReadLibrary(benchmark::State& state) {
  Trace(state.range(0) != 0);
  const auto before = g_allocations.load();
  for (auto _ : state) {
    if (!Zorbelt_SPIRead(g_index, kRead, 4, g_data.data(), kMiB, 1000)) {
      state.SkipWithError("call failed");
    }
  }
  Count(state, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMiB);
}

BENCHMARK(GpioWriteRaw);
// The argument name becomes part of the benchmark's name, as in GpioWriteLibrary/trace:0.
// PrintTable looks results up by that exact text, so a change to a name, an argument or a modifier
// here needs the same change there.
BENCHMARK(GpioWriteLibrary)->ArgName("trace")->Arg(0)->Arg(1);
BENCHMARK(GpioReadRaw);
BENCHMARK(GpioReadLibrary)->ArgName("trace")->Arg(0)->Arg(1);
BENCHMARK(SpiReadRaw)->Unit(benchmark::kMicrosecond);
BENCHMARK(SpiReadLibrary)->ArgName("trace")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Keeps every run for the table printed at the end.
void PrintTable(const Collector& c) {
  struct Figures {
    double ns;
    double allocs;
  };
  // A benchmark that was filtered out or failed yields zeros, not an error.
  auto get = [&](const std::string& name) {
    const RunFigures run = c.Find(name);
    return Figures{run.seconds * 1e9, run.counter("allocs")};
  };
  std::printf("\n%-22s %10s %12s %8s %12s %10s %14s\n", "exchange", "raw ns", "lib off ns",
              "off/raw", "lib on ns", "on-raw ns", "lib allocs/call");
  // The first word is the stem of the benchmark names, completed below with Raw, Library/trace:0
  // or Library/trace:1; the second is the label printed.
  const char* names[][2] = {{"GpioWrite", "Zorbelt_GPIOWrite"},
                            {"GpioRead", "Zorbelt_GPIORead"},
                            {"SpiRead", "Zorbelt_SPIRead 1 MiB"}};
  for (const auto& [bench, label] : names) {
    const auto raw = get(std::string(bench) + "Raw");
    const auto off = get(std::string(bench) + "Library/trace:0");
    const auto on = get(std::string(bench) + "Library/trace:1");
    // A missing raw run prints a ratio of 0 instead of dividing by zero. The last column subtracts
    // the raw allocations from those with the trace off: 2 against 2 gives 0.00.
    std::printf("%-22s %10.0f %12.0f %8.3f %12.0f %10.0f %14.2f\n", label, raw.ns, off.ns,
                raw.ns > 0 ? off.ns / raw.ns : 0.0, on.ns, on.ns - raw.ns, off.allocs - raw.allocs);
  }
  const auto raw = get("SpiReadRaw");
  const auto off = get("SpiReadLibrary/trace:0");
  // Both runs move the same number of bytes, so the throughput ratio is the inverse of the time
  // ratio: 100 us raw against 103 us through the library gives 0.971, just within the target.
  if (raw.ns > 0 && off.ns > 0) {
    std::printf("1 MiB data phase throughput, library/raw: %.3f (target >= 0.97)\n",
                raw.ns / off.ns);
  }
  std::printf(
      "targets: trace off <= 1.3x raw; trace on <= 10000 ns per exchange; "
      "no allocation of the library's own (allocs/call 0)\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string ns = "bench-" + std::to_string(getpid());
  // The process id keeps concurrent runs apart, and the name is set ahead of the first simulator
  // or library call.
  setenv("ZORBELT_HOST_NAMESPACE", ns.c_str(), 1);
  if (!zorbelt::sim::bus_plug(kSerial)) return 1;
  // All-zero flash times, so that the chip adds no waiting of its own to either side.
  zorbelt::sim::with_adapter(
      kSerial, [](zorbelt::sim::AdapterState& s) { zorbelt::sim::flash_set_timing(s, {}); });
  // The adapter must be plugged in before the enumeration, and enumerated before it is opened.
  zorbelt::USB2InterfaceEnumerateDevices();
  g_index = Zorbelt_OpenDevice();
  // The raw calls use the handle kept for the slot just opened, so both sides work on the same
  // device.
  g_device = zorbelt::SlotHandleForThisProcess(g_index);
  if (g_index == INVALID_DEVICE_INDEX) return 1;
  const auto dir = std::filesystem::temp_directory_path() / ns;
  std::filesystem::create_directories(dir);
  zorbelt::platform::OpenLogFile((dir / "Zorbelt.log").c_str(), &g_log);

  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  PrintTable(collector);
  benchmark::Shutdown();

  // Takes the log away from the library before it is closed, since the last benchmark may have
  // left the trace on; the directory holding it goes after that.
  Trace(false);
  zorbelt::platform::CloseLogFile(g_log);
  std::filesystem::remove_all(dir);
  zorbelt::sim::bus_remove_namespace();
  return 0;
}
