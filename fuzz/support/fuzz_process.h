// What every fuzz target's process does first: a simulated bus of its own, a working directory of
// its own (the library writes its log there), and the library attached as a loader would.
#pragma once

namespace zorbelt::fuzz {

// `what` names the namespace and the directory. Both go when the process ends normally.
void StartLibraryInOwnNamespace(const char* what);

// Traces go nowhere but are still formatted: the trace code runs without filling a disk.
void TraceToNowhere(bool on);

// A broken rule: the message on stderr, then abort, which libFuzzer reports as a crash.
[[noreturn]] void Violation(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zorbelt::fuzz
