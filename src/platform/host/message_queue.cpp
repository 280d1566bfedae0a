// Host stand-in: posting, fetching, dispatching and sending messages between threads.
#include <chrono>

#include "window_state.h"

namespace {

using zorbelt::host::current_queue;
using zorbelt::host::find_window;
using zorbelt::host::SentMessage;
using zorbelt::host::ThreadQueue;
using zorbelt::host::Window;

// Carries messages between threads through one ThreadQueue per thread, each with its own mutex and
// condition. A post appends to the target's queue and returns; a send to another thread's window
// appends to its sent list and blocks until the result is there. GetMessageA and PeekMessageA both
// go through fetch, which serves sent messages, posted messages and the quit mark in that order.
// Window procedures are called here with no queue lock held, so they may post and send themselves.
DWORD tick_count() {
  using namespace std::chrono;
  // The cast wraps after 2^32 ms, about 49.7 days, so two times compare correctly only by unsigned
  // subtraction.
  return static_cast<DWORD>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Tests alive under the same lock as the push, so nothing is added to a queue already marked as
// ended. The callers turn false into their own error code.
bool post_to(ThreadQueue& queue, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  {
    std::lock_guard lock(queue.mutex);
    if (!queue.alive) return false;
    queue.posted.push_back(MSG{window, message, wparam, lparam, tick_count(), POINT{0, 0}});
  }
  queue.changed.notify_all();
  return true;
}

// Both ends are inclusive. Only 0 and 0 together mean no filter; a first above last matches
// nothing.
bool in_range(UINT message, UINT first, UINT last) {
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

// Quit is kept apart from other messages because GetMessageA returns FALSE for it, while
// PeekMessageA returns TRUE for both.
enum class Fetched { kNothing, kMessage, kQuit };

// One look at the queue, `lock` held: sent messages are handled first, then the oldest posted
// message that matches, and the quit mark only once no posted message is left.
Fetched fetch(ThreadQueue& queue, std::unique_lock<std::mutex>& lock, MSG* out, HWND window,
              UINT first, UINT last, bool remove) {
  // Must come before the scan: a handler may post to this very queue, which would invalidate an
  // iterator into it.
  zorbelt::host::handle_sent_messages(queue, lock);
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    // A window filter also passes over thread messages, whose hwnd is null. What is skipped keeps
    // its place in the queue.
    if ((window != nullptr && it->hwnd != window) || !in_range(it->message, first, last)) continue;
    *out = *it;
    if (remove) queue.posted.erase(it);
    // Reads the copy, as the entry may be erased by now. A WM_QUIT posted like any other message
    // ends a GetMessageA loop too.
    return out->message == WM_QUIT ? Fetched::kQuit : Fetched::kMessage;
  }
  // The window filter does not apply to the quit mark, but the range does: 0x0100 to 0x0109 leaves
  // it set for a later call.
  if (queue.quit && in_range(WM_QUIT, first, last)) {
    *out =
        MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quit_code), 0, tick_count(), POINT{0, 0}};
    if (remove) queue.quit = false;
    return Fetched::kQuit;
  }
  return Fetched::kNothing;
}

bool bad_filter(MSG* out, HWND window) {
  if (out == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return true;
  }
  if (window != nullptr && !find_window(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (window == nullptr) return post_to(*current_queue(), nullptr, message, wparam, lparam);
  std::shared_ptr<Window> target = find_window(window);
  if (!target || !post_to(*target->queue, window, message, wparam, lparam)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI PostThreadMessageA(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<ThreadQueue> queue = zorbelt::host::queue_of(thread_id);
  if (!queue || !post_to(*queue, nullptr, message, wparam, lparam)) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

// A mark rather than a queue entry, so messages posted after this call still come out before the
// quit. A second call replaces the exit code.
void WINAPI PostQuitMessage(int exit_code) {
  std::shared_ptr<ThreadQueue> queue = current_queue();
  {
    std::lock_guard lock(queue->mutex);
    queue->quit = true;
    queue->quit_code = exit_code;
  }
  queue->changed.notify_all();
}

BOOL WINAPI GetMessageA(LPMSG out, HWND window, UINT first, UINT last) {
  // The -1 is nonzero, so a loop that tests only for nonzero would take this failure for a
  // message.
  if (bad_filter(out, window)) return -1;
  std::shared_ptr<ThreadQueue> queue = current_queue();
  std::unique_lock lock(queue->mutex);
  for (;;) {
    switch (fetch(*queue, lock, out, window, first, last, true)) {
      case Fetched::kMessage:
        return TRUE;
      case Fetched::kQuit:
        return FALSE;
      case Fetched::kNothing:
        // Posts, sends and quits all notify this condition, and each wake-up repeats the whole
        // fetch, so one for a message outside the filter just leads to another wait.
        queue->changed.wait(lock);
        break;
    }
  }
}

BOOL WINAPI PeekMessageA(LPMSG out, HWND window, UINT first, UINT last, UINT remove) {
  if (bad_filter(out, window)) return FALSE;
  std::shared_ptr<ThreadQueue> queue = current_queue();
  std::unique_lock lock(queue->mutex);
  return fetch(*queue, lock, out, window, first, last, (remove & PM_REMOVE) != 0) !=
                 Fetched::kNothing
             ? TRUE
             : FALSE;
}

BOOL WINAPI TranslateMessage(const MSG*) {
  return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return 0;
  std::shared_ptr<Window> target = find_window(message->hwnd);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (target->queue->thread_id != GetCurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  return target->procedure.load()(message->hwnd, message->message, message->wParam,
                                  message->lParam);
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<Window> target = find_window(window);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (target->queue->thread_id == GetCurrentThreadId()) {
    return target->procedure.load()(window, message, wparam, lparam);
  }
  std::shared_ptr<ThreadQueue> self = current_queue();
  auto sent = std::make_shared<SentMessage>(SentMessage{window, message, wparam, lparam, self});
  ThreadQueue& owner = *target->queue;
  {
    // Released before the sender's own mutex is taken below. Holding both could deadlock two
    // threads that send to each other.
    std::lock_guard lock(owner.mutex);
    if (!owner.alive) return 0;
    owner.sent.push_back(sent);
  }
  owner.changed.notify_all();
  // Meanwhile handle what others send to this thread, so two threads sending to each other
  // never wait for ever.
  std::unique_lock lock(self->mutex);
  // The flag is read under the sender's mutex, not the owner's, so whoever completes the message
  // must set it under that mutex and notify the sender's condition.
  while (!sent->done) {
    if (!self->sent.empty()) {
      zorbelt::host::handle_sent_messages(*self, lock);
    } else {
      self->changed.wait(lock);
    }
  }
  return sent->result;
}

}  // extern "C"
