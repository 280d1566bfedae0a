// What the Wine tests share: a failure counter with CHECK, device listing, overlapped requests
// on an adapter handle, and a window that records device-interface notifications.
#pragma once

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

namespace zorbelt::wine::test {

// Issues overlapped requests on an adapter handle and watches USB devices come and go, counting
// failed expectations instead of stopping at them. A request passes through a start function,
// which creates its event and records how the call began, and then through finish, which waits,
// collects the result and closes the event. Notifications take another path: the window procedure
// appends them to a list, which wait_for_event searches while it pumps messages. Waiting therefore
// has to happen on the thread that created the window.
inline const GUID kUsbDevice = {
    0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};

inline int failures = 0;

// Evaluates the condition once and carries on after a failure, so a caller that cannot continue
// must return by itself. The message arguments are evaluated only on failure.
#define CHECK(cond, ...)                                          \
  do {                                                            \
    if (!(cond)) {                                                \
      ++failures;                                                 \
      std::printf("FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond); \
      std::printf(__VA_ARGS__);                                   \
      std::printf("\n");                                          \
    }                                                             \
  } while (0)

inline std::string lower(std::string s) {
  // The cast keeps bytes above 0x7F from reaching tolower as negative values, for which its
  // behaviour is undefined.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline std::vector<std::string> usb_interface_paths() {
  std::vector<std::string> paths;
  HDEVINFO set =
      SetupDiGetClassDevsA(&kUsbDevice, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbDevice, i, &data); ++i) {
    DWORD size = 0;
    // With no buffer this call is meant to fail; it only reports the size the variable-length path
    // needs.
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    std::vector<char> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    // The API expects the size of the fixed structure here, not the length of the buffer.
    detail->cbSize = sizeof(*detail);
    if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr))
      paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

// The path for a serial, as the system lists it; empty if not listed.
inline std::string path_of(const char* serial, const char* product = "8001") {
  // For serial ZBP00001 this gives "#vid_0483&pid_8001#zbp00001#{...}". The # on both sides of the
  // serial stops a serial that is a prefix of another from matching it.
  std::string want = lower(std::string("#vid_0483&pid_") + product + "#" + serial +
                           "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  for (const std::string& p : usb_interface_paths())
    if (lower(p).find(want) != std::string::npos) return p;
  return {};
}

inline HANDLE open_adapter(const std::string& path) {
  // Share mode 0 asks for exclusive use. The overlapped flag lets a read pend while the same
  // thread writes, cancels or unplugs.
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// One overlapped request, started; `started` tells whether it pended.
struct Pending {
  // The system writes here while the request is pending, so a Pending must neither move nor go out
  // of scope before finish returns.
  OVERLAPPED ov{};
  BOOL immediate = FALSE;
  DWORD start_error = 0;
};

inline IoResult finish(HANDLE h, Pending& p) {
  IoResult r{0, 0};
  // A request refused at the start will never signal its event, so waiting could hang; its start
  // error is the result. One that completed at once still goes through GetOverlappedResult, which
  // supplies the byte count.
  if (!p.immediate && p.start_error != ERROR_IO_PENDING) {
    r.error = p.start_error;
  } else if (!GetOverlappedResult(h, &p.ov, &r.bytes, TRUE)) {
    r.error = GetLastError();
  }
  CloseHandle(p.ov.hEvent);
  return r;
}

inline void begin(Pending& p) {
  // Each start makes a fresh manual-reset event. A Pending can be reused after finish, but
  // starting it again earlier would lose the first event's handle.
  p.ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

inline void start_write(HANDLE h, const void* data, DWORD n, Pending& p) {
  begin(p);
  p.immediate = WriteFile(h, data, n, nullptr, &p.ov);
  // The error is read straight after the call, before another API call can replace it.
  p.start_error = p.immediate ? 0 : GetLastError();
}

inline void start_read(HANDLE h, void* data, DWORD n, Pending& p) {
  begin(p);
  p.immediate = ReadFile(h, data, n, nullptr, &p.ov);
  p.start_error = p.immediate ? 0 : GetLastError();
}

inline void start_control(HANDLE h, DWORD code, const void* in, DWORD in_length, void* out,
                          DWORD out_length, Pending& p) {
  begin(p);
  p.immediate =
      DeviceIoControl(h, code, const_cast<void*>(in), in_length, out, out_length, nullptr, &p.ov);
  p.start_error = p.immediate ? 0 : GetLastError();
}

// The count is whatever the driver reports, and can be nonzero even with no output buffer.
inline IoResult control(HANDLE h, DWORD code, void* out, DWORD out_length) {
  Pending p;
  start_control(h, code, nullptr, 0, out, out_length, p);
  return finish(h, p);
}

inline IoResult write_all(HANDLE h, const std::vector<uint8_t>& data) {
  Pending p;
  start_write(h, data.data(), static_cast<DWORD>(data.size()), p);
  return finish(h, p);
}

// The vector's size is the most that is read and stays unchanged; only the first r.bytes bytes are
// new.
inline IoResult read_into(HANDLE h, std::vector<uint8_t>& data) {
  Pending p;
  start_read(h, data.data(), static_cast<DWORD>(data.size()), p);
  return finish(h, p);
}

inline std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  // The multiplier alone would repeat every 256 bytes; the XOR makes the blocks differ. With seed
  // 0, byte 0 is 0, while byte 256 is 0 ^ 1 = 1.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 8));
  return v;
}

// Records device-interface events; Wine 8.0 gives ANSI windows the wide layout, so both are
// accepted.
struct Events {
  std::vector<std::pair<WPARAM, std::string>> seen;
};

inline std::string name_of(const DEV_BROADCAST_HDR* hdr) {
  auto* a = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(hdr);
  const char* bytes = a->dbcc_name;
  // A path starting with two backslashes begins 5C 5C in ANSI but 5C 00 in the wide layout, so a
  // zero second byte marks wide text.
  if (hdr->dbch_size >= sizeof(*a) + 1 && bytes[0] && !bytes[1]) {
    auto* w = reinterpret_cast<const wchar_t*>(bytes);
    std::string s;
    for (; *w; ++w) s += static_cast<char>(*w);
    return s;
  }
  return bytes;
}

inline LRESULT CALLBACK events_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DEVICECHANGE && (wp == DBT_DEVICEARRIVAL || wp == DBT_DEVICEREMOVECOMPLETE) && lp) {
    auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(lp);
    // This is null until the constructor stores the list, so earlier notifications are ignored.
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

inline constexpr UINT kEventGuardMs = 20000;

// Pumps messages until an event of `kind` for `serial` has been seen. The timer is a guard
// against a hang, not a measurement.
inline bool wait_for_event(Events& events, HWND hwnd, WPARAM kind, const char* serial,
                           const char* product, UINT guard_ms) {
  std::string want = lower(std::string("pid_") + product + "#" + serial + "#");
  // Searches everything recorded so far and removes nothing: an event that came before the wait
  // counts, and a repeated wait for the same event succeeds at once.
  auto seen = [&] {
    for (auto& [k, name] : events.seen)
      if (k == kind && name.find(want) != std::string::npos) return true;
    return false;
  };
  UINT_PTR timer = SetTimer(hwnd, 1, guard_ms, nullptr);
  MSG msg;
  // The list is checked first, because GetMessageA would block if the event had already been
  // recorded.
  while (!seen() && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.hwnd == hwnd) break;
    DispatchMessageA(&msg);
  }
  KillTimer(hwnd, timer);
  // Only a full-length wait prints what was seen; the 500 ms attempts in sync are expected to miss
  // and stay quiet.
  if (!seen() && guard_ms >= kEventGuardMs)
    for (auto& [k, name] : events.seen)
      std::printf("  seen 0x%04x %s\n", static_cast<unsigned>(k), name.c_str());
  return seen();
}

// A hidden window registered for USB device-interface notifications.
class EventWindow {
 public:
  EventWindow() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = events_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ZorbeltWineTestEvents";
    RegisterClassA(&wc);
    hwnd_ =
        CreateWindowExA(0, wc.lpszClassName, "wine test events", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, 300, 400, nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd_) return;
    // Stored before registration, so the first notification already finds the list.
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&events_));
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kUsbDevice;
    note_ = RegisterDeviceNotificationA(hwnd_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  ~EventWindow() {
    // Notifications stop before their window goes, and the class can be unregistered only once its
    // window is destroyed.
    if (note_) UnregisterDeviceNotification(note_);
    if (hwnd_) DestroyWindow(hwnd_);
    UnregisterClassA("ZorbeltWineTestEvents", GetModuleHandleA(nullptr));
  }
  // The window holds the address of events_, which a copy would not share.
  EventWindow(const EventWindow&) = delete;
  EventWindow& operator=(const EventWindow&) = delete;

  bool ready() const { return hwnd_ && note_; }

  // Wine 8.0 makes the registration live some time after RegisterDeviceNotificationA returns,
  // and drops the events before that. Plugging a device until its arrival is seen proves it live.
  bool sync(HANDLE bus) {
    const char* serial = "ZBSYNC";
    constexpr int kAttempts = 40;
    constexpr UINT kAttemptMs = 500;
    for (int i = 0; i < kAttempts; ++i) {
      if (bus_plug(bus, serial)) return false;
      bool arrived = wait_for_event(events_, hwnd_, DBT_DEVICEARRIVAL, serial, "8001", kAttemptMs);
      // Unplugs whether or not the arrival was seen, so the next round can plug the same serial
      // again.
      if (bus_unplug(bus, serial)) return false;
      if (arrived) return wait_for(DBT_DEVICEREMOVECOMPLETE, serial);
    }
    return false;
  }

  // Waits for an arrival or removal whose path holds `#serial#` (and `pid_product`).
  bool wait_for(WPARAM kind, const char* serial, const char* product = "8001") {
    return wait_for_event(events_, hwnd_, kind, serial, product, kEventGuardMs);
  }

 private:
  HWND hwnd_ = nullptr;
  HDEVNOTIFY note_ = nullptr;
  Events events_;
};

}  // namespace zorbelt::wine::test
