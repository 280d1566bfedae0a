// Proves the virtual device stack under Wine with the loopback host: enumeration, exclusive open,
// overlapped write/read round trips (inline and fetched inputs), a cancelled pended read, a
// pended control request with a byte count, an unplug failing a pending read, and device
// notifications for a third adapter. Built for x64 and x86; exit status 0 when all checks pass.
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vbus_client.h"

namespace {

using namespace zorbelt::wine;

const GUID kUsbDevice = {
    0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};

int failures = 0;

#define CHECK(cond, ...)                                          \
  do {                                                            \
    if (!(cond)) {                                                \
      ++failures;                                                 \
      std::printf("FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond); \
      std::printf(__VA_ARGS__);                                   \
      std::printf("\n");                                          \
    }                                                             \
  } while (0)

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> usb_interface_paths() {
  std::vector<std::string> paths;
  HDEVINFO set =
      SetupDiGetClassDevsA(&kUsbDevice, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbDevice, i, &data); ++i) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    std::vector<char> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(*detail);
    if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr))
      paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

// The path for a serial, as the system lists it; empty if not listed.
std::string path_of(const char* serial) {
  std::string want = lower(std::string("#vid_0483&pid_8001#") + serial +
                           "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  for (const std::string& p : usb_interface_paths())
    if (lower(p).find(want) != std::string::npos) return p;
  return {};
}

HANDLE open_adapter(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// One overlapped request, started; `started` tells whether it pended.
struct Pending {
  OVERLAPPED ov{};
  BOOL immediate = FALSE;
  DWORD start_error = 0;
};

IoResult finish(HANDLE h, Pending& p) {
  IoResult r{0, 0};
  if (!p.immediate && p.start_error != ERROR_IO_PENDING) {
    r.error = p.start_error;
  } else if (!GetOverlappedResult(h, &p.ov, &r.bytes, TRUE)) {
    r.error = GetLastError();
  }
  CloseHandle(p.ov.hEvent);
  return r;
}

void begin(Pending& p) {
  p.ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void start_write(HANDLE h, const void* data, DWORD n, Pending& p) {
  begin(p);
  p.immediate = WriteFile(h, data, n, nullptr, &p.ov);
  p.start_error = p.immediate ? 0 : GetLastError();
}

void start_read(HANDLE h, void* data, DWORD n, Pending& p) {
  begin(p);
  p.immediate = ReadFile(h, data, n, nullptr, &p.ov);
  p.start_error = p.immediate ? 0 : GetLastError();
}

IoResult write_all(HANDLE h, const std::vector<uint8_t>& data) {
  Pending p;
  start_write(h, data.data(), static_cast<DWORD>(data.size()), p);
  return finish(h, p);
}

IoResult read_into(HANDLE h, std::vector<uint8_t>& data) {
  Pending p;
  start_read(h, data.data(), static_cast<DWORD>(data.size()), p);
  return finish(h, p);
}

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 8));
  return v;
}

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
  begin(p);
  p.immediate = DeviceIoControl(h, 0x220018, nullptr, 0, nullptr, 0, nullptr, &p.ov);
  p.start_error = p.immediate ? 0 : GetLastError();
  // The bus pends every control request until the host answers.
  CHECK(!p.immediate && p.start_error == ERROR_IO_PENDING, "0x220018: immediate %d, error %lu",
        p.immediate, p.start_error);
  IoResult r = finish(h, p);
  CHECK(r.error == 0 && r.bytes == 10, "0x220018 count: error %lu, %lu bytes", r.error, r.bytes);

  // A code with output: the loopback echoes the input into it.
  char in[6] = "hello", got[16] = {};
  begin(p);
  p.immediate = DeviceIoControl(h, 0x22000C, in, 5, got, sizeof(got), nullptr, &p.ov);
  p.start_error = p.immediate ? 0 : GetLastError();
  r = finish(h, p);
  CHECK(r.error == 0 && r.bytes == 5 && !std::memcmp(got, "hello", 5),
        "0x22000C echo: error %lu, %lu bytes", r.error, r.bytes);

  std::vector<uint8_t> drain(10);
  read_into(h, drain);
}

// Records device-interface events for the adapter paths; Wine 8.0 gives ANSI windows the wide
// layout, so both are accepted.
struct Events {
  std::vector<std::pair<WPARAM, std::string>> seen;
};

std::string name_of(const DEV_BROADCAST_HDR* hdr) {
  auto* a = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(hdr);
  const char* bytes = a->dbcc_name;
  if (hdr->dbch_size >= sizeof(*a) + 1 && bytes[0] && !bytes[1]) {
    auto* w = reinterpret_cast<const wchar_t*>(bytes);
    std::string s;
    for (; *w; ++w) s += static_cast<char>(*w);
    return s;
  }
  return bytes;
}

LRESULT CALLBACK events_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DEVICECHANGE && (wp == DBT_DEVICEARRIVAL || wp == DBT_DEVICEREMOVECOMPLETE) && lp) {
    auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(lp);
    auto* events = reinterpret_cast<Events*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (hdr->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && events) {
      events->seen.emplace_back(wp, lower(name_of(hdr)));
      // Sent messages are handled inside GetMessageA, which then keeps waiting: wake it.
      PostMessageA(hwnd, WM_APP, 0, 0);
    }
    return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Pumps messages until an event of `kind` for `serial` has been seen. The timer is a guard
// against a hang, not a measurement.
bool wait_for(Events& events, HWND hwnd, WPARAM kind, const char* serial) {
  std::string want = lower(std::string("#") + serial + "#");
  auto seen = [&] {
    for (auto& [k, name] : events.seen)
      if (k == kind && name.find(want) != std::string::npos) return true;
    return false;
  };
  constexpr UINT kGuardMs = 20000;
  UINT_PTR timer = SetTimer(hwnd, 1, kGuardMs, nullptr);
  MSG msg;
  while (!seen() && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.hwnd == hwnd) break;
    DispatchMessageA(&msg);
  }
  KillTimer(hwnd, timer);
  return seen();
}

void notifications(HANDLE bus) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = events_proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "VbusProofEvents";
  CHECK(RegisterClassA(&wc), "RegisterClassA: error %lu", GetLastError());
  HWND hwnd = CreateWindowExA(0, wc.lpszClassName, "vbus proof", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, 300, 400, nullptr, nullptr, wc.hInstance, nullptr);
  CHECK(hwnd, "CreateWindowExA: error %lu", GetLastError());
  if (!hwnd) return;
  Events events;
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&events));

  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kUsbDevice;
  HDEVNOTIFY note = RegisterDeviceNotificationA(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  CHECK(note, "RegisterDeviceNotificationA: error %lu", GetLastError());

  DWORD e = bus_plug(bus, "ZBP00003");
  CHECK(e == 0, "plug third: error %lu", e);
  CHECK(wait_for(events, hwnd, DBT_DEVICEARRIVAL, "zbp00003"), "no arrival of the third adapter");
  e = bus_unplug(bus, "ZBP00003");
  CHECK(e == 0, "unplug third: error %lu", e);
  CHECK(wait_for(events, hwnd, DBT_DEVICEREMOVECOMPLETE, "zbp00003"),
        "no removal of the third adapter");
  CHECK(path_of("ZBP00003").empty(), "third adapter still listed after unplug");

  if (note) UnregisterDeviceNotification(note);
  DestroyWindow(hwnd);
  UnregisterClassA(wc.lpszClassName, wc.hInstance);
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
  notifications(bus);

  bus_unplug(bus, "ZBP00001");
  CloseHandle(bus);
  std::printf("%s: %d failure(s)\n", failures ? "FAILED" : "PASSED", failures);
  return failures ? 1 : 0;
}
