// The host stand-in's windows and messages: class rules, WM_CREATE inside creation, visibility,
// sent against posted messages across real threads, and WM_DEVICECHANGE delivery, both handed
// over directly and from the simulated bus driven by another process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_bus_child.h"
#include "win32_host.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/bus_events.h"

namespace sim = zorbelt::sim;

namespace {

// Data4 supplies the last two groups of the text form: 90 1F becomes "901f" and the other six
// bytes "00c04fb951ed". The same text ends kAdapterPath, and the expected strings spell it out by
// hand, so the three must change together.
constexpr GUID kUsbDevice = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr GUID kOtherClass = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const char kAdapterPath[] =
    "\\\\?\\usb#vid_0483&pid_8001#zb0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const char kDiskPath[] = "\\\\?\\usbstor#disk&ven_x#7&1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// What the windows' procedures saw, in the order they saw it, with the thread they ran on.
struct Seen {
  HWND window;
  std::string what;
  DWORD thread;
};
// Window procedures run on several threads in these tests, so seen is read and written under this
// lock alone.
std::mutex seen_mutex;
std::vector<Seen> seen;

// Runs on whichever thread executes the window procedure, so the id stored here is what lets a
// test tell which thread handled a message.
void note(HWND window, std::string what) {
  std::lock_guard lock(seen_mutex);
  seen.push_back({window, std::move(what), GetCurrentThreadId()});
}
// Hands over the notes and leaves the list empty in one locked step. Tests also call it for that
// effect alone, to drop the "create" notes before the part they check.
std::vector<Seen> take_seen() {
  std::lock_guard lock(seen_mutex);
  return std::exchange(seen, {});
}
std::vector<std::string> what_seen(const std::vector<Seen>& all) {
  std::vector<std::string> out;
  for (const Seen& s : all) out.push_back(s.what);
  return out;
}

std::string guid_text(const GUID& g) {
  // The text takes 36 characters, 32 hex digits and 4 dashes, plus the terminator, which fits in
  // 40.
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// One line per WM_DEVICECHANGE, checking the record's size against what it carries.
std::string describe_device_change(WPARAM event, LPARAM lparam) {
  // This event carries no record, so a nonzero lparam changes the text and makes the comparison in
  // the test fail.
  if (event == DBT_DEVNODES_CHANGED) return lparam == 0 ? "nodes" : "nodes with a record";
  std::string text = event == DBT_DEVICEARRIVAL          ? "arrival "
                     : event == DBT_DEVICEREMOVECOMPLETE ? "removal "
                                                         : "event " + std::to_string(event) + " ";
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
  if (header == nullptr) return text + "without a record";
  switch (header->dbch_devicetype) {
    case DBT_DEVTYP_DEVICEINTERFACE: {
      const auto* r = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
      text += std::string("interface ") + r->dbcc_name + " " + guid_text(r->dbcc_classguid);
      // The size is added to the text only when it is wrong, so an expected string without " size"
      // also asserts the size. The right value counts the fixed part, the name and its terminator.
      if (r->dbcc_size !=
          offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + std::strlen(r->dbcc_name) + 1)
        text += " size " + std::to_string(r->dbcc_size);
      return text;
    }
    case DBT_DEVTYP_VOLUME: {
      const auto* r = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(header);
      text += "volume " + std::to_string(r->dbcv_unitmask);
      if (r->dbcv_size != sizeof *r) text += " size " + std::to_string(r->dbcv_size);
      return text;
    }
    case DBT_DEVTYP_PORT: {
      const auto* r = reinterpret_cast<const DEV_BROADCAST_PORT_A*>(header);
      text += std::string("port ") + r->dbcp_name;
      // For "COM7" the right size is 12 bytes of header fields, 4 letters and 1 terminator, 17 in
      // all; any other value shows up in the text.
      if (r->dbcp_size != offsetof(DEV_BROADCAST_PORT_A, dbcp_name) + std::strlen(r->dbcp_name) + 1)
        text += " size " + std::to_string(r->dbcp_size);
      return text;
    }
    default:
      return text + "type " + std::to_string(header->dbch_devicetype);
  }
}

// Notes what it handles; WM_USER + n answers 100 + n; WM_CLOSE goes to DefWindowProcA.
LRESULT CALLBACK Recording(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      // lpszName is the title given to CreateWindowExA. Asking IsWindow here shows whether the
      // handle already works while the creating call is still running.
      note(window, std::string("create ") +
                       reinterpret_cast<const CREATESTRUCTA*>(lparam)->lpszName +
                       (IsWindow(window) ? " valid" : " invalid"));
      return 0;
    case WM_DESTROY:
      // The handle is still expected to be valid at this point; it stops being a window only once
      // destruction has finished.
      note(window, std::string("destroy") + (IsWindow(window) ? " valid" : " invalid"));
      return 0;
    case WM_DEVICECHANGE:
      note(window, describe_device_change(wparam, lparam));
      return TRUE;
    default:
      // The answer depends on the message, so a sender can tell that its own message was handled:
      // WM_USER + 9 notes "user 9" and returns 109.
      if (message >= WM_USER && message < WM_APP) {
        note(window, "user " + std::to_string(message - WM_USER));
        return static_cast<LRESULT>(100 + message - WM_USER);
      }
      // The default handling of WM_CLOSE destroys the window, which comes back to this procedure
      // as WM_DESTROY and leaves a "destroy" note.
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// Answering -1 to WM_CREATE makes CreateWindowExA return null. Every message is noted, even
// unexpected ones, so a test that expects just "create" also proves that nothing else was sent to
// the refused window.
LRESULT CALLBACK RefusesCreation(HWND window, UINT message, WPARAM, LPARAM) {
  note(window, message == WM_CREATE ? "create" : message == WM_DESTROY ? "destroy" : "other");
  return message == WM_CREATE ? -1 : 0;
}

// Returns 0 when registration fails and leaves the reason in GetLastError. The name and the
// procedure are the only parts that vary; a null procedure is passed on purpose by one test to see
// it refused.
ATOM Register(const char* name, WNDPROC procedure = Recording) {
  WNDCLASSA c{};
  c.style = CS_HREDRAW | CS_VREDRAW;
  c.lpfnWndProc = procedure;
  c.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  c.lpszClassName = name;
  return RegisterClassA(&c);
}

// Uses the class "Recorder", so it returns null unless that class is registered. The window
// belongs to the calling thread, which is why tests call it inside a WindowThread's setup when
// another thread should own the window.
HWND Create(const char* title, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr) {
  return CreateWindowExA(0, "Recorder", title, style, CW_USEDEFAULT, CW_USEDEFAULT, 300, 400,
                         parent, nullptr, nullptr, nullptr);
}

// A thread that runs `setup` (creating its windows), then a message loop until WM_QUIT.
class WindowThread {
 public:
  // Returns only after setup has run on the new thread, so variables that setup fills by reference
  // can be read right after construction. When start_pumping is given, the thread has its windows
  // but fetches no messages until that future is ready.
  explicit WindowThread(std::function<void()> setup, std::shared_future<void> start_pumping = {}) {
    std::promise<DWORD> ready;
    std::future<DWORD> id = ready.get_future();
    thread_ = std::thread([&ready, setup = std::move(setup), start_pumping] {
      MSG message;
      // stop() posts WM_QUIT to the thread, and posting to a thread that has no message queue
      // fails. Peeking creates the queue before the id is handed out, and PM_NOREMOVE leaves any
      // message in place.
      PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists from here on
      setup();
      ready.set_value(GetCurrentThreadId());
      if (start_pumping.valid()) start_pumping.wait();
      // GetMessageA returns 0 for WM_QUIT and -1 for an error, so the comparison with 0 ends the
      // loop in both cases.
      while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    });
    id_ = id.get();
  }
  ~WindowThread() { stop(); }
  // May be called more than once: after the first join the thread is no longer joinable and the
  // call does nothing. The join cannot finish while the thread still waits for start_pumping, so
  // that future has to be ready first.
  void stop() {
    if (!thread_.joinable()) return;
    PostThreadMessageA(id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  DWORD id() const { return id_; }

 private:
  std::thread thread_;
  DWORD id_ = 0;
};

class StandIn : public ::testing::Test {
 protected:
  // The bus state and the notes outlive a single test when several run in one process, so both are
  // cleared here.
  void SetUp() override {
    ASSERT_NE(Register("Recorder"), 0);
    sim::bus_reset();
    take_seen();
  }
  // Every test starts without windows or classes, in one process or in many.
  void TearDown() override {
    while (HWND left = FindWindowA(nullptr, nullptr)) ASSERT_TRUE(DestroyWindow(left));
    // The windows have to go first, since a class that still has windows cannot be unregistered.
    // Most tests register just some of these names; for the others the call fails and its result
    // is ignored. DestroyWindow works only on the owning thread, so a test must have ended its
    // other window threads before this runs.
    for (const char* name : {"Recorder", "Refuser", "AsksBack", "Slow"})
      UnregisterClassA(name, nullptr);
  }
};

TEST_F(StandIn, ClassRegistrationRules) {
  const HWND window = Create("w");
  ASSERT_NE(window, nullptr);
  struct Step {
    const char* what;
    std::function<BOOL()> call;
    BOOL result;
    DWORD error;
  };
  // The steps build on each other and must keep their order: "recorder" cannot be unregistered
  // while the window lives, and the same request succeeds once the window is destroyed. The
  // spellings in other case show that class names are compared without regard to case.
  const Step steps[] = {
      {"same name again", [] { return Register("Recorder") != 0; }, FALSE,
       ERROR_CLASS_ALREADY_EXISTS},
      {"name in other case", [] { return Register("RECORDER") != 0; }, FALSE,
       ERROR_CLASS_ALREADY_EXISTS},
      {"no procedure", [] { return Register("Other", nullptr) != 0; }, FALSE,
       ERROR_INVALID_PARAMETER},
      {"unregister with a window", [] { return UnregisterClassA("recorder", nullptr); }, FALSE,
       ERROR_CLASS_HAS_WINDOWS},
      {"unregister unknown", [] { return UnregisterClassA("Nobody", nullptr); }, FALSE,
       ERROR_CLASS_DOES_NOT_EXIST},
      {"create of unknown class",
       [] {
         return CreateWindowExA(0, "Nobody", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                nullptr) != nullptr;
       },
       FALSE, ERROR_CLASS_DOES_NOT_EXIST},
      {"destroy the window", [window] { return DestroyWindow(window); }, TRUE, 0},
      {"unregister without windows", [] { return UnregisterClassA("Recorder", nullptr); }, TRUE, 0},
      {"unregister twice", [] { return UnregisterClassA("Recorder", nullptr); }, FALSE,
       ERROR_CLASS_DOES_NOT_EXIST},
      {"register again after", [] { return Register("Recorder") != 0; }, TRUE, 0},
  };
  for (const Step& step : steps) {
    // Clearing the error first keeps a value left by an earlier step from passing as this step's
    // result. The error is compared only for calls that should fail, so the 0 in the succeeding
    // rows is not checked.
    SetLastError(0);
    EXPECT_EQ(step.call(), step.result) << step.what;
    if (!step.result) {
      EXPECT_EQ(GetLastError(), step.error) << step.what;
    }
  }
  EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
  EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
  EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
}

TEST_F(StandIn, CreateIsHandledInsideCreationWithTheNewHandle) {
  const HWND window = Create("The hide window");
  ASSERT_NE(window, nullptr);
  const std::vector<Seen> all = take_seen();
  ASSERT_EQ(what_seen(all), std::vector<std::string>{"create The hide window valid"});
  // The handle seen by the procedure during WM_CREATE must be the one CreateWindowExA returns
  // later, and the procedure must have run on the creating thread.
  EXPECT_EQ(all[0].window, window);
  EXPECT_EQ(all[0].thread, GetCurrentThreadId());

  ASSERT_NE(Register("Refuser", RefusesCreation), 0);
  EXPECT_EQ(CreateWindowExA(0, "Refuser", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  const std::vector<Seen> refused = take_seen();
  ASSERT_EQ(what_seen(refused), std::vector<std::string>{"create"});  // no WM_DESTROY
  // The procedure was given a handle before it refused; that handle must be dead once creation has
  // failed.
  EXPECT_FALSE(IsWindow(refused[0].window));
  EXPECT_TRUE(UnregisterClassA("Refuser", nullptr)) << "a refused window is not left behind";
}

TEST_F(StandIn, VisibilityAndMinimising) {
  const HWND hidden = Create("hidden");
  const HWND shown = Create("shown", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  EXPECT_FALSE(IsWindowVisible(hidden));
  EXPECT_TRUE(IsWindowVisible(shown));
  struct Step {
    const char* what;
    std::function<BOOL()> call;
    BOOL result;
    bool visible, iconic;
  };
  // ShowWindow returns whether the window was visible before the call, not whether it succeeded.
  // So "hide a hidden window" and "show keeps it minimised" both expect FALSE. Each step starts
  // from the state the one before left, with visibility and the minimised state changing
  // independently.
  const Step steps[] = {
      {"hide a hidden window", [&] { return ShowWindow(hidden, SW_HIDE); }, FALSE, false, false},
      {"update", [&] { return UpdateWindow(hidden); }, TRUE, false, false},
      {"close minimises and shows", [&] { return CloseWindow(hidden); }, TRUE, true, true},
      {"hide keeps it minimised", [&] { return ShowWindow(hidden, SW_HIDE); }, TRUE, false, true},
      {"show keeps it minimised", [&] { return ShowWindow(hidden, SW_SHOW); }, FALSE, true, true},
      {"restore", [&] { return ShowWindow(hidden, SW_RESTORE); }, TRUE, true, false},
      {"minimise", [&] { return ShowWindow(hidden, SW_MINIMIZE); }, TRUE, true, true},
      {"show normal restores", [&] { return ShowWindow(hidden, SW_SHOWNORMAL); }, TRUE, true,
       false},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.call() != FALSE, step.result != FALSE) << step.what;
    EXPECT_EQ(IsWindowVisible(hidden) != FALSE, step.visible) << step.what;
    EXPECT_EQ(IsIconic(hidden) != FALSE, step.iconic) << step.what;
    // The minimised state is visible in two places, IsIconic and the WS_MINIMIZE style bit, and
    // the two have to agree after every step.
    EXPECT_EQ((GetWindowLongPtrA(hidden, GWL_STYLE) & WS_MINIMIZE) != 0, step.iconic) << step.what;
  }
  EXPECT_TRUE(IsWindow(hidden)) << "closing only minimises";
  EXPECT_TRUE(IsWindowVisible(shown));
}

TEST_F(StandIn, NamesAndLookup) {
  const HWND first = Create("The hide window");
  const HWND second = Create("Another");
  // Deliberately one byte short for "Recorder": 8 bytes hold 7 letters and the terminator, so the
  // text is cut to "Recorde" and 7 is returned. With a limit of 4, the title is cut to "The" and 3
  // is returned.
  char text[8];
  EXPECT_EQ(GetClassNameA(first, text, sizeof text), 8 - 1);
  EXPECT_STREQ(text, "Recorde");
  EXPECT_EQ(GetWindowTextA(first, text, 4), 3);
  EXPECT_STREQ(text, "The");
  EXPECT_EQ(FindWindowA("HIDEWIN", nullptr), nullptr);
  // Both class and title match regardless of case, and a null for either one matches anything.
  EXPECT_EQ(FindWindowA("recorder", "the hide WINDOW"), first);
  EXPECT_EQ(FindWindowA(nullptr, "another"), second);
  EXPECT_EQ(FindWindowA("Recorder", nullptr), second) << "the newest first";
  DWORD process = 0;
  EXPECT_EQ(GetWindowThreadProcessId(first, &process), GetCurrentThreadId());
  EXPECT_EQ(process, static_cast<DWORD>(getpid()));
  DestroyWindow(second);
  EXPECT_EQ(FindWindowA(nullptr, "Another"), nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(second, &process), 0u);
}

TEST_F(StandIn, DestroyOnlyOnTheOwnerThreadAndCloseByDefault) {
  HWND window = nullptr;
  WindowThread owner([&] { window = Create("owned"); });
  take_seen();
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The send crosses to the owner's message loop and returns after the procedure has finished
  // there. That is how a thread that may not call DestroyWindow itself can still have the window
  // destroyed.
  EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0);  // DefWindowProcA destroys, on its thread
  const std::vector<Seen> all = take_seen();
  ASSERT_EQ(what_seen(all), std::vector<std::string>{"destroy valid"});
  EXPECT_EQ(all[0].thread, owner.id());
  EXPECT_FALSE(IsWindow(window));
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(StandIn, SentMessagesRunOnTheWindowThreadBeforePostedOnes) {
  HWND window = nullptr;
  DWORD owner_id = 0;
  std::promise<void> posted, release;
  std::promise<std::vector<BOOL>> results;
  // The owner queues its posted messages and then stops before fetching, which gives the main
  // thread time to get a sent message queued behind them. Once released, its first GetMessageA
  // handles "user 9" internally and only then returns the posted "user 1".
  std::thread owner([&] {
    window = Create("w");
    owner_id = GetCurrentThreadId();
    PostMessageA(window, WM_USER + 1, 0, 0);
    PostQuitMessage(7);
    PostMessageA(window, WM_USER + 3, 0, 0);  // after the quit mark, still before WM_QUIT
    // Setting this promise also makes window and owner_id visible to the main thread, which reads
    // them only after waiting for it.
    posted.set_value();
    release.get_future().wait();  // fetches nothing until then
    MSG message;
    std::vector<BOOL> got;
    for (;;) {
      const BOOL more = GetMessageA(&message, nullptr, 0, 0);
      got.push_back(more);
      if (!more) {
        // Adds one more entry after the FALSE from GetMessageA: whether the loop ended on WM_QUIT
        // with exit code 7. The expected list is therefore two posted messages, FALSE for the
        // quit, then TRUE for this check.
        got.push_back(message.message == WM_QUIT && message.wParam == 7);
        break;
      }
      DispatchMessageA(&message);
    }
    results.set_value(got);
  });
  posted.get_future().wait();
  HWND sender_window = nullptr;
  std::promise<void> created;
  LRESULT answer = 0;
  std::thread sender([&] {
    sender_window = Create("sender");
    created.set_value();
    answer = SendMessageA(window, WM_USER + 9, 0, 0);
  });
  created.get_future().wait();
  // The sender handles this only while it waits in its own send, so that send is queued now,
  // behind the posted messages.
  EXPECT_EQ(SendMessageA(sender_window, WM_USER + 4, 0, 0), 104);
  release.set_value();
  sender.join();
  owner.join();
  EXPECT_EQ(answer, 109);
  EXPECT_EQ(results.get_future().get(), (std::vector<BOOL>{TRUE, TRUE, FALSE, TRUE}));
  const std::vector<Seen> all = take_seen();
  EXPECT_EQ(what_seen(all), (std::vector<std::string>{"create w valid", "create sender valid",
                                                      "user 4", "user 9", "user 1", "user 3"}));
  // Both sides are yes-or-no values: a note comes from the owner thread exactly when it is about
  // the owner's window. This covers the sender's window too, which must never run on the owner
  // thread.
  for (const Seen& s : all) EXPECT_EQ(s.thread == owner_id, s.window == window) << s.what;
}

// Has to point at a live promise before a "Slow" window is created. A promise gives out its future
// once, so each one serves a single creation.
std::promise<void>* hold_creation = nullptr;
std::atomic<bool> creation_done{false};
LRESULT CALLBACK SlowToCreate(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE) {
    hold_creation->get_future().wait();
    creation_done = true;
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(StandIn, WaitingForAWindowWaitsForItsCreation) {
  ASSERT_NE(Register("Slow", SlowToCreate), 0);
  std::promise<void> hold;
  hold_creation = &hold;
  std::promise<void> done;
  std::thread owner([&done] {
    // This call does not return until the test sets hold, because the WM_CREATE handler waits
    // inside it. FindWindowA on the main thread can already find the window meanwhile.
    const HWND window =
        CreateWindowExA(0, "Slow", "late", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // Keeps the owner thread, and with it the window, alive until the test has its result; the
    // window would otherwise end with the thread.
    done.get_future().wait();
    DestroyWindow(window);
  });
  while (FindWindowA("Slow", "late") == nullptr) std::this_thread::yield();  // being created now
  auto waited = std::async(std::launch::async, [] {
    // The window is already findable but its WM_CREATE is still running. Reading creation_done
    // straight after the wait shows whether the wait lasted until the handler had finished.
    const HWND window = zorbelt_host_wait_for_window("slow", "LATE");
    return std::make_pair(window, creation_done.load());
  });
  hold.set_value();
  const auto [window, created] = waited.get();
  EXPECT_NE(window, nullptr);
  EXPECT_TRUE(created);
  done.set_value();
  owner.join();
}

// B's procedure sends to A, whose thread is waiting in its own send to B: that thread handles it.
HWND peer = nullptr;
LRESULT CALLBACK AsksBack(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The answer shows the whole round trip: the peer's Recording procedure returns 105 for WM_USER
  // + 5, and 1 is added here, so the first sender gets 106.
  if (message == WM_USER) return SendMessageA(peer, WM_USER + 5, 0, 0) + 1;
  return DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(StandIn, ThreadsSendingToEachOtherDoNotDeadlock) {
  ASSERT_NE(Register("AsksBack", AsksBack), 0);
  // Owned by the main thread, which has no message loop running. The nested message can be handled
  // only because that thread is waiting inside its own SendMessageA.
  peer = Create("here");
  HWND there = nullptr;
  WindowThread other([&] {
    there = CreateWindowExA(0, "AsksBack", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  });
  take_seen();
  EXPECT_EQ(SendMessageA(there, WM_USER, 0, 0), 106);
  const std::vector<Seen> all = take_seen();
  ASSERT_EQ(what_seen(all), std::vector<std::string>{"user 5"});
  EXPECT_EQ(all[0].thread, GetCurrentThreadId());
}

TEST_F(StandIn, WindowsEndWithTheirThread) {
  HWND window = nullptr;
  // The thread ends without destroying its window, and the join ensures it is completely finished
  // before the handle is checked.
  std::thread([&] { window = Create("short-lived"); }).join();
  EXPECT_FALSE(IsWindow(window));
  SetLastError(0);
  EXPECT_EQ(SendMessageA(window, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(UnregisterClassA("Recorder", nullptr)) << "its windows are gone";
}

// The procedure that Subclass passes messages on to. It has to be set before the window receives
// another message, which holds here because the window's own thread does the replacing.
WNDPROC subclassed = nullptr;
LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_USER + 1) note(window, "subclass");
  return CallWindowProcA(subclassed, window, message, wparam, lparam);
}

TEST_F(StandIn, SubclassedProcedureSeesMessagesFirst) {
  const HWND window = Create("w");
  subclassed = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
  EXPECT_EQ(subclassed, &Recording);
  take_seen();
  EXPECT_EQ(SendMessageA(window, WM_USER + 1, 0, 0), 101);
  EXPECT_EQ(what_seen(take_seen()), (std::vector<std::string>{"subclass", "user 1"}));
}

// --- Device notifications -------------------------------------------------------------------

HDEVNOTIFY RegisterFor(HWND window, const GUID& interface_class,
                       DWORD flags = DEVICE_NOTIFY_WINDOW_HANDLE,
                       DWORD size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_A),
                       DWORD type = DBT_DEVTYP_DEVICEINTERFACE) {
  // The size and type can be overridden so that a test can hand over a malformed filter; the
  // defaults describe a proper interface filter.
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = size;
  filter.dbcc_devicetype = type;
  filter.dbcc_classguid = interface_class;
  return RegisterDeviceNotificationA(window, &filter, flags);
}

TEST_F(StandIn, DeviceNotificationRegistrationRules) {
  const HWND window = Create("w");
  struct Case {
    const char* what;
    HWND window;
    DWORD flags, size, type, error;
  };
  const DWORD full = sizeof(DEV_BROADCAST_DEVICEINTERFACE_A);
  // Each row has one thing wrong and is otherwise a registration that would be accepted, so the
  // error can be traced to that one argument.
  const Case refused[] = {
      {"service handle", window, 1, full, DBT_DEVTYP_DEVICEINTERFACE, ERROR_INVALID_PARAMETER},
      {"not a window", reinterpret_cast<HWND>(0x1234), 0, full, DBT_DEVTYP_DEVICEINTERFACE,
       ERROR_INVALID_PARAMETER},
      {"filter too short", window, 0, full - 4, DBT_DEVTYP_DEVICEINTERFACE, ERROR_INVALID_DATA},
      {"volume filter", window, 0, full, DBT_DEVTYP_VOLUME, ERROR_INVALID_DATA},
  };
  for (const Case& c : refused) {
    SetLastError(0);
    EXPECT_EQ(RegisterFor(c.window, kUsbDevice, c.flags, c.size, c.type), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  SetLastError(0);
  EXPECT_EQ(RegisterDeviceNotificationA(window, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);

  const HDEVNOTIFY first = RegisterFor(window, kUsbDevice);
  // With this flag the class in the filter does not limit what arrives, so passing kOtherClass
  // makes no difference to the events the window gets.
  const HDEVNOTIFY second = RegisterFor(window, kOtherClass, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_FALSE(CloseHandle(first)) << "not a kernel handle";
  EXPECT_TRUE(UnregisterDeviceNotification(first));
  SetLastError(0);
  EXPECT_FALSE(UnregisterDeviceNotification(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(UnregisterDeviceNotification(second));
}

sim::DeviceEvent Event(sim::DeviceEventKind kind, sim::DeviceClass cls, const char* name = "",
                       uint32_t mask = 0) {
  // The record starts zeroed and at most one byte less than the name field is copied, so a longer
  // name is cut and still ends with a terminator.
  sim::DeviceEvent e{};
  e.kind = kind;
  e.cls = cls;
  std::strncpy(e.name, name, sizeof e.name - 1);
  e.volume_mask = mask;
  return e;
}

std::vector<std::string> seen_by(const std::vector<Seen>& all, HWND window) {
  std::vector<std::string> out;
  for (const Seen& s : all)
    if (s.window == window) out.push_back(s.what);
  return out;
}

TEST_F(StandIn, DeviceEventsReachTheWindowsTheyConcernInOrder) {
  HWND usb = nullptr, disks = nullptr, plain = nullptr, child = nullptr, every = nullptr;
  WindowThread owner([&] {
    usb = Create("usb");
    disks = Create("disks");
    plain = Create("plain");
    child = Create("child", WS_OVERLAPPEDWINDOW, plain);
    every = Create("every");
  });
  // Registration is done from the test's thread for windows that another thread owns; the events
  // must still be handled on the owner's thread, which the last check confirms.
  ASSERT_NE(RegisterFor(usb, kUsbDevice), nullptr);
  ASSERT_NE(RegisterFor(disks, kOtherClass), nullptr);
  ASSERT_NE(RegisterFor(child, kUsbDevice), nullptr);  // registered, though not top-level
  ASSERT_NE(RegisterFor(every, kOtherClass, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES), nullptr);
  const HDEVNOTIFY dropped = RegisterFor(plain, kUsbDevice);
  ASSERT_TRUE(UnregisterDeviceNotification(dropped));
  take_seen();

  using K = sim::DeviceEventKind;
  using C = sim::DeviceClass;
  // The volume mask has one bit per drive letter, starting with A at bit 0. 0x14 sets bits 2 and
  // 4, drives C and E, and is described in decimal as "arrival volume 20".
  const sim::DeviceEvent events[] = {
      Event(K::Arrival, C::Interface, kAdapterPath),
      Event(K::Arrival, C::Volume, "", 0x14),
      Event(K::Removal, C::Port, "COM7"),
      Event(K::NodesChanged, C::Interface),
      Event(K::Removal, C::Interface, kDiskPath),
  };
  for (const sim::DeviceEvent& e : events) zorbelt_host_deliver_device_event(&e);
  zorbelt_host_wait_device_events();

  const std::string usb_class = " a5dcbf10-6530-11d2-901f-00c04fb951ed";
  const std::string disk_class = " 53f56307-b6bf-11d0-94f2-00a0c91efb8b";
  const std::vector<Seen> all = take_seen();
  struct Expected {
    HWND window;
    std::vector<std::string> seen;
  };
  // Volume, port and node changes go to every top-level window, registered or not, and an
  // interface event also brings a "nodes" before it. The interface records go only to windows with
  // a matching registration. So child gets its one record and no broadcast, while plain, whose
  // registration was dropped, gets broadcasts alone.
  const Expected expected[] = {
      {usb,
       {"nodes", "arrival interface " + std::string(kAdapterPath) + usb_class, "arrival volume 20",
        "removal port COM7", "nodes", "nodes"}},
      {disks,
       {"nodes", "arrival volume 20", "removal port COM7", "nodes", "nodes",
        "removal interface " + std::string(kDiskPath) + disk_class}},
      {plain, {"nodes", "arrival volume 20", "removal port COM7", "nodes", "nodes"}},
      {child, {"arrival interface " + std::string(kAdapterPath) + usb_class}},
      {every,
       {"nodes", "arrival interface " + std::string(kAdapterPath) + usb_class, "arrival volume 20",
        "removal port COM7", "nodes", "nodes",
        "removal interface " + std::string(kDiskPath) + disk_class}},
  };
  for (const Expected& e : expected) EXPECT_EQ(seen_by(all, e.window), e.seen);
  // The tree's change reaches every top-level window before the interface event.
  ASSERT_GE(all.size(), 5u);
  // Four of the five windows are top-level, so the first four notes must all be "nodes", ahead of
  // the adapter's arrival.
  EXPECT_EQ(what_seen({all.begin(), all.begin() + 4}),
            (std::vector<std::string>{"nodes", "nodes", "nodes", "nodes"}));
  for (const Seen& s : all) EXPECT_EQ(s.thread, owner.id()) << s.what;
}

TEST_F(StandIn, AWindowsOwnThreadMayWaitForDeliveryToIt) {
  alarm(20);  // waiting for itself would hang: end that as a failure
  // With no time limit on the wait, the test can pass only if the delivery runs the procedure on
  // this very thread, which owns the window and has no message loop.
  zorbelt_host_set_device_event_patience(INFINITE);
  const HWND window = Create("mine");
  ASSERT_NE(RegisterFor(window, kUsbDevice), nullptr);
  take_seen();
  const sim::DeviceEvent arrival =
      Event(sim::DeviceEventKind::Arrival, sim::DeviceClass::Interface, kAdapterPath);
  zorbelt_host_deliver_device_event(&arrival);
  // One interface arrival makes two notes, the "nodes" broadcast and the arrival itself.
  EXPECT_EQ(what_seen(take_seen()).size(), 2u) << "handled before the delivery returned";
  zorbelt_host_deliver_device_event(&arrival);
  zorbelt_host_wait_device_events();
  const std::vector<Seen> all = take_seen();
  ASSERT_EQ(all.size(), 2u);
  for (const Seen& s : all) EXPECT_EQ(s.thread, GetCurrentThreadId()) << s.what;
  alarm(0);
}

// Builds the same text that describe_device_change produces for the adapter, so the two formats
// have to stay in step. The path comes from the bus code, so it follows the serial number.
std::string adapter_arrival(const char* serial) {
  return "arrival interface " + sim::bus_interface_path(0x0483, 0x8001, serial) +
         " a5dcbf10-6530-11d2-901f-00c04fb951ed";
}

int RunSim(const std::vector<std::string>& args) {
  zorbelt::testing::Child command(args, ZORBELT_SIM_COMMAND);
  // Whatever the command printed is kept as the message for a failed check, so a broken run
  // explains itself in the test output.
  const std::string said = command.rest();
  const int status = command.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  return status;
}

TEST_F(StandIn, BusEventsFromAnotherProcessReachRegisteredWindows) {
  HWND usb = nullptr, plain = nullptr;
  WindowThread owner([&] {
    usb = Create("usb");
    plain = Create("plain");
  });
  ASSERT_NE(RegisterFor(usb, kUsbDevice), nullptr);
  take_seen();
  RunSim({"plug", "ZB0001"});
  RunSim({"volume", "arrive", "4"});
  RunSim({"unplug", "ZB0001"});
  // The commands have exited by now, but their events may still be on the way to the windows; the
  // notes are complete only after this wait.
  zorbelt_host_wait_device_events();
  const std::vector<Seen> all = take_seen();
  std::string removal = adapter_arrival("ZB0001");
  // A removal differs from the arrival only in its first word, so the path and class text are
  // reused unchanged.
  removal.replace(0, std::strlen("arrival"), "removal");
  EXPECT_EQ(seen_by(all, usb), (std::vector<std::string>{"nodes", adapter_arrival("ZB0001"),
                                                         "arrival volume 4", "nodes", removal}));
  EXPECT_EQ(seen_by(all, plain), (std::vector<std::string>{"nodes", "arrival volume 4", "nodes"}));
}

TEST_F(StandIn, StuckWindowThreadHoldsUpNoOtherProcess) {
  // A short limit lets the delivery stop waiting for the window thread, which is held back on
  // purpose below.
  zorbelt_host_set_device_event_patience(50);
  std::promise<void> pump;
  HWND usb = nullptr;
  WindowThread owner([&] { usb = Create("usb"); }, pump.get_future().share());
  ASSERT_NE(RegisterFor(usb, kUsbDevice), nullptr);
  take_seen();
  // The plugging process ends although this process's window thread fetches nothing.
  RunSim({"plug", "ZB0002"});
  RunSim({"plug", "ZB0003"});
  EXPECT_TRUE(take_seen().empty());
  // Running out of patience must not lose or reorder anything: once the thread starts fetching,
  // both plugs arrive in full and in order.
  pump.set_value();
  zorbelt_host_wait_device_events();
  EXPECT_EQ(what_seen(take_seen()), (std::vector<std::string>{"nodes", adapter_arrival("ZB0002"),
                                                              "nodes", adapter_arrival("ZB0003")}));
}

// A child forked without exec is a new process to the stand-in: its own windows and classes,
// and bus events delivered to it as well as to its parent.
int ForkedChild() {
  alarm(20);  // a hang ends as a failure
  // Memory is copied by fork, so the parent's earlier notes would otherwise appear in the child's
  // list.
  take_seen();
  if (FindWindowA(nullptr, nullptr) != nullptr) return 1;
  // The parent has this class registered already, so success here shows that the child starts
  // without the parent's classes. Each return code marks a different failed step, and the parent
  // prints the resulting status.
  if (Register("Recorder") == 0) return 2;
  HWND window = nullptr;
  WindowThread owner([&] { window = Create("child's"); });
  if (RegisterFor(window, kUsbDevice) == nullptr) return 3;
  take_seen();
  zorbelt::testing::Child command({"plug", "ZB0005"}, ZORBELT_SIM_COMMAND);
  if (command.finish() != 0) return 4;
  zorbelt_host_wait_device_events();
  const std::vector<Seen> all = take_seen();
  if (seen_by(all, window) != std::vector<std::string>{"nodes", adapter_arrival("ZB0005")})
    return 5;
  return 0;
}

TEST_F(StandIn, ChildForkedWithoutExecStartsAfresh) {
  HWND usb = nullptr;
  WindowThread owner([&] { usb = Create("usb"); });
  ASSERT_NE(RegisterFor(usb, kUsbDevice), nullptr);
  take_seen();
  RunSim({"plug", "ZB0004"});  // the delivery and bus threads run in this process now
  const pid_t child = fork();
  // Only the forking thread exists in the child, while its copy of owner still refers to a running
  // one. _exit leaves without running destructors, which would try to join that thread, and
  // without going on through the rest of the tests.
  if (child == 0) _exit(ForkedChild());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  zorbelt_host_wait_device_events();
  // The second adapter was plugged by the child's command, yet the parent's window sees it too,
  // after the one plugged before the fork.
  EXPECT_EQ(seen_by(take_seen(), usb),
            (std::vector<std::string>{"nodes", adapter_arrival("ZB0004"), "nodes",
                                      adapter_arrival("ZB0005")}));
}

}  // namespace

int main(int argc, char** argv) {
  return zorbelt::testing::test_main(argc, argv, "stand_in_window");
}
