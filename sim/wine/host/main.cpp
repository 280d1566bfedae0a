// The adapter host program. Verbs:
//   serve [-v] [--echo] answer the bus's requests until `stop`: with the simulated adapters, or
//                       with a loopback (writes come back on reads) for testing the bus itself;
//         [--usb full-speed]  the adapters keep USB full-speed time
//   wait-ready          return once a serving host has its requests pending
//   stop                end the serving host
//   plug SERIAL...      plug children;  unplug SERIAL...  unplug them
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "adapter_model.h"
#include "echo_model.h"
#include "server.h"
#include "vbus_client.h"

namespace {

using namespace zorbelt::wine;

// Named events shared with the other verbs; manual reset so every waiter sees them.
constexpr const char* kReadyEvent = "ZorbeltHostReady";
constexpr const char* kStopEvent = "ZorbeltHostStop";
// How long wait-ready waits for a host that is starting.
constexpr DWORD kReadyWaitMs = 30000;

int serve(bool verbose, bool echo, zorbelt::sim::UsbSpeed usb) {
  HANDLE bus = bus_open(true);
  if (bus == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "host: cannot open %s, error %lu\n", VBUS_CONTROL_PATH, GetLastError());
    return 1;
  }
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kReadyEvent);
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, kStopEvent);
  DWORD error;
  {
    EchoModel loopback;
    AdapterModel adapters(bus, usb);
    Server server(bus, echo ? static_cast<Model&>(loopback) : adapters, verbose);
    error = server.run(stop, ready);
  }
  ResetEvent(ready);
  CloseHandle(stop);
  CloseHandle(ready);
  CloseHandle(bus);
  if (error) std::fprintf(stderr, "host: serving ended, error %lu\n", error);
  return error ? 1 : 0;
}

int wait_event(const char* name, DWORD ms) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, name);
  DWORD w = WaitForSingleObject(e, ms);
  CloseHandle(e);
  if (w != WAIT_OBJECT_0) std::fprintf(stderr, "host: no serving host\n");
  return w == WAIT_OBJECT_0 ? 0 : 1;
}

// Fails when no host serves: the event lives only as long as a serving host holds it.
int signal_event(const char* name) {
  HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
  if (e == nullptr) {
    std::fprintf(stderr, "host: no serving host\n");
    return 1;
  }
  SetEvent(e);
  CloseHandle(e);
  return 0;
}

int plug(int argc, char** argv, bool in) {
  HANDLE bus = bus_open(false);
  if (bus == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "host: cannot open %s, error %lu\n", VBUS_CONTROL_PATH, GetLastError());
    return 1;
  }
  int rc = 0;
  for (int i = 0; i < argc; ++i) {
    DWORD error = in ? bus_plug(bus, argv[i]) : bus_unplug(bus, argv[i]);
    if (error) {
      std::fprintf(stderr, "host: %s %s failed, error %lu\n", in ? "plug" : "unplug", argv[i],
                   error);
      rc = 1;
    }
  }
  CloseHandle(bus);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const char* verb = argc > 1 ? argv[1] : "";
  if (!std::strcmp(verb, "serve")) {
    bool verbose = false, echo = false;
    zorbelt::sim::UsbSpeed usb = zorbelt::sim::UsbSpeed::Instant;
    for (int i = 2; i < argc; ++i) {
      verbose |= !std::strcmp(argv[i], "-v");
      echo |= !std::strcmp(argv[i], "--echo");
      if (!std::strcmp(argv[i], "--usb") &&
          (i + 1 == argc || !zorbelt::sim::usb_speed_from_name(argv[++i], &usb))) {
        std::fprintf(stderr, "host: --usb takes full-speed or instant\n");
        return 2;
      }
    }
    return serve(verbose, echo, usb);
  }
  if (!std::strcmp(verb, "wait-ready")) return wait_event(kReadyEvent, kReadyWaitMs);
  if (!std::strcmp(verb, "stop")) return signal_event(kStopEvent);
  if (!std::strcmp(verb, "plug")) return plug(argc - 2, argv + 2, true);
  if (!std::strcmp(verb, "unplug")) return plug(argc - 2, argv + 2, false);
  std::fprintf(stderr,
               "usage: zorbelt_host serve [-v] [--echo] [--usb full-speed] | wait-ready | stop | "
               "plug SERIAL... | unplug SERIAL...\n");
  return 2;
}
