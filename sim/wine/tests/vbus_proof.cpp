// Proves the virtual device stack under Wine with the loopback host: enumeration, exclusive open,
// overlapped write/read round trips (inline and fetched inputs), a cancelled pended read, a
// pended control request with a byte count, an unplug failing a pending read and a stale
// handle's requests, device notifications for a third adapter, and twelve adapters at once.
// Built for x64 and x86; exit status 0 when all checks pass.
#include <utility>

#include "harness.h"

namespace {

using namespace zorbelt::wine;
using namespace zorbelt::wine::test;

void round_trips(HANDLE h) {
  // 64 bytes: one command packet; 65535: the largest buffer block; 200000: more than comes with
  // the host's record, so the host fetches the rest.
  for (size_t n : {size_t{64}, size_t{65535}, size_t{200000}}) {
    std::vector<uint8_t> out = pattern(n, static_cast<unsigned>(n));
    IoResult w = write_all(h, out);
    CHECK(w.error == 0 && w.bytes == n, "write %zu: error %lu, %lu bytes", n, w.error, w.bytes);
    std::vector<uint8_t> in(n, 0);
    IoResult r = read_into(h, in);
    CHECK(r.error == 0 && r.bytes == n, "read %zu: error %lu, %lu bytes", n, r.error, r.bytes);
    CHECK(in == out, "read %zu: data differs", n);
  }
  // A read smaller than what is queued takes part; the rest stays for the next read.
  std::vector<uint8_t> out = pattern(10, 7);
  write_all(h, out);
  std::vector<uint8_t> first(4), rest(16);
  IoResult a = read_into(h, first);
  IoResult b = read_into(h, rest);
  CHECK(a.error == 0 && a.bytes == 4 && std::equal(first.begin(), first.end(), out.begin()),
        "short read: error %lu, %lu bytes", a.error, a.bytes);
  CHECK(b.error == 0 && b.bytes == 6 && std::equal(out.begin() + 4, out.end(), rest.begin()),
        "rest read: error %lu, %lu bytes", b.error, b.bytes);
}

void cancelled_read(HANDLE h) {
  std::vector<uint8_t> buffer(64, 0xAA);
  Pending p;
  start_read(h, buffer.data(), 64, p);
  CHECK(!p.immediate && p.start_error == ERROR_IO_PENDING,
        "read with nothing queued should pend: immediate %d, error %lu", p.immediate,
        p.start_error);
  CHECK(CancelIo(h), "CancelIo: error %lu", GetLastError());
  IoResult r = finish(h, p);
  CHECK(r.error == ERROR_OPERATION_ABORTED && r.bytes == 0, "cancelled read: error %lu, %lu bytes",
        r.error, r.bytes);

  // The host dropped the cancelled read: the next write's bytes reach the next read, not it.
  std::vector<uint8_t> out = pattern(8, 3), in(8);
  write_all(h, out);
  IoResult again = read_into(h, in);
  CHECK(again.error == 0 && again.bytes == 8 && in == out,
        "read after cancel: error %lu, %lu bytes", again.error, again.bytes);
}

void control_count(HANDLE h) {
  std::vector<uint8_t> out = pattern(10, 1);
  write_all(h, out);
  Pending p;
  start_control(h, 0x220018, nullptr, 0, nullptr, 0, p);
  // The bus pends every control request until the host answers.
  CHECK(!p.immediate && p.start_error == ERROR_IO_PENDING, "0x220018: immediate %d, error %lu",
        p.immediate, p.start_error);
  IoResult r = finish(h, p);
  CHECK(r.error == 0 && r.bytes == 10, "0x220018 count: error %lu, %lu bytes", r.error, r.bytes);

  // A code with output: the loopback echoes the input into it.
  char in[6] = "hello", got[16] = {};
  start_control(h, 0x22000C, in, 5, got, sizeof(got), p);
  r = finish(h, p);
  CHECK(r.error == 0 && r.bytes == 5 && !std::memcmp(got, "hello", 5),
        "0x22000C echo: error %lu, %lu bytes", r.error, r.bytes);

  std::vector<uint8_t> drain(10);
  read_into(h, drain);
}

void notifications(HANDLE bus) {
  EventWindow window;
  CHECK(window.ready() && window.sync(bus), "notification window: error %lu", GetLastError());
  if (!window.ready()) return;
  DWORD e = bus_plug(bus, "ZBP00003");
  CHECK(e == 0, "plug third: error %lu", e);
  CHECK(window.wait_for(DBT_DEVICEARRIVAL, "zbp00003"), "no arrival of the third adapter");
  e = bus_unplug(bus, "ZBP00003");
  CHECK(e == 0, "unplug third: error %lu", e);
  CHECK(window.wait_for(DBT_DEVICEREMOVECOMPLETE, "zbp00003"), "no removal of the third adapter");
  CHECK(path_of("ZBP00003").empty(), "third adapter still listed after unplug");
}

void unplug_during_read(HANDLE bus, const std::string& path) {
  HANDLE h = open_adapter(path);
  CHECK(h != INVALID_HANDLE_VALUE, "open second: error %lu", GetLastError());
  if (h == INVALID_HANDLE_VALUE) return;
  std::vector<uint8_t> buffer(64);
  Pending p;
  start_read(h, buffer.data(), 64, p);
  CHECK(p.start_error == ERROR_IO_PENDING, "read should pend: error %lu", p.start_error);
  DWORD e = bus_unplug(bus, "ZBP00002");
  CHECK(e == 0, "unplug second: error %lu", e);
  IoResult r = finish(h, p);
  CHECK(r.error == ERROR_DEVICE_NOT_CONNECTED && r.bytes == 0,
        "read across unplug: error %lu, %lu bytes", r.error, r.bytes);
  IoResult w = write_all(h, pattern(64, 0));
  CHECK(w.error != 0, "write after unplug succeeded");
  CloseHandle(h);
}

// A handle whose adapter went while it was idle fails every request as on Windows, not as a
// handle the adapter refuses.
void unplug_while_idle(HANDLE bus) {
  DWORD e = bus_plug(bus, "ZBP00004");
  CHECK(e == 0, "plug fourth: error %lu", e);
  HANDLE h = open_adapter(path_of("ZBP00004"));
  CHECK(h != INVALID_HANDLE_VALUE, "open fourth: error %lu", GetLastError());
  if (h == INVALID_HANDLE_VALUE) return;
  e = bus_unplug(bus, "ZBP00004");
  CHECK(e == 0, "unplug fourth: error %lu", e);
  std::vector<uint8_t> buffer(64);
  IoResult w = write_all(h, pattern(64, 4));
  IoResult r = read_into(h, buffer);
  IoResult c = control(h, 0x220018, nullptr, 0);
  for (const auto& [what, result] : {std::pair{"write", w}, {"read", r}, {"control", c}})
    CHECK(result.error == ERROR_DEVICE_NOT_CONNECTED, "%s on a stale handle: error %lu", what,
          result.error);
  CloseHandle(h);
}

// Twelve adapters at once: all listed, each with its own path, all gone after unplug.
void many(HANDLE bus) {
  std::vector<std::string> serials;
  for (int i = 0; i < 12; ++i) serials.push_back("ZBQ" + std::to_string(10000 + i));
  for (const std::string& s : serials) {
    DWORD e = bus_plug(bus, s.c_str());
    CHECK(e == 0, "plug %s: error %lu", s.c_str(), e);
  }
  std::vector<std::string> paths;
  for (const std::string& s : serials) paths.push_back(path_of(s.c_str()));
  CHECK(std::count(paths.begin(), paths.end(), std::string()) == 0, "not all twelve listed");
  std::sort(paths.begin(), paths.end());
  CHECK(std::unique(paths.begin(), paths.end()) == paths.end(), "paths not distinct");
  for (const std::string& s : serials) bus_unplug(bus, s.c_str());
  for (const std::string& s : serials)
    CHECK(path_of(s.c_str()).empty(), "%s still listed after unplug", s.c_str());
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  HANDLE bus = bus_open(false);
  if (bus == INVALID_HANDLE_VALUE) {
    std::printf("FAIL: cannot open %s, error %lu\n", VBUS_CONTROL_PATH, GetLastError());
    return 1;
  }

  DWORD e1 = bus_plug(bus, "ZBP00001"), e2 = bus_plug(bus, "ZBP00002");
  CHECK(e1 == 0 && e2 == 0, "plug two: errors %lu %lu", e1, e2);
  DWORD dup = bus_plug(bus, "zbp00001");
  CHECK(dup == ERROR_ALREADY_EXISTS, "plug of a present serial: error %lu", dup);
  DWORD bad = bus_plug(bus, "bad serial");
  CHECK(bad == ERROR_INVALID_PARAMETER, "plug of a bad serial: error %lu", bad);
  DWORD unknown = bus_unplug(bus, "ZBPNONE");
  CHECK(unknown == ERROR_NOT_FOUND, "unplug of an unknown serial: error %lu", unknown);

  std::string first = path_of("ZBP00001"), second = path_of("ZBP00002");
  CHECK(!first.empty() && !second.empty(), "both adapters listed: '%s' '%s'", first.c_str(),
        second.c_str());
  for (const std::string& p : usb_interface_paths()) std::printf("listed %s\n", p.c_str());

  if (!first.empty()) {
    HANDLE h = open_adapter(first);
    CHECK(h != INVALID_HANDLE_VALUE, "open %s: error %lu", first.c_str(), GetLastError());
    if (h != INVALID_HANDLE_VALUE) {
      // One client at a time: Windows refuses the second open; Wine 8.0 cannot, so the bus
      // refuses the second handle's requests instead.
      HANDLE again = open_adapter(first);
      if (again == INVALID_HANDLE_VALUE) {
        CHECK(GetLastError() == ERROR_ACCESS_DENIED, "second open: error %lu", GetLastError());
      } else {
        IoResult w = write_all(again, pattern(64, 9));
        CHECK(w.error == ERROR_ACCESS_DENIED, "write on a second handle: error %lu", w.error);
        CloseHandle(again);
      }
      round_trips(h);
      cancelled_read(h);
      control_count(h);
      CloseHandle(h);
    }
  }
  if (!second.empty()) unplug_during_read(bus, second);
  unplug_while_idle(bus);
  notifications(bus);
  many(bus);

  bus_unplug(bus, "ZBP00001");
  CloseHandle(bus);
  std::printf("%s: %d failure(s)\n", failures ? "FAILED" : "PASSED", failures);
  return failures ? 1 : 0;
}
