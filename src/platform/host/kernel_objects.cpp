// Host stand-in: last error, CloseHandle, events, waits, threads, local time.
#include "kernel_objects.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "handle_table.h"

namespace {

using zorbelt::host::handle_insert;
using zorbelt::host::handle_lookup_as;
using zorbelt::host::Waitable;

// Initial-exec: a library loaded by dlopen otherwise reaches its thread-locals through
// __tls_get_addr, whose records the sanitizer's leak check (gcc 12, glibc 2.36) misreads for a
// thread that still runs at exit, crashing the check; a few bytes of the static TLS do instead.
__attribute__((tls_model("initial-exec"))) thread_local DWORD last_error = 0;

// Adds nothing to Waitable but a type of its own, so that SetEvent and ResetEvent refuse the
// handle of a thread.
struct Event : Waitable {};

// Keeps the default manual_reset, so once the thread has signalled, every later wait on it
// succeeds at once. The exit code is atomic because GetExitCodeThread reads it without
// wait_mutex().
struct Thread : Waitable {
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  std::atomic<DWORD> exit_code{259};  // STILL_ACTIVE
};

void* thread_main(void* raw) {
  // The thread owns one reference to its object, so its handle may be closed while it runs.
  std::shared_ptr<Thread> self(*static_cast<std::shared_ptr<Thread>*>(raw));
  delete static_cast<std::shared_ptr<Thread>*>(raw);
  DWORD code = self->start(self->parameter);
  // Stored before the signal: a waiter sees the flag through wait_mutex(), so after a successful
  // wait it also reads this code, even with relaxed order.
  self->exit_code.store(code, std::memory_order_relaxed);
  zorbelt::host::signal(*self);
  return nullptr;
}

}  // namespace

extern "C" {

DWORD WINAPI GetLastError() {
  return last_error;
}
void WINAPI SetLastError(DWORD error) {
  last_error = error;
}

// Drops only the table's reference. A thread already waiting on the object holds its own and goes
// on waiting.
BOOL WINAPI CloseHandle(HANDLE object) {
  if (!zorbelt::host::handle_remove(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state,
                           LPCSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto event = std::make_shared<Event>();
  event->manual_reset = manual_reset != FALSE;
  // Set without wait_mutex(), since no other thread can reach the event before handle_insert.
  event->signaled = initial_state != FALSE;
  return handle_insert(std::move(event));
}

BOOL WINAPI SetEvent(HANDLE handle) {
  auto event = handle_lookup_as<Event>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  zorbelt::host::signal(*event);
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
  auto event = handle_lookup_as<Event>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Clearing the flag can satisfy no waiter, so nobody is woken.
  std::lock_guard lock(zorbelt::host::wait_mutex());
  event->signaled = false;
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // Tried first, because a SelfWaiting object is not a Waitable and the lookup below would report
  // its handle as invalid.
  if (auto own = handle_lookup_as<zorbelt::host::SelfWaiting>(handle))
    return own->wait(milliseconds);
  auto object = handle_lookup_as<Waitable>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  zorbelt::host::note_wait(*object, milliseconds);
  return zorbelt::host::wait_for(*object, milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD creation_flags, LPDWORD thread_id) {
  // With no flags accepted, the new thread may run, and even finish, before this call returns its
  // handle.
  if (start == nullptr || creation_flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<Thread>();
  thread->start = start;
  thread->parameter = parameter;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Nobody joins the thread; its end is seen through the signaled flag instead.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) pthread_attr_setstacksize(&attributes, stack_size);
  // A shared_ptr cannot pass through the void* argument, so a heap copy does. thread_main deletes
  // it once started; if no thread starts, the failure branch below must.
  auto* reference = new std::shared_ptr<Thread>(thread);
  pthread_t id;
  int failed = pthread_create(&id, &attributes, thread_main, reference);
  pthread_attr_destroy(&attributes);
  if (failed) {
    delete reference;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (thread_id != nullptr) *thread_id = 0;  // the id is the new thread's own business here
  return handle_insert(std::move(thread));
}

DWORD WINAPI GetCurrentThreadId() {
  // The kernel's thread id, which the message queue code compares with a queue's thread_id to tell
  // whether a window belongs to the caller.
  return static_cast<DWORD>(syscall(SYS_gettid));
}
DWORD WINAPI GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}

// Gives 259 until the start routine has returned, so a routine that itself returns 259 looks as if
// it were still running. Waiting on the handle tells the two apart.
BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exit_code) {
  auto thread = handle_lookup_as<Thread>(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exit_code = thread->exit_code.load(std::memory_order_relaxed);
  return TRUE;
}

BOOL WINAPI TerminateThread(HANDLE, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

void WINAPI Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void WINAPI GetLocalTime(LPSYSTEMTIME out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1. The day of the week
  // needs no shift, as both sides count from Sunday as 0.
  out->wYear = static_cast<WORD>(local.tm_year + 1900);
  out->wMonth = static_cast<WORD>(local.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  out->wDay = static_cast<WORD>(local.tm_mday);
  out->wHour = static_cast<WORD>(local.tm_hour);
  out->wMinute = static_cast<WORD>(local.tm_min);
  out->wSecond = static_cast<WORD>(local.tm_sec);
  // Whole milliseconds, rounded down: 987654321 ns gives 987.
  out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

}  // extern "C"
