// Host stand-in: window classes, and the stock icon, cursor and brush a class is filled with.
#include <cstdint>

#include "window_state.h"

namespace {

using zorbelt::host::classes;
using zorbelt::host::same_name;
using zorbelt::host::state_mutex;
using zorbelt::host::WindowClass;

// Distinct addresses stand for the stock objects; nothing ever looks inside them.
char stock_icon, stock_cursor, white_brush;

constexpr ULONG_PTR kStockResource = 32512;  // IDI_APPLICATION, IDC_ARROW

// A pointer value of 0xFFFF or less is a number, as MAKEINTATOM makes it, and must not be read as
// text. Null passes too, as number 0.
bool is_atom(LPCSTR name) {
  return reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF;
}

}  // namespace

namespace zorbelt::host {

// Scans in registration order. A null name is compared as atom 0, which no class has since atoms
// start at 0xC000, so it finds nothing and is never dereferenced.
std::shared_ptr<WindowClass> find_class_locked(LPCSTR name) {
  for (const auto& window_class : classes()) {
    if (is_atom(name) ? window_class->atom == reinterpret_cast<ULONG_PTR>(name)
                      : same_name(window_class->name.c_str(), name)) {
      return window_class;
    }
  }
  return nullptr;
}

}  // namespace zorbelt::host

extern "C" {

ATOM WINAPI RegisterClassA(const WNDCLASSA* window_class) {
  if (window_class == nullptr || window_class->lpfnWndProc == nullptr ||
      window_class->lpszClassName == nullptr || is_atom(window_class->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  static ATOM next_atom = 0xC000;  // guarded by state_mutex()
  // Held from the search to the push_back, so two threads registering the same name cannot both
  // find it free.
  std::lock_guard state(state_mutex());
  if (zorbelt::host::find_class_locked(window_class->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The counter wraps to 0 after 0xFFFF, which leaves 0x4000 (16384) atoms. Unregistering a class
  // does not give its atom back.
  if (next_atom == 0) {  // every class atom is taken
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // The name is copied into the entry's own string, so the caller's buffer need not outlive the
  // call.
  auto entry = std::make_shared<WindowClass>(
      WindowClass{window_class->lpszClassName, next_atom, window_class->lpfnWndProc,
                  window_class->hInstance, window_class->style});
  next_atom = static_cast<ATOM>(next_atom + 1);
  classes().push_back(entry);
  return entry->atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR class_name, HINSTANCE) {
  if (class_name == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  std::lock_guard state(state_mutex());
  std::shared_ptr<WindowClass> entry = zorbelt::host::find_class_locked(class_name);
  if (!entry) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Compares the entry itself, not its name. The lock taken above also guards the window table, so
  // this check and the erase below are one step to other threads.
  for (const auto& [handle, window] : zorbelt::host::windows()) {
    if (window->window_class == entry) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  }
  std::erase(classes(), entry);
  return TRUE;
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
  // The name is compared as a number and never read as text, so a string pointer just fails the
  // test.
  if (instance == nullptr && reinterpret_cast<ULONG_PTR>(name) == kStockResource) {
    return reinterpret_cast<HICON>(&stock_icon);
  }
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance == nullptr && reinterpret_cast<ULONG_PTR>(name) == kStockResource) {
    return reinterpret_cast<HCURSOR>(&stock_cursor);
  }
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

// Unlike the two loaders above, this leaves the last error untouched when it gives null.
HGDIOBJ WINAPI GetStockObject(int object) {
  return object == WHITE_BRUSH ? static_cast<HGDIOBJ>(&white_brush) : nullptr;
}

}  // extern "C"
