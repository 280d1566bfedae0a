// What the end-to-end tests share: the real Zorbelt.dll loaded at run time with its exports, the
// bus and simulated adapters, a watch on the library's window for device notifications, the
// application's callback as a queue, and the library's log.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim_shared.h"
#include "support/log_lines.h"
#include "vbus_client.h"
#include "wine_test_support.h"
#include "zorbelt.h"

namespace zorbelt::wine::e2e {

// Guards against a hang only; a passing run never waits this long.
inline constexpr DWORD kGuardMs = 60000;

// The library's exports, typed by the public header.
struct Api {
#define ZORBELT_E2E_EXPORT(name) decltype(&Zorbelt_##name) name = nullptr;
  ZORBELT_E2E_EXPORT(OpenDevice)
  ZORBELT_E2E_EXPORT(OpenDeviceByNumber)
  ZORBELT_E2E_EXPORT(CloseDevice)
  ZORBELT_E2E_EXPORT(CloseDeviceByNumber)
  ZORBELT_E2E_EXPORT(ResetDevice)
  ZORBELT_E2E_EXPORT(GetSerialNo)
  ZORBELT_E2E_EXPORT(SetUSBNotify)
  ZORBELT_E2E_EXPORT(SPISetConfig)
  ZORBELT_E2E_EXPORT(SPIGetConfig)
  ZORBELT_E2E_EXPORT(SPITransfer)
  ZORBELT_E2E_EXPORT(SPIRead)
  ZORBELT_E2E_EXPORT(SPIWrite)
  ZORBELT_E2E_EXPORT(GPIOSetConfig)
  ZORBELT_E2E_EXPORT(GPIOGetConfig)
  ZORBELT_E2E_EXPORT(GPIOWrite)
  ZORBELT_E2E_EXPORT(GPIORead)
  ZORBELT_E2E_EXPORT(TrigSetConfig)
  ZORBELT_E2E_EXPORT(TrigGetConfig)
  ZORBELT_E2E_EXPORT(EnableTrig)
  ZORBELT_E2E_EXPORT(InitFIFO)
  ZORBELT_E2E_EXPORT(GetFIFOLeft)
  ZORBELT_E2E_EXPORT(ReadFIFO)
  ZORBELT_E2E_EXPORT(BuffRead)
  ZORBELT_E2E_EXPORT(BuffWrite)
  ZORBELT_E2E_EXPORT(GetVersion)
  ZORBELT_E2E_EXPORT(DFUMode)
#undef ZORBELT_E2E_EXPORT
};

// Zorbelt.dll from beside this program, loaded into the current directory's process state (its
// log lands in the current directory), with the monitor in its message loop.
class Library {
 public:
  Library() = default;
  ~Library() { Unload(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // False if the DLL does not load or its monitor window does not come up.
  bool Load();
  void Unload();
  // Returns once the monitor has ended the message it was handling, e.g. the device event whose
  // callback a test has just seen: the library traces on after the callback returns.
  void Settle() const;
  HWND window() const { return window_; }
  const Api* operator->() const { return &api_; }

 private:
  HMODULE module_ = nullptr;
  HWND window_ = nullptr;
  Api api_;
};

// The serial as the library reports it (its stored path is upper case), and its slot state.
struct SlotView {
  uint8_t state;
  std::string serial;
};
SlotView Slot(const Library& library, uint8_t index);

// The control device of the bus, opened for the test's life.
class Bus {
 public:
  Bus() : handle_(bus_open(false)) {}
  ~Bus() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

// The newest request the adapter has seen, copied under its lock.
sim::RequestRecord LastRequest(SharedAdapter& adapter);
// Waits until the adapter's newest request is a pending one of `kind`; false at the guard.
bool WaitForPendingRequest(SharedAdapter& adapter, sim::RequestKind kind);
// The adapter's newest request once the adapter has recorded its end. A request the bus ended
// on its own (an unplug) reaches the adapter as a notice, a moment after the requester saw it
// fail. At the guard, the record as it stands.
sim::RequestRecord WaitForEndedRequest(SharedAdapter& adapter);

// Device-interface events as the library's window gets them: the bridge subclasses the
// library's window and notes each arrival and removal after the library's own procedure has
// handled the record, which it passes on unchanged (under Wine 8.0, in the wide layout).
class NotificationBridge {
 public:
  explicit NotificationBridge(HWND library_window);
  ~NotificationBridge();
  NotificationBridge(const NotificationBridge&) = delete;
  NotificationBridge& operator=(const NotificationBridge&) = delete;
  bool installed() const { return original_ != 0; }

  // Wine makes a registration live some time after it is made and drops the events before then:
  // plugs a device of another product until the library's window has seen it come and go.
  bool Prime(HANDLE bus);
  // The library traces from the monitor thread and the caller's at once, and lines written at
  // the same moment mix. Hold keeps device events from the library (on the monitor thread) until
  // Release, so that the lines of the calls in between stay whole.
  void Hold();
  void Release();
  // Waits until the window has handled an arrival (or removal) whose path holds `pid_<product>#
  // <serial>#` without case; false at the guard.
  bool WaitFor(WPARAM event, const std::string& serial, const char* product = "8001");

 private:
  HWND window_;
  LONG_PTR original_ = 0;
};

// The application's notification callback, as a queue of (index, status) in call order.
struct Notice {
  uint8_t index;
  uint8_t status;
  DWORD thread;
};
void __cdecl RecordNotice(uint8_t index, uint8_t status);
void ClearNotices();
// The next notice not yet taken, waiting for it up to the guard; false if none came.
bool NextNotice(Notice& notice);
// Notices not yet taken, without waiting.
size_t PendingNotices();

// The log of the current directory as lines, CR LF taken off. The library writes it at unload.
using zorbelt::test::Count;
using zorbelt::test::LogLines;
// Whether `expected` occur in `lines` in this order (other lines may come between); a failure
// names the first one missing.
::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected);

// The device path as the library stores it: upper case.
std::string StoredPath(const std::string& serial, const char* product = "8001");

// Starts this program again with `argument` in `directory`: its process handle, or null.
using zorbelt::test::StartChild;
// Waits for it (up to the guard) and closes the handle: its exit code, 0xDEAD if it hung.
DWORD WaitChild(HANDLE process);

std::vector<uint8_t> Pattern(size_t n, unsigned seed);

}  // namespace zorbelt::wine::e2e
