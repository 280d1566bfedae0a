// zorbelt-soak: several processes use the library at once for minutes, as programs on one machine
// would, while the bus is made to misbehave. The coordinator (this program without --worker)
// plugs adapters into a namespace of its own, starts the workers (this program again), and until
// the time is up plugs and unplugs adapters, queues faults on them, kills workers and starts new
// ones. Each worker opens adapters, closes them, and moves data through them, checking every
// transfer that reported success byte for byte. At the end the workers stop where they are and
// the coordinator checks the table against the bus and the workers: each present adapter in
// exactly one slot, no slot open for a process that has ended, no open on the bus beyond those
// the live workers hold, nothing lost. All random choices come from the seed it prints.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "zorbelt.h"
#include "zorbelt/sim/bus.h"

namespace fs = std::filesystem;
namespace sim = zorbelt::sim;

namespace {

constexpr unsigned kAdapters = 3;
constexpr unsigned kWorkers = 4;

std::string Serial(unsigned k) {
  return "ZBSOAK0" + std::to_string(k + 1);
}

// --- Worker ----------------------------------------------------------------------------------

struct Library {
  void* handle = nullptr;
  decltype(&Zorbelt_OpenDevice) open = nullptr;
  decltype(&Zorbelt_OpenDeviceByNumber) open_by_number = nullptr;
  decltype(&Zorbelt_CloseDevice) close = nullptr;
  decltype(&Zorbelt_ResetDevice) reset = nullptr;
  decltype(&Zorbelt_GetSerialNo) serial_no = nullptr;
  decltype(&Zorbelt_BuffWrite) buff_write = nullptr;
  decltype(&Zorbelt_BuffRead) buff_read = nullptr;
  decltype(&Zorbelt_GPIOSetConfig) gpio_set_config = nullptr;
  decltype(&Zorbelt_GPIOGetConfig) gpio_get_config = nullptr;
  decltype(&Zorbelt_TrigSetConfig) trig_set_config = nullptr;
  decltype(&Zorbelt_TrigGetConfig) trig_get_config = nullptr;
};

template <typename F>
void Bind(void* handle, F& f, const char* name) {
  f = reinterpret_cast<F>(dlsym(handle, name));
  if (f == nullptr) {
    std::fprintf(stderr, "zorbelt-soak: %s is missing\n", name);
    std::exit(2);
  }
}

Library Load() {
  Library l;
  l.handle = dlopen(ZORBELT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (l.handle == nullptr) {
    std::fprintf(stderr, "zorbelt-soak: %s\n", dlerror());
    std::exit(2);
  }
  Bind(l.handle, l.open, "Zorbelt_OpenDevice");
  Bind(l.handle, l.open_by_number, "Zorbelt_OpenDeviceByNumber");
  Bind(l.handle, l.close, "Zorbelt_CloseDevice");
  Bind(l.handle, l.reset, "Zorbelt_ResetDevice");
  Bind(l.handle, l.serial_no, "Zorbelt_GetSerialNo");
  Bind(l.handle, l.buff_write, "Zorbelt_BuffWrite");
  Bind(l.handle, l.buff_read, "Zorbelt_BuffRead");
  Bind(l.handle, l.gpio_set_config, "Zorbelt_GPIOSetConfig");
  Bind(l.handle, l.gpio_get_config, "Zorbelt_GPIOGetConfig");
  Bind(l.handle, l.trig_set_config, "Zorbelt_TrigSetConfig");
  Bind(l.handle, l.trig_get_config, "Zorbelt_TrigGetConfig");
  return l;
}

struct Counts {
  std::uint64_t operations = 0;
  std::uint64_t verified = 0;  // transfers that reported success and were compared
  std::uint64_t bytes = 0;
  std::uint64_t lost = 0;  // of them, ones whose bytes did not come back as sent
};

std::atomic<bool> g_stop{false};
void OnStop(int) {
  g_stop.store(true);
}

// The worker's figures and the slot it holds, where the coordinator reads them. Written whole
// to a new file and renamed, so that a kill never leaves half a line.
void Report(const fs::path& file, const Counts& c, int held) {
  const fs::path temporary = file.string() + ".new";
  {
    std::ofstream out(temporary);
    out << c.operations << ' ' << c.verified << ' ' << c.bytes << ' ' << c.lost << ' ' << held
        << '\n';
  }
  fs::rename(temporary, file);
}

int Worker(const fs::path& report, std::uint64_t seed) {
  signal(SIGUSR1, OnStop);
  const Library lib = Load();
  std::mt19937_64 rng(seed);
  auto below = [&](std::uint64_t n) { return static_cast<std::uint32_t>(rng() % n); };
  Counts c;
  int held = -1;
  std::vector<std::uint8_t> sent(4096), back(4096);
  while (!g_stop.load()) {
    ++c.operations;
    if (held < 0) {
      const std::uint8_t index =
          below(2) != 0 ? lib.open() : lib.open_by_number(Serial(below(kAdapters)).c_str());
      if (index != INVALID_DEVICE_INDEX) {
        // Another program may have ended in the middle of an exchange with this adapter: until a
        // reset succeeds, the adapter may take our command as the rest of its data.
        if (lib.reset(index) == 1) {
          held = index;
        } else {
          lib.close(index);
        }
      } else {
        usleep(1000);
      }
    } else {
      const auto index = static_cast<DeviceIndex>(held);
      char serial[10];
      const unsigned what = below(16);
      bool failed = false;
      if (what == 0 || lib.serial_no(index, serial) != DEV_EXIST_OPENED) {
        lib.close(index);  // closed by choice, or unplugged under us
        held = -1;
      } else if (what < 12) {
        const std::uint16_t address = static_cast<std::uint16_t>(rng());
        const std::uint16_t length = static_cast<std::uint16_t>(1 + below(sent.size()));
        for (std::uint16_t i = 0; i < length; ++i) sent[i] = static_cast<std::uint8_t>(rng());
        std::fill(back.begin(), back.end(), 0xEE);
        if (lib.buff_write(index, address, sent.data(), length, 1000) == 1 &&
            lib.buff_read(index, address, back.data(), length, 1000) == 1) {
          ++c.verified;
          c.bytes += length;
          if (std::memcmp(sent.data(), back.data(), length) != 0) {
            ++c.lost;
            std::fprintf(stderr, "zorbelt-soak: %s: %u bytes at 0x%04x came back changed\n", serial,
                         length, address);
          }
        } else {
          failed = true;
        }
      } else if (what < 14) {
        const auto word = static_cast<std::uint32_t>(rng());
        std::uint32_t got = ~word;
        if (lib.gpio_set_config(index, word) == 1 && lib.gpio_get_config(index, &got) == 1) {
          ++c.verified;
          c.bytes += 4;
          if (got != word) {
            ++c.lost;
            std::fprintf(stderr, "zorbelt-soak: %s: GPIO word %08x came back as %08x\n", serial,
                         word, got);
          }
        } else {
          failed = true;
        }
      } else {
        TrigConfig config, got;
        for (auto& b : config.bytes) b = static_cast<std::uint8_t>(rng());
        std::memset(&got, 0xEE, sizeof got);
        if (lib.trig_set_config(index, &config) == 1 && lib.trig_get_config(index, &got) == 1) {
          ++c.verified;
          c.bytes += sizeof config;
          if (std::memcmp(&config, &got, sizeof config) != 0) {
            ++c.lost;
            std::fprintf(stderr, "zorbelt-soak: %s: trigger settings came back changed\n", serial);
          }
        } else {
          failed = true;
        }
      }
      // A failed exchange may leave the adapter out of step: a reset brings it back, as the
      // header tells a caller; when even that fails the adapter is given up.
      if (failed && lib.reset(index) != 1) {
        lib.close(index);
        held = -1;
      }
    }
    if (c.operations % 64 == 0) Report(report, c, held);
  }
  Report(report, c, held);
  std::ofstream(report.string() + ".stopped").put('\n');
  // Stopped where it was, holding what it holds, until the coordinator has looked.
  for (;;) pause();
  return 0;
}

// --- Coordinator -----------------------------------------------------------------------------

struct Figures {
  unsigned processes = 0;
  unsigned kills = 0;
  unsigned plugs = 0;
  unsigned unplugs = 0;
  unsigned faults = 0;
};

struct Live {
  pid_t pid = -1;
  fs::path report;
};

void StartWorker(const fs::path& dir, unsigned number, std::uint64_t seed, Figures& f, Live& w) {
  w.report =
      dir / ("worker-" + std::to_string(number) + "-" + std::to_string(f.processes) + ".txt");
  ++f.processes;
  w.pid = fork();
  if (w.pid == 0) {
    const std::string seed_text = std::to_string(seed);
    execl("/proc/self/exe", "zorbelt-soak", "--worker", w.report.c_str(), seed_text.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
}

// The faults a driver or an adapter may show that the library can see: delays past the caller's
// time-out, failures, requests that never end or end late after a cancel, writes cut short.
// Driver requests are waited for without limit, so "never" is for the pipe's reads and writes
// only. Two kinds stay out, as no caller could tell them from good data: a byte changed on the
// wire, and a data read cut short (it succeeds once a byte arrived, the rest reading as zero).
sim::Fault RandomFault(std::mt19937_64& rng) {
  const auto delay = static_cast<std::uint32_t>(rng() % 20);
  const std::uint32_t error = rng() % 2 ? 31 : 1167;
  const auto match = static_cast<sim::FaultMatch>(rng() % 4);
  const auto pipe = rng() % 2 ? sim::FaultMatch::Read : sim::FaultMatch::Write;
  switch (rng() % 7) {
    case 0:
      return sim::fault_pend(match, delay);
    case 1:
      return sim::fault_fail_now(match, error);
    case 2:
      return sim::fault_pend_then_fail(match, delay, error);
    case 3:
      return sim::fault_never(pipe);
    case 4:
      return sim::fault_late_after_cancel(sim::FaultMatch::Read, delay);
    case 5:
      return sim::fault_short(sim::FaultMatch::Write, static_cast<std::uint32_t>(rng() % 64));
    default:
      return sim::fault_control_fail(error);
  }
}

bool ReadReport(const fs::path& file, Counts& c, int& held) {
  std::ifstream in(file);
  return static_cast<bool>(in >> c.operations >> c.verified >> c.bytes >> c.lost >> held);
}

int Coordinator(double minutes, std::uint64_t seed) {
  const std::string ns = "soak-" + std::to_string(getpid());
  setenv("ZORBELT_HOST_NAMESPACE", ns.c_str(), 1);
  const fs::path dir = fs::temp_directory_path() / ("zorbelt-" + ns);
  fs::create_directories(dir);
  fs::current_path(dir);
  std::printf("zorbelt-soak: seed %llu, %u workers, %u adapters, %.1f minutes\n",
              static_cast<unsigned long long>(seed), kWorkers, kAdapters, minutes);
  std::fflush(stdout);
  std::mt19937_64 rng(seed);
  Figures f;
  bool failed = false;
  bool plugged[kAdapters]{};
  for (unsigned k = 0; k < kAdapters; ++k) plugged[k] = sim::bus_plug(Serial(k).c_str());
  Live workers[kWorkers];
  for (unsigned i = 0; i < kWorkers; ++i) StartWorker(dir, i, rng(), f, workers[i]);

  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(static_cast<long long>(minutes * 60000));
  while (std::chrono::steady_clock::now() < end) {
    usleep(static_cast<useconds_t>(5000 + rng() % 20000));
    for (Live& w : workers) {
      int status = 0;
      if (waitpid(w.pid, &status, WNOHANG) == w.pid) {
        std::printf("zorbelt-soak: worker %d ended by itself (status 0x%x)\n", w.pid, status);
        failed = true;
        w.pid = -1;
      }
    }
    if (failed) break;
    const unsigned k = static_cast<unsigned>(rng() % kAdapters);
    switch (rng() % 48) {
      case 0:
      case 1:
      case 2:
        if (plugged[k] && sim::bus_unplug(Serial(k).c_str())) {
          plugged[k] = false;
          ++f.unplugs;
        } else if (!plugged[k] && sim::bus_plug(Serial(k).c_str())) {
          plugged[k] = true;
          ++f.plugs;
        }
        break;
      case 3: {
        Live& w = workers[rng() % kWorkers];
        kill(w.pid, SIGKILL);
        waitpid(w.pid, nullptr, 0);
        ++f.kills;
        StartWorker(dir, static_cast<unsigned>(&w - workers), rng(), f, w);
        break;
      }
      case 4:
      case 5:
        if (plugged[k] && sim::bus_refuse_next_open(Serial(k).c_str(), 31)) ++f.faults;
        break;
      default:
        if (plugged[k] && sim::bus_push_fault(Serial(k).c_str(), RandomFault(rng))) ++f.faults;
        break;
    }
  }
  const double ran =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;

  // Every adapter back and free of faults, then every worker stopped where it is.
  for (unsigned k = 0; k < kAdapters; ++k) {
    if (!plugged[k] && sim::bus_plug(Serial(k).c_str())) ++f.plugs;
    sim::bus_clear_faults(Serial(k).c_str());
  }
  std::vector<int> held;
  for (Live& w : workers) {
    if (w.pid < 0) continue;
    kill(w.pid, SIGUSR1);
  }
  for (Live& w : workers) {
    if (w.pid < 0) continue;
    // Its last report is written just before it stops: wait for the stopped mark.
    const fs::path stopped = w.report.string() + ".stopped";
    while (!fs::exists(stopped)) {
      int status = 0;
      if (waitpid(w.pid, &status, WNOHANG) == w.pid) {
        std::printf("zorbelt-soak: worker %d ended while stopping (status 0x%x)\n", w.pid, status);
        failed = true;
        w.pid = -1;
        break;
      }
      usleep(5000);
    }
    Counts c;
    int h = -1;
    if (w.pid >= 0 && ReadReport(w.report, c, h) && h >= 0) held.push_back(h);
  }
  Counts total;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".txt") continue;
    Counts c;
    int h = -1;
    if (!ReadReport(entry.path(), c, h)) continue;
    total.operations += c.operations;
    total.verified += c.verified;
    total.bytes += c.bytes;
    total.lost += c.lost;
  }

  // The table as a program that loads the library now sees it, against the bus and the workers.
  const Library lib = Load();
  unsigned slots_of[kAdapters]{};
  bool opened_of[kAdapters]{};
  for (DeviceIndex i = 0; i < 10; ++i) {
    char serial[11]{};
    const std::uint8_t state = lib.serial_no(i, serial);
    if (state == DEV_NOT_EXIST) continue;
    for (unsigned k = 0; k < kAdapters; ++k) {
      if (Serial(k) != serial) continue;
      ++slots_of[k];
      opened_of[k] = opened_of[k] || state == DEV_EXIST_OPENED;
    }
    if (state == DEV_EXIST_OPENED &&
        std::find(held.begin(), held.end(), static_cast<int>(i)) == held.end()) {
      std::printf("zorbelt-soak: slot %u (%s) is open, but no live worker holds it\n", i, serial);
      failed = true;
    }
  }
  for (const sim::BusDevice& d : sim::bus_list()) {
    for (unsigned k = 0; k < kAdapters; ++k) {
      if (Serial(k) != d.instance) continue;
      if (slots_of[k] != 1) {
        std::printf("zorbelt-soak: %s is in %u slots\n", d.instance.c_str(), slots_of[k]);
        failed = true;
      }
      if (d.opens != (opened_of[k] ? 1u : 0u)) {
        std::printf("zorbelt-soak: %s has %u opens on the bus, its slot says %s\n",
                    d.instance.c_str(), d.opens, opened_of[k] ? "open" : "not open");
        failed = true;
      }
    }
  }
  if (total.lost != 0) failed = true;

  for (Live& w : workers) {
    if (w.pid < 0) continue;
    kill(w.pid, SIGTERM);
    waitpid(w.pid, nullptr, 0);
  }
  std::printf(
      "zorbelt-soak: %.1f minutes, %u processes (%u killed and replaced), %llu operations, "
      "%u faults, %u unplugs, %u plugs; %llu transfers (%llu bytes) verified, %llu lost: %s\n",
      ran, f.processes, f.kills, static_cast<unsigned long long>(total.operations), f.faults,
      f.unplugs, f.plugs, static_cast<unsigned long long>(total.verified),
      static_cast<unsigned long long>(total.bytes), static_cast<unsigned long long>(total.lost),
      failed ? "FAILED" : "ok");
  sim::bus_remove_namespace();
  if (!failed) fs::remove_all(dir);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--worker") == 0)
    return Worker(argv[2], std::strtoull(argv[3], nullptr, 10));
  const double minutes = argc > 1 ? std::atof(argv[1]) : 5.0;
  const std::uint64_t seed =
      argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
  return Coordinator(minutes, seed);
}
