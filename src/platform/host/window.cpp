// Host stand-in: windows — creation with WM_CREATE inside the call, destruction on the owner
// thread, visibility and minimising, names, lookup, and the procedure's subclassing slot.
#include <algorithm>
#include <utility>
#include <vector>
#include <cstring>

#include "window_state.h"

namespace {

using zorbelt::host::find_window;
using zorbelt::host::state_mutex;
using zorbelt::host::Window;

// The shared pointer keeps the window object alive for the caller even if the window is destroyed
// and leaves the collection meanwhile.
std::shared_ptr<Window> window_or_error(HWND handle) {
  std::shared_ptr<Window> window = find_window(handle);
  if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

// `size` counts the terminator, the result does not: "Window" into 4 bytes gives "Win" and returns
// 3. A size of 1 gives an empty string and 0.
int copy_text(const std::string& text, LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  const std::size_t count = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

// The newest top-level window (the top of the z-order) whose class and title match.
HWND find_top_level_locked(LPCSTR class_name, LPCSTR title, bool only_created) {
  // The caller holds the state mutex. Walking backwards finds the newest window first only as long
  // as later windows sort after earlier ones.
  const auto& all = zorbelt::host::windows();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const Window& window = *it->second;
    if (window.parent != nullptr || (only_created && !window.created)) continue;
    if (class_name != nullptr) {
      // A class may be given as an atom in place of the name's address. Values up to 0xFFFF are
      // atoms and must not be read as strings, so this is settled before the name is compared.
      const bool atom = reinterpret_cast<ULONG_PTR>(class_name) <= 0xFFFF;
      if (atom ? window.window_class->atom != reinterpret_cast<ULONG_PTR>(class_name)
               : !zorbelt::host::same_name(window.window_class->name.c_str(), class_name)) {
        continue;
      }
    }
    if (title != nullptr && !zorbelt::host::same_name(window.title.c_str(), title)) continue;
    return window.handle;
  }
  return nullptr;
}

}  // namespace

extern "C" {

// Enters the window into the collection, runs its procedure with WM_CREATE on the calling thread,
// and only then marks it created and, if asked, visible. A procedure that refuses, or that
// destroys the window, makes the call return null.
HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID create_parameter) {
  if (class_name == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return nullptr;
  }
  if (parent != nullptr && !find_window(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto window = std::make_shared<Window>();
  window->handle = zorbelt::host::next_window_handle();
  window->title = title != nullptr ? title : "";
  window->style = style & ~WS_VISIBLE;  // shown only once WM_CREATE has accepted it
  window->ex_style = ex_style;
  window->parent = parent;
  window->instance = instance;
  window->queue = zorbelt::host::current_queue();
  window->process_id = GetCurrentProcessId();
  {
    std::lock_guard state(state_mutex());
    window->window_class = zorbelt::host::find_class_locked(class_name);
    if (!window->window_class) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    // Each window has its own copy, so subclassing one leaves the others of its class alone.
    window->procedure.store(window->window_class->procedure);
    // Entered before WM_CREATE, so the procedure can already use the handle it is given.
    zorbelt::host::windows().emplace(window->handle, window);
  }
  // Filled by position in the order of Windows' CREATESTRUCTA: height before width, y before x.
  // Swapping two of these would still compile.
  CREATESTRUCTA create{create_parameter,
                       instance,
                       menu,
                       parent,
                       height,
                       width,
                       y,
                       x,
                       static_cast<LONG>(style),
                       title,
                       window->window_class->name.c_str(),
                       ex_style};
  // Called without the state mutex, since the procedure may call functions of this API that take
  // it.
  const LRESULT created =
      window->procedure.load()(window->handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
  std::lock_guard state(state_mutex());
  // -1 is the procedure's refusal; the window goes without a WM_DESTROY from here.
  if (created == -1) {
    zorbelt::host::windows().erase(window->handle);
    return nullptr;
  }
  // The procedure may have destroyed its own window while it was being created.
  if (!zorbelt::host::windows().contains(window->handle)) return nullptr;
  // Only the visible bit is added, which keeps style changes the procedure made during WM_CREATE.
  window->style |= style & WS_VISIBLE;
  // Set under the mutex before the waiters wake: zorbelt_host_wait_for_window passes over windows
  // without it.
  window->created = true;
  zorbelt::host::windows_created().notify_all();
  return window->handle;
}

// Sends WM_DESTROY while the handle still works, then destroys the children, and removes the
// window last. Only the thread whose queue the window was created with may do this.
BOOL WINAPI DestroyWindow(HWND handle) {
  std::shared_ptr<Window> window = window_or_error(handle);
  if (!window) return FALSE;
  if (window->queue->thread_id != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    std::lock_guard state(state_mutex());
    if (window->destroying) return TRUE;  // called again from its own WM_DESTROY
    window->destroying = true;
  }
  // The mutex is released again by now, so the procedure can call back into these functions;
  // `destroying` stops a nested call from sending the message twice.
  window->procedure.load()(handle, WM_DESTROY, 0, 0);
  // Child windows go with their parent, after it.
  std::vector<HWND> children;
  {
    std::lock_guard state(state_mutex());
    // The children are gathered first because each DestroyWindow call takes the mutex itself and
    // removes entries from the collection being walked.
    for (const auto& [child, child_window] : zorbelt::host::windows()) {
      if (child_window->parent == handle) children.push_back(child);
    }
  }
  for (HWND child : children) DestroyWindow(child);
  std::lock_guard state(state_mutex());
  zorbelt::host::windows().erase(handle);
  return TRUE;
}

// Closing destroys the window unless its own procedure handles WM_CLOSE. The 0 for everything else
// also accepts WM_CREATE.
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(window);
  return 0;
}

// For a subclass to pass messages on to the procedure that SetWindowLongPtrA returned to it.
LRESULT WINAPI CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wparam,
                               LPARAM lparam) {
  return procedure != nullptr ? procedure(window, message, wparam, lparam) : 0;
}

// Returns whether the window was visible before, not whether the call worked: FALSE may mean a
// hidden window or a bad handle.
BOOL WINAPI ShowWindow(HWND handle, int command) {
  std::shared_ptr<Window> window = window_or_error(handle);
  if (!window) return FALSE;
  std::lock_guard state(state_mutex());
  const BOOL was_visible = (window->style & WS_VISIBLE) != 0 ? TRUE : FALSE;
  switch (command) {
    case SW_HIDE:
      // The minimised bit stays, so a window hidden while minimised comes back minimised with a
      // plain show.
      window->style &= ~WS_VISIBLE;
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case 7:  // SW_SHOWMINNOACTIVE
      window->style |= WS_VISIBLE | WS_MINIMIZE;
      break;
    case SW_SHOWNORMAL:
    case 3:  // SW_SHOWMAXIMIZED
    case SW_RESTORE:
      // Shows the window and clears the minimised bit in one step, whichever state it was in.
      window->style = (window->style | WS_VISIBLE) & ~WS_MINIMIZE;
      break;
    default:  // SW_SHOW and the other plain show commands keep the window as it is
      window->style |= WS_VISIBLE;
      break;
  }
  return was_visible;
}

BOOL WINAPI UpdateWindow(HWND handle) {
  return window_or_error(handle) ? TRUE : FALSE;
}

// Minimises the window, as in Windows; it does not destroy it.
BOOL WINAPI CloseWindow(HWND handle) {
  if (!window_or_error(handle)) return FALSE;
  ShowWindow(handle, SW_MINIMIZE);
  return TRUE;
}

// Looks the handle up directly, so a stale one is a plain FALSE and window_or_error's last error
// is not set.
BOOL WINAPI IsWindow(HWND handle) {
  return find_window(handle) ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND handle) {
  std::shared_ptr<Window> window = find_window(handle);
  if (!window) return FALSE;
  std::lock_guard state(state_mutex());
  return (window->style & WS_VISIBLE) != 0 ? TRUE : FALSE;
}

BOOL WINAPI IsIconic(HWND handle) {
  std::shared_ptr<Window> window = find_window(handle);
  if (!window) return FALSE;
  std::lock_guard state(state_mutex());
  return (window->style & WS_MINIMIZE) != 0 ? TRUE : FALSE;
}

int WINAPI GetClassNameA(HWND handle, LPSTR buffer, int size) {
  std::shared_ptr<Window> window = window_or_error(handle);
  return window ? copy_text(window->window_class->name, buffer, size) : 0;
}

// 0 can be an empty title as well as a bad handle; only the latter sets
// ERROR_INVALID_WINDOW_HANDLE here.
int WINAPI GetWindowTextA(HWND handle, LPSTR buffer, int size) {
  std::shared_ptr<Window> window = window_or_error(handle);
  if (!window) return 0;
  std::lock_guard state(state_mutex());
  return copy_text(window->title, buffer, size);
}

// Also finds windows still inside their WM_CREATE, unlike zorbelt_host_wait_for_window. A null
// class or title matches anything.
HWND WINAPI FindWindowA(LPCSTR class_name, LPCSTR title) {
  std::lock_guard state(state_mutex());
  return find_top_level_locked(class_name, title, false);
}

DWORD WINAPI GetWindowThreadProcessId(HWND handle, LPDWORD process_id) {
  std::shared_ptr<Window> window = window_or_error(handle);
  if (!window) return 0;
  // Left untouched when the handle is bad, so callers should look at the returned thread ID first.
  if (process_id != nullptr) *process_id = window->process_id;
  return window->queue->thread_id;
}

// User data may itself be 0, so the result alone does not tell a failure.
LONG_PTR WINAPI GetWindowLongPtrA(HWND handle, int index) {
  std::shared_ptr<Window> window = window_or_error(handle);
  if (!window) return 0;
  std::lock_guard state(state_mutex());
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(window->procedure.load());
    case GWL_STYLE:
      return static_cast<LONG_PTR>(window->style);
    case GWLP_USERDATA:
      return window->user_data;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND handle, int index, LONG_PTR value) {
  std::shared_ptr<Window> window = window_or_error(handle);
  if (!window) return 0;
  std::lock_guard state(state_mutex());
  switch (index) {
    case GWLP_WNDPROC:
      // A null procedure is refused, because messages are sent through this slot without a test.
      if (value == 0) break;
      // Swaps in one step and hands back the previous procedure, which the subclass needs for
      // CallWindowProcA.
      return reinterpret_cast<LONG_PTR>(
          window->procedure.exchange(reinterpret_cast<WNDPROC>(value)));
    case GWLP_USERDATA:
      return std::exchange(window->user_data, value);
    // The style lands here too: it can be read through GetWindowLongPtrA but not set this way.
    default:
      break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

HWND zorbelt_host_wait_for_window(LPCSTR class_name, LPCSTR title) {
  std::unique_lock state(state_mutex());
  HWND found = nullptr;
  // Looks before it sleeps, so a window that already exists is returned at once. The wait gives up
  // the mutex, which CreateWindowExA needs to finish, and looks again after each wake-up. There is
  // no time limit.
  zorbelt::host::windows_created().wait(
      state, [&] { return (found = find_top_level_locked(class_name, title, true)) != nullptr; });
  return found;
}

}  // extern "C"
