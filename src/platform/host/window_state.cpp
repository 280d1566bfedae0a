// Host stand-in: the tables of windows, classes and thread queues, and the handling of sent
// messages that the window calls and the message queue share.
#include "window_state.h"

#include <pthread.h>

#include <unordered_map>

#include "fork_fresh.h"

namespace zorbelt::host {
namespace {

struct Tables {
  std::mutex mutex;
  std::condition_variable created;
  std::map<HWND, std::shared_ptr<Window>> windows;
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
};

// A child forked without exec starts as a new process does, with no windows, classes or queues:
// its one thread is not the thread whose objects it inherited. Threads may still end, and be
// cleaned up, after static destructors ran.
Tables& tables() {
  return ForkFresh<Tables>([] { tables().mutex.lock(); }, [] { tables().mutex.unlock(); });
}

// Runs when a thread that had a queue ends (not for the main thread, whose queue lives until the
// process ends). As on Windows, the thread's windows go with it, and whoever waits for a sent
// message that it will never handle gets 0.
void thread_ended(void* raw) {
  std::unique_ptr<std::shared_ptr<ThreadQueue>> holder(
      static_cast<std::shared_ptr<ThreadQueue>*>(raw));
  const std::shared_ptr<ThreadQueue>& queue = *holder;
  if (queue->thread_id != GetCurrentThreadId()) return;  // inherited through a fork: not ours
  std::deque<std::shared_ptr<SentMessage>> pending;
  std::vector<std::shared_ptr<Window>> gone;  // released after the locks
  {
    std::lock_guard state(state_mutex());
    tables().queues.erase(queue->thread_id);
    for (auto it = windows().begin(); it != windows().end();) {
      if (it->second->queue == queue) {
        gone.push_back(std::move(it->second));
        it = windows().erase(it);
      } else {
        ++it;
      }
    }
    std::lock_guard lock(queue->mutex);
    queue->alive = false;
    pending.swap(queue->sent);
    queue->posted.clear();
  }
  for (const auto& sent : pending) complete(*sent, 0);
}

pthread_key_t queue_key() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    pthread_key_create(&made, thread_ended);
    return made;
  }();
  return key;
}

}  // namespace

std::mutex& state_mutex() {
  return tables().mutex;
}
std::map<HWND, std::shared_ptr<Window>>& windows() {
  return tables().windows;
}
std::vector<std::shared_ptr<WindowClass>>& classes() {
  return tables().classes;
}
std::condition_variable& windows_created() {
  return tables().created;
}

std::shared_ptr<Window> find_window(HWND handle) {
  std::lock_guard state(state_mutex());
  auto it = windows().find(handle);
  return it == windows().end() ? nullptr : it->second;
}

HWND next_window_handle() {
  static std::atomic<std::uintptr_t> next{0x10002};
  return reinterpret_cast<HWND>(next.fetch_add(4, std::memory_order_relaxed));
}

std::shared_ptr<ThreadQueue> current_queue() {
  const pthread_key_t key = queue_key();
  const DWORD self = GetCurrentThreadId();
  auto* held = static_cast<std::shared_ptr<ThreadQueue>*>(pthread_getspecific(key));
  if (held != nullptr && (*held)->thread_id == self) return *held;
  // A queue inherited through a fork belongs to the parent's thread: left as it is.
  auto queue = std::make_shared<ThreadQueue>(self);
  {
    std::lock_guard state(state_mutex());
    tables().queues[self] = queue;
  }
  pthread_setspecific(key, new std::shared_ptr<ThreadQueue>(queue));
  return queue;
}

std::shared_ptr<ThreadQueue> queue_of(DWORD thread_id) {
  std::lock_guard state(state_mutex());
  auto it = tables().queues.find(thread_id);
  return it == tables().queues.end() ? nullptr : it->second;
}

LRESULT call_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<Window> window = find_window(handle);
  if (!window) return 0;
  WNDPROC procedure = window->procedure.load();
  return procedure != nullptr ? procedure(handle, message, wparam, lparam) : 0;
}

void complete(SentMessage& sent, LRESULT result) {
  {
    std::lock_guard lock(sent.sender->mutex);
    sent.result = result;
    sent.done = true;
  }
  sent.sender->changed.notify_all();
}

void handle_sent_messages(ThreadQueue& queue, std::unique_lock<std::mutex>& lock) {
  while (!queue.sent.empty()) {
    std::shared_ptr<SentMessage> sent = std::move(queue.sent.front());
    queue.sent.pop_front();
    lock.unlock();
    complete(*sent, call_procedure(sent->window, sent->message, sent->wparam, sent->lparam));
    lock.lock();
  }
}

bool same_name(const char* a, const char* b) {
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
  }
  return *a == *b;
}

}  // namespace zorbelt::host
