// Host stand-in, internal: the windows, classes and thread queues of this process, shared by the
// window calls, the message queue and device notification.
//
// Locks: state_mutex() guards the class and window tables and every field of a window but its
// procedure; a queue's own mutex guards what is in it. Take state_mutex() before a queue's mutex,
// never the other way round, and hold neither across a call of a window procedure.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel_objects.h"
#include "message_queue.h"

namespace zorbelt::host {

struct ThreadQueue;

// A message sent from another thread, waiting to be handled on the window's thread.
struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  std::shared_ptr<ThreadQueue> sender;  // waits on its own queue's condition for `done`
  LRESULT result = 0;
  bool done = false;  // guarded by sender->mutex
};

struct ThreadQueue {
  explicit ThreadQueue(DWORD id) : thread_id(id) {}
  const DWORD thread_id;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quit_code = 0;
  bool alive = true;  // false once the thread has ended: nothing more is queued
};

struct WindowClass {
  std::string name;
  ATOM atom;
  WNDPROC procedure;
  HINSTANCE instance;
  UINT style;
};

struct Window {
  HWND handle;
  std::shared_ptr<WindowClass> window_class;
  std::string title;
  DWORD style;
  DWORD ex_style;
  HWND parent;
  HINSTANCE instance;
  std::shared_ptr<ThreadQueue> queue;  // of the creating thread
  DWORD process_id;
  LONG_PTR user_data = 0;
  bool created = false;  // WM_CREATE has accepted it
  bool destroying = false;
  std::atomic<WNDPROC> procedure;
};

std::mutex& state_mutex();
// Windows by handle, which is creation order (handles only grow), and classes; both guarded by
// state_mutex().
std::map<HWND, std::shared_ptr<Window>>& windows();
std::vector<std::shared_ptr<WindowClass>>& classes();

// The class named `name` (or atom), or null. Call with state_mutex() held.
std::shared_ptr<WindowClass> find_class_locked(LPCSTR name);

// Notified, under state_mutex(), whenever a window's creation has ended.
std::condition_variable& windows_created();

// The window behind `handle`, or null if there is none. Takes state_mutex(); sets no error.
std::shared_ptr<Window> find_window(HWND handle);
// A new handle value: never null, never a kernel handle (those are multiples of 4).
HWND next_window_handle();

// The calling thread's queue, made on first use; the thread's end marks it dead, releases the
// senders waiting on it and destroys its windows.
std::shared_ptr<ThreadQueue> current_queue();
// The queue of a thread that has one, or null.
std::shared_ptr<ThreadQueue> queue_of(DWORD thread_id);

// Calls the window's procedure now, on the calling thread; 0 for a window that is gone.
LRESULT call_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam);
// Ends a sent message: stores the result and wakes its sender.
void complete(SentMessage& sent, LRESULT result);
// Handles on the calling thread the messages other threads sent to it, until none is left.
// `lock` holds the thread's queue mutex, and holds it again on return.
void handle_sent_messages(ThreadQueue& queue, std::unique_lock<std::mutex>& lock);

// Case-blind ASCII comparison, as class and window names are compared.
bool same_name(const char* a, const char* b);

}  // namespace zorbelt::host
