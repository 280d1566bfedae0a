// The stand-in's per-process state as a child forked without exec sees it: afresh, as a new
// process would. The child has only the thread that forked, and a lock that another thread of
// the parent held at the fork stays held in it for good, so the child gets new state and leaves
// the inherited one alone.
#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

namespace zorbelt::host {

template <typename State>
State*& ForkFreshPointer() {
  static State* instance = nullptr;
  return instance;
}

// The process's one State, made at first use and made anew in each forked child. `before_fork`
// and `after_fork_in_parent`, if given, run in the parent around every fork (the ones given at
// the first call count). Never freed: the threads that serve it may outlive static destructors.
template <typename State>
State& ForkFresh(void (*before_fork)() = nullptr, void (*after_fork_in_parent)() = nullptr) {
  [[maybe_unused]] static const bool made = [=] {
    ForkFreshPointer<State>() = new State;
    pthread_atfork(before_fork, after_fork_in_parent,
                   [] { ForkFreshPointer<State>() = new State; });
    return true;
  }();
  return *ForkFreshPointer<State>();
}

// Starts the thread that serves some state, and returns once it runs: a thread that is starting
// holds the sanitizer's allocator locks (gcc 12's, which does not take them around fork), and a
// fork meanwhile would leave them taken for good in the child. `running` lives in that state and
// is set by the thread itself, so a forked child, with new state, starts a thread of its own.
template <typename Body>
void StartServingThread(std::atomic<bool>& running, Body body) {
  std::thread([&running, body] {
    running.store(true);
    running.notify_all();
    body();
  }).detach();
  running.wait(false);
}

}  // namespace zorbelt::host
