// zorbelt-sim: drives the simulated USB bus of the namespace in ZORBELT_HOST_NAMESPACE from a
// shell, as plugging and unplugging real devices would. Each command returns once every
// listening process has handled its events.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zorbelt.h"  // the release
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/controls.h"

namespace {

namespace sim = zorbelt::sim;

constexpr char kUsage[] =
    "usage: zorbelt-sim plug SERIAL [--count N]   plug adapters SERIAL, SERIAL+1, ... (N <= 16)\n"
    "         [--usb full-speed]                  the adapters keep USB full-speed time\n"
    "         [--no-sfdp]                         their flash has no SFDP table (size from its "
    "ID)\n"
    "       zorbelt-sim unplug SERIAL             unplug any device\n"
    "       zorbelt-sim plug-other INSTANCE VID PID  plug another USB device (hex IDs)\n"
    "       zorbelt-sim dfu-return SERIAL         bring an adapter back from firmware update\n"
    "       zorbelt-sim volume arrive|remove MASK\n"
    "       zorbelt-sim port arrive|remove NAME\n"
    "       zorbelt-sim list\n"
    "       zorbelt-sim reset | remove-namespace\n"
    "       zorbelt-sim --version\n"
    "Serial numbers have 1 to 8 characters. reset unplugs every device, then forgets them.\n";

// Asked for (--help): on stdout, success. Anything else unknown: on stderr, bad input.
int usage(bool asked = false) {
  std::fputs(kUsage, asked ? stdout : stderr);
  return asked ? 0 : 2;
}

// A count of 1 to kBusMaxAdapters in decimal digits only: strtoul would take "-1" as 2**64-1.
bool parse_count(const char* text, unsigned* out) {
  if (*text == '\0' || std::strlen(text) > 2) return false;
  unsigned value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<unsigned>(*p - '0');
  }
  if (value == 0 || value > sim::kBusMaxAdapters) return false;
  *out = value;
  return true;
}

// SERIAL with its trailing number advanced by `step`, keeping its width: ZB0009 + 1 = ZB0010.
std::string nth_serial(const std::string& serial, unsigned step) {
  size_t digits = serial.size();
  while (digits > 0 && serial[digits - 1] >= '0' && serial[digits - 1] <= '9') --digits;
  const std::string stem = serial.substr(0, digits);
  const std::string number = serial.substr(digits);
  const unsigned long long value = (number.empty() ? 0 : std::stoull(number)) + step;
  char text[32];
  std::snprintf(text, sizeof text, "%0*llu", static_cast<int>(number.size()), value);
  return stem + text;
}

bool parse_hex16(const char* text, uint16_t* out) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 16);
  if (end == text || *end != '\0' || value > 0xFFFF) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

bool arrival(const char* word, bool* out) {
  if (std::strcmp(word, "arrive") == 0) return *out = true, true;
  if (std::strcmp(word, "remove") == 0) return *out = false, true;
  return false;
}

// Takes "--usb SPEED" out of the arguments; false, saying so, when SPEED is missing or no speed.
bool take_usb_option(int* argc, char** argv, sim::UsbSpeed* speed) {
  for (int i = 2; i < *argc; ++i) {
    if (std::strcmp(argv[i], "--usb") != 0) continue;
    if (i + 1 == *argc || !sim::usb_speed_from_name(argv[i + 1], speed)) {
      std::fprintf(stderr, "zorbelt-sim: --usb takes %s or %s, not %s\n",
                   sim::usb_speed_name(sim::UsbSpeed::Instant),
                   sim::usb_speed_name(sim::UsbSpeed::FullSpeed),
                   i + 1 == *argc ? "nothing" : argv[i + 1]);
      return false;
    }
    for (int j = i; j + 2 < *argc; ++j) argv[j] = argv[j + 2];
    *argc -= 2;
    return true;
  }
  return true;
}

// Takes `flag` out of the arguments; whether it was there.
bool take_flag(int* argc, char** argv, const char* flag) {
  for (int i = 2; i < *argc; ++i) {
    if (std::strcmp(argv[i], flag) != 0) continue;
    for (int j = i; j + 1 < *argc; ++j) argv[j] = argv[j + 1];
    --*argc;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  sim::UsbSpeed usb = sim::UsbSpeed::Instant;
  if (std::strcmp(argv[1], "plug") == 0 && !take_usb_option(&argc, argv, &usb)) return 2;
  const bool no_sfdp = std::strcmp(argv[1], "plug") == 0 && take_flag(&argc, argv, "--no-sfdp");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") return usage(true);
  if (command == "--version") {
    std::printf("zorbelt-sim %s\n", ZORBELT_VERSION_STRING);
    return 0;
  }
  if (command != "remove-namespace" && !sim::bus_available()) return 1;  // the reason is out
  if (command == "plug" && (argc == 3 || (argc == 5 && std::strcmp(argv[3], "--count") == 0))) {
    unsigned count = 1;
    if (argc == 5 && !parse_count(argv[4], &count)) {
      std::fprintf(stderr, "zorbelt-sim: --count takes 1 to %u, not %s\n", sim::kBusMaxAdapters,
                   argv[4]);
      return 2;
    }
    for (unsigned i = 0; i < count; ++i) {
      const std::string serial = count == 1 ? argv[2] : nth_serial(argv[2], i);
      std::string why;
      if (!sim::bus_plug(serial.c_str(), usb, &why)) {
        std::fprintf(stderr, "zorbelt-sim: cannot plug %s: %s\n", serial.c_str(), why.c_str());
        return 1;
      }
      if (no_sfdp)
        sim::with_adapter(serial.c_str(),
                          [](sim::AdapterState& a) { sim::flash_set_sfdp(a, false); });
    }
    return 0;
  }
  if (command == "unplug" && argc == 3) {
    if (sim::bus_unplug(argv[2])) return 0;
    std::fprintf(stderr, "zorbelt-sim: %s is not on the bus\n", argv[2]);
    return 1;
  }
  if (command == "plug-other" && argc == 5) {
    uint16_t vid = 0, pid = 0;
    if (!parse_hex16(argv[3], &vid) || !parse_hex16(argv[4], &pid)) return usage();
    std::string why;
    if (sim::bus_plug_other(argv[2], vid, pid, &why)) return 0;
    std::fprintf(stderr, "zorbelt-sim: cannot plug %s: %s\n", argv[2], why.c_str());
    return 1;
  }
  if (command == "dfu-return" && argc == 3) {
    if (sim::bus_return_from_dfu(argv[2])) return 0;
    std::fprintf(stderr, "zorbelt-sim: %s is not in firmware update\n", argv[2]);
    return 1;
  }
  bool arrive = false;
  if (command == "volume" && argc == 4 && arrival(argv[2], &arrive)) {
    sim::bus_volume(arrive, static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)));
    return 0;
  }
  if (command == "port" && argc == 4 && arrival(argv[2], &arrive)) {
    sim::bus_port(arrive, argv[3]);
    return 0;
  }
  if (command == "list" && argc == 2) {
    // One line per present device, in plug order: instance, IDs, open state, path.
    for (const sim::BusDevice& d : sim::bus_list()) {
      std::printf("%s %04x:%04x %s", d.instance.c_str(), d.vid, d.pid,
                  d.adapter ? "adapter" : "other");
      if (d.opens > 0) std::printf(" open-by=%u", d.open_pid);
      std::printf(" %s\n", d.path.c_str());
    }
    return 0;
  }
  if (command == "reset" && argc == 2) {
    // Listeners hear each device go, as from a real bus, before the bus forgets them.
    for (const sim::BusDevice& d : sim::bus_list()) sim::bus_unplug(d.instance.c_str());
    sim::bus_reset();
    return 0;
  }
  if (command == "remove-namespace" && argc == 2) {
    sim::bus_remove_namespace();
    return 0;
  }
  return usage();
}
