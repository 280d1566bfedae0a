// A child that fork() makes without exec (the host only; Windows has no fork): it is a process of
// its own to the library, with its own identity and none of the parent's handles, monitor or
// locks. The child's copies of those are the parent's: a lock its monitor held at the fork would
// stay held for good, and an adapter opened through the parent's handle would count as the
// parent's. Implemented once for Windows and once for the host (platform/on_windows,
// platform/on_host).
#pragma once

namespace zorbelt::platform {

// Has `in_child` run in the child just after each fork, for as long as the library is loaded (the
// system drops the handler when the library is unloaded). Does nothing where there is no fork.
void WhenForked(void (*in_child)());

}  // namespace zorbelt::platform
