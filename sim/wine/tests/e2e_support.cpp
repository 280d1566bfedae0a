// Helpers of the end-to-end tests.
#include "e2e_support.h"

#include <dbt.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>

#include "wine_test_support.h"
#include "zorbelt/sim/request_log.h"

namespace zorbelt::wine::e2e {

namespace {

// Only A to Z change, whatever the locale. Paths noted in g_seen and the strings searched for in
// them both end up lower case, so a match ignores case.
std::string Lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}
std::string Upper(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return s;
}

// The result has no trailing backslash, so a caller adds one before the file name.
std::string ProgramDirectory() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  return p.substr(0, p.find_last_of('\\'));
}

// State the subclassed window procedure and the callback share with the test thread.
std::mutex g_mutex;
// Shared by g_seen and g_notices: each waiter rechecks its own condition, which is why the senders
// use notify_all.
std::condition_variable g_changed;
std::vector<std::pair<WPARAM, std::string>> g_seen;  // event, lower-case path
std::vector<Notice> g_notices;
// Index of the next notice to hand out. It stays at or below g_notices.size(), so the difference
// of the two is the number still pending.
size_t g_taken = 0;
std::atomic<WNDPROC> g_original{nullptr};  // read on the monitor thread
// Set while the library's window may handle device events; see NotificationBridge::Hold.
HANDLE g_open = CreateEventA(nullptr, TRUE, TRUE, nullptr);

// The caller holds g_mutex. Entries are not consumed, so an event noted earlier under the same
// bridge satisfies a later wait at once.
bool Seen(WPARAM event, const std::string& want) {
  for (const auto& [e, name] : g_seen)
    if (e == event && name.find(want) != std::string::npos) return true;
  return false;
}

bool WaitSeen(WPARAM event, const std::string& want, DWORD ms) {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return Seen(event, want); });
}

// Notes an event once the library's procedure has handled it, so that a test that waits for it
// finds the library's lines for it written.
LRESULT Handled(WPARAM event, const std::string& name, LRESULT result) {
  {
    std::lock_guard lock(g_mutex);
    g_seen.emplace_back(event, Lower(name));
  }
  g_changed.notify_all();
  return result;
}

// The record's name in either layout, for the test's own notes.
std::string RecordName(const DEV_BROADCAST_HDR* header) {
  constexpr size_t kNameAt = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  const char* bytes = reinterpret_cast<const char*>(header) + kNameAt;
  // BridgeProc has checked that dbch_size reaches at least two bytes past the name's offset, so
  // the subtraction cannot wrap and bytes[1] is inside the record.
  const size_t room = header->dbch_size - kNameAt;
  // A path starts with a backslash: in the wide layout its second byte is 0, in the narrow one it
  // is the next character.
  if (bytes[1] != 0) return std::string(bytes, strnlen(bytes, room));
  std::string name;
  const auto* w = reinterpret_cast<const wchar_t*>(bytes);
  for (size_t i = 0; i < room / 2 && w[i] != 0; ++i) name += static_cast<char>(w[i]);
  return name;
}

// Hands every message to the library's procedure unchanged; notes device-interface arrivals and
// removals once the library has handled them.
LRESULT CALLBACK BridgeProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  if (message != WM_DEVICECHANGE)
    return CallWindowProcA(g_original.load(), window, message, wp, lp);
  WaitForSingleObject(g_open, kGuardMs);
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lp);
  // lp is tested before the header is read, because some device-change events carry no record.
  const bool noted = (wp == DBT_DEVICEARRIVAL || wp == DBT_DEVICEREMOVECOMPLETE) && lp != 0 &&
                     header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
                     header->dbch_size >= offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + 2;
  const LRESULT result = CallWindowProcA(g_original.load(), window, message, wp, lp);
  return noted ? Handled(wp, RecordName(header), result) : result;
}

}  // namespace

bool Library::Load() {
  // The full path is needed because the tests run in other working directories than the program's
  // own.
  module_ = LoadLibraryA((ProgramDirectory() + "\\Zorbelt.dll").c_str());
  if (module_ == nullptr) return false;
#define ZORBELT_E2E_RESOLVE(name) \
  api_.name = test::Export<decltype(&Zorbelt_##name)>(module_, "Zorbelt_" #name);
  ZORBELT_E2E_RESOLVE(OpenDevice)
  ZORBELT_E2E_RESOLVE(OpenDeviceByNumber)
  ZORBELT_E2E_RESOLVE(CloseDevice)
  ZORBELT_E2E_RESOLVE(CloseDeviceByNumber)
  ZORBELT_E2E_RESOLVE(ResetDevice)
  ZORBELT_E2E_RESOLVE(GetSerialNo)
  ZORBELT_E2E_RESOLVE(SetUSBNotify)
  ZORBELT_E2E_RESOLVE(SPISetConfig)
  ZORBELT_E2E_RESOLVE(SPIGetConfig)
  ZORBELT_E2E_RESOLVE(SPITransfer)
  ZORBELT_E2E_RESOLVE(SPIRead)
  ZORBELT_E2E_RESOLVE(SPIWrite)
  ZORBELT_E2E_RESOLVE(GPIOSetConfig)
  ZORBELT_E2E_RESOLVE(GPIOGetConfig)
  ZORBELT_E2E_RESOLVE(GPIOWrite)
  ZORBELT_E2E_RESOLVE(GPIORead)
  ZORBELT_E2E_RESOLVE(TrigSetConfig)
  ZORBELT_E2E_RESOLVE(TrigGetConfig)
  ZORBELT_E2E_RESOLVE(EnableTrig)
  ZORBELT_E2E_RESOLVE(InitFIFO)
  ZORBELT_E2E_RESOLVE(GetFIFOLeft)
  ZORBELT_E2E_RESOLVE(ReadFIFO)
  ZORBELT_E2E_RESOLVE(BuffRead)
  ZORBELT_E2E_RESOLVE(BuffWrite)
  ZORBELT_E2E_RESOLVE(GetVersion)
  ZORBELT_E2E_RESOLVE(DFUMode)
#undef ZORBELT_E2E_RESOLVE
  window_ = test::WaitForMonitorWindow(kGuardMs);
  // On false the module stays loaded if only the window is missing; Unload or the destructor frees
  // it.
  return window_ != nullptr;
}

void Library::Settle() const {
  DWORD_PTR result;
  // A message sent from another thread is taken only when the monitor goes back for messages, so
  // the reply shows that the previous handler has returned.
  SendMessageTimeoutA(window_, WM_NULL, 0, 0, SMTO_NORMAL, kGuardMs, &result);
}

// The log is complete, and the next load starts afresh, once the module is gone.
void Library::Unload() {
  // A second call does nothing here, so a test may unload early to read the log and leave the
  // destructor to call again.
  if (module_ != nullptr) {
    FreeLibrary(module_);
    test::WaitUntilLibraryUnloaded();
  }
  module_ = nullptr;
  window_ = nullptr;
  api_ = Api{};
}

SlotView Slot(const Library& library, uint8_t index) {
  // Zeroed and read with a bound, so the serial comes out empty if the call writes nothing and is
  // never read past the buffer.
  char serial[10] = {};
  uint8_t state = library->GetSerialNo(index, serial);
  return {state, std::string(serial, strnlen(serial, sizeof serial))};
}

sim::RequestRecord LastRequest(SharedAdapter& adapter) {
  Locked s(adapter);
  uint32_t n = sim::request_log_size(*s);
  // With an empty log n - 1 would wrap, so a default record is returned; the waiting functions
  // below take seq 0 to mean no request yet.
  const sim::RequestRecord* r = n ? sim::request_log_at(*s, n - 1) : nullptr;
  return r ? *r : sim::RequestRecord{};
}

bool WaitForPendingRequest(SharedAdapter& adapter, sim::RequestKind kind) {
  for (DWORD waited = 0; waited < kGuardMs; waited += 1) {
    sim::RequestRecord r = LastRequest(adapter);
    // Polling sees only the newest request, so this suits one that stays pending, not one that may
    // complete between two looks.
    if (r.seq != 0 && r.kind == kind && !r.completed) return true;
    Sleep(1);
  }
  return false;
}

sim::RequestRecord WaitForEndedRequest(SharedAdapter& adapter) {
  for (DWORD waited = 0; waited < kGuardMs; waited += 1) {
    const sim::RequestRecord r = LastRequest(adapter);
    if (r.seq != 0 && r.completed) return r;
    Sleep(1);
  }
  return LastRequest(adapter);
}

NotificationBridge::NotificationBridge(HWND library_window) : window_(library_window) {
  {
    std::lock_guard lock(g_mutex);
    g_seen.clear();
  }
  if (window_ == nullptr) return;
  // Set before the swap: the monitor thread may run the new procedure at once.
  g_original = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window_, GWLP_WNDPROC));
  // g_original is a single global, so only one bridge may be installed at a time in a process: a
  // second would save BridgeProc as the original and call itself.
  original_ = SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BridgeProc));
}

NotificationBridge::~NotificationBridge() {
  // Lets a monitor thread held in BridgeProc go on. The window may already be gone, since tests
  // unload the library while the bridge is still in scope.
  Release();
  if (original_ != 0 && IsWindow(window_)) SetWindowLongPtrA(window_, GWLP_WNDPROC, original_);
}

void NotificationBridge::Hold() {
  ResetEvent(g_open);
}
void NotificationBridge::Release() {
  SetEvent(g_open);
}

bool NotificationBridge::Prime(HANDLE bus) {
  constexpr char kSerial[] = "ZBPRIME";
  constexpr uint16_t kProduct = 0x5E77;
  const std::string want = "pid_5e77#zbprime#";
  // 120 attempts of 500 ms add up to the 60 s of kGuardMs.
  for (int attempt = 0; attempt < 120; ++attempt) {
    if (bus_plug_product(bus, kSerial, kProduct) != 0) return false;
    const bool arrived = WaitSeen(DBT_DEVICEARRIVAL, want, 500);
    if (bus_unplug(bus, kSerial) != 0) return false;
    // Once an arrival has come through, the removal is expected too, so it gets the full guard.
    // Waiting for it keeps the priming device's events from running into the test's own.
    if (arrived) return WaitSeen(DBT_DEVICEREMOVECOMPLETE, want, kGuardMs);
  }
  return false;
}

bool NotificationBridge::WaitFor(WPARAM event, const std::string& serial, const char* product) {
  // For "ZBHOT003" and the default product this looks for "pid_8001#zbhot003#"; the closing #
  // stops a longer serial from matching.
  return WaitSeen(event, Lower(std::string("pid_") + product + "#" + serial + "#"), kGuardMs);
}

void __cdecl RecordNotice(uint8_t index, uint8_t status) {
  {
    std::lock_guard lock(g_mutex);
    // The thread id lets a test check that the callback ran on the monitor thread.
    g_notices.push_back({index, status, GetCurrentThreadId()});
  }
  g_changed.notify_all();
}

void ClearNotices() {
  std::lock_guard lock(g_mutex);
  g_notices.clear();
  // Reset together with the queue: a stale count above the new size would make PendingNotices
  // wrap.
  g_taken = 0;
}

bool NextNotice(Notice& notice) {
  std::unique_lock lock(g_mutex);
  if (!g_changed.wait_for(lock, std::chrono::milliseconds(kGuardMs),
                          [] { return g_taken < g_notices.size(); }))
    return false;
  notice = g_notices[g_taken++];
  return true;
}

size_t PendingNotices() {
  std::lock_guard lock(g_mutex);
  return g_notices.size() - g_taken;
}

::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected) {
  size_t next = 0;
  // One pass with whole-line comparison, each line meeting at most one expectation. For expected
  // A, B and lines B, A, B, next goes 0, 1, 2: the first B is passed over.
  for (const std::string& line : lines)
    if (next < expected.size() && line == expected[next]) ++next;
  if (next == expected.size()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "no \"" << expected[next] << "\" after \"" << (next ? expected[next - 1] : "the start")
          << "\" in the log:";
  for (const std::string& line : lines) failure << "\n  " << line;
  return failure;
}

std::string StoredPath(const std::string& serial, const char* product) {
  return Upper(std::string("\\\\?\\usb#vid_0483&pid_") + product + "#" + serial +
               "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}

DWORD WaitChild(HANDLE process) {
  // Also what the caller gets if the exit code cannot be read.
  DWORD code = 0xDEAD;
  if (WaitForSingleObject(process, kGuardMs) == WAIT_OBJECT_0)
    GetExitCodeProcess(process, &code);
  else
    TerminateProcess(process, 0xDEAD);
  // The handle is closed on either path, so the caller must not use it again.
  CloseHandle(process);
  return code;
}

std::vector<uint8_t> Pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  // The shift keeps the pattern from repeating every 256 bytes: with seed 0, v[0] is 0, while
  // v[256] has the same low product byte 0 but becomes 1.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 8));
  return v;
}

}  // namespace zorbelt::wine::e2e
