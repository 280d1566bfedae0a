// Host stand-in: the message queue every thread gets once it uses one. Posted messages wait in
// the queue of the window's thread; sent messages from other threads are handled on the
// window's thread whenever that thread fetches messages (GetMessageA, PeekMessageA, or while it
// waits in a SendMessageA of its own), before any posted message, as Windows does.
#pragma once

#include "window.h"

extern "C" {

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// To the queue of the window's thread; a null window posts to the calling thread. FALSE with
// ERROR_INVALID_WINDOW_HANDLE for a window that does not exist.
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// FALSE with ERROR_INVALID_THREAD_ID for a thread that has no queue (has not used one yet).
BOOL WINAPI PostThreadMessageA(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
// Marks the calling thread's queue: once no posted message is left, GetMessageA gives WM_QUIT
// (wParam: the exit code) and returns 0.
void WINAPI PostQuitMessage(int exit_code);

// Blocks until a posted message for `window` (null: any window of the thread and thread
// messages) within [first, last] (0, 0: all) is there, handling sent messages meanwhile.
// Returns 0 for WM_QUIT, -1 (ERROR_INVALID_WINDOW_HANDLE) for a filter window that does not
// exist, otherwise nonzero.
BOOL WINAPI GetMessageA(LPMSG message, HWND window, UINT first, UINT last);
// As GetMessageA without blocking: FALSE when nothing matched. PM_REMOVE takes the message.
BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT first, UINT last, UINT remove);
// No keyboard here: nothing to translate.
BOOL WINAPI TranslateMessage(const MSG* message);
// Calls the window's procedure on the calling thread and gives its result. A thread message
// (no window) or a window that is gone gives 0; another thread's window fails with
// ERROR_WINDOW_OF_OTHER_THREAD.
LRESULT WINAPI DispatchMessageA(const MSG* message);
// The calling thread's own window: a direct call of its procedure. Another thread's: queued to
// that thread and handled there when it next fetches messages; the caller waits for the result,
// handling messages sent to itself meanwhile. 0 (ERROR_INVALID_WINDOW_HANDLE) for a window that
// does not exist; 0 when the window's thread ends before handling it.
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // extern "C"
