// Host stand-in: window classes and windows. A window belongs to the thread that created it;
// messages reach it through that thread's queue (message_queue.h). Windows here are never drawn:
// what exists is what the library and its tests can observe (class, title, style, visibility,
// owner thread, procedure).
#pragma once

#include "win32_types.h"

extern "C" {

using WNDPROC = LRESULT(CALLBACK*)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

// What WM_CREATE's lParam points to.
struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;

inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWLP_USERDATA = -21;

// A resource or class named by number instead of text.
#define MAKEINTRESOURCEA(number) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(number)))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define MAKEINTATOM(atom) MAKEINTRESOURCEA(atom)
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDC_ARROW MAKEINTRESOURCEA(32512)
inline constexpr int WHITE_BRUSH = 0;

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

// Classes belong to the process and are told apart by name alone, without regard to case.
// A second registration of a name fails with ERROR_CLASS_ALREADY_EXISTS; a class without a name
// or procedure fails with ERROR_INVALID_PARAMETER. Gives the class atom (0xC000 and up).
ATOM WINAPI RegisterClassA(const WNDCLASSA* window_class);
// FALSE with ERROR_CLASS_DOES_NOT_EXIST for an unknown name, ERROR_CLASS_HAS_WINDOWS while
// windows of the class exist. The instance is not compared.
BOOL WINAPI UnregisterClassA(LPCSTR class_name, HINSTANCE instance);

// The stock icon and cursor (no module, resource 32512) and the white brush; anything else is
// null (ERROR_RESOURCE_TYPE_NOT_FOUND for resources: the host has no resource sections).
HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);
HGDIOBJ WINAPI GetStockObject(int object);

// The window belongs to the calling thread. WM_CREATE (lParam: CREATESTRUCTA) is sent to the
// class's procedure inside this call, the window already valid; a result of -1 makes creation
// fail (null, the window gone, no WM_DESTROY). Null with ERROR_CLASS_DOES_NOT_EXIST for an
// unknown class. Visible only with WS_VISIBLE in `style`.
HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID create_parameter);
// Only from the window's own thread (else ERROR_ACCESS_DENIED). Sends WM_DESTROY while the
// window is still valid; afterwards the handle names nothing. Messages still queued for it are
// then dropped when dispatched, and senders waiting on it get 0.
BOOL WINAPI DestroyWindow(HWND window);
// WM_CLOSE destroys the window (DestroyWindow); every other message gives 0.
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT WINAPI CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wparam,
                               LPARAM lparam);

// SW_HIDE hides; SW_SHOW and the other show commands show, SW_MINIMIZE and SW_SHOWMINIMIZED
// also minimise, SW_SHOWNORMAL and SW_RESTORE also restore. Gives whether it was visible.
BOOL WINAPI ShowWindow(HWND window, int command);
// Nothing is painted here: TRUE for a window, FALSE (ERROR_INVALID_WINDOW_HANDLE) otherwise.
BOOL WINAPI UpdateWindow(HWND window);
// Minimises (shown minimised: WS_VISIBLE and WS_MINIMIZE, as Wine does); does not destroy.
BOOL WINAPI CloseWindow(HWND window);
BOOL WINAPI IsWindow(HWND window);
BOOL WINAPI IsWindowVisible(HWND window);
BOOL WINAPI IsIconic(HWND window);

// Copy at most `size` - 1 characters and a NUL; give the number of characters copied.
int WINAPI GetClassNameA(HWND window, LPSTR buffer, int size);
int WINAPI GetWindowTextA(HWND window, LPSTR buffer, int size);
// The newest top-level window of this process whose class and title match, without regard to
// case; a null argument matches anything. The host has no other process's windows to search.
HWND WINAPI FindWindowA(LPCSTR class_name, LPCSTR title);
// The creating thread's ID (0 for no window); the process ID through `process_id`.
DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD process_id);

// GWLP_WNDPROC (subclassing: gives the previous procedure), GWL_STYLE (read only here) and
// GWLP_USERDATA. 0 with ERROR_INVALID_WINDOW_HANDLE or ERROR_INVALID_PARAMETER otherwise.
LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index);
LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value);

}  // extern "C"

// For tests of the host build.
extern "C" {
// Waits, without limit, until a top-level window of this process with that class and title
// (null: any) exists and its WM_CREATE has been handled, and gives it. A library's hidden window
// has then done what it does while being created (registering for device events, for one).
HWND zorbelt_host_wait_for_window(LPCSTR class_name, LPCSTR title);
}
