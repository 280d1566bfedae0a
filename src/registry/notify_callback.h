// The application's hot-plug callback and the one guarantee it has: once Zorbelt_SetUSBNotify
// returns, no call of a callback it replaced is still running, so the application may free
// whatever that callback uses.
#pragma once

#include <cstdint>

namespace zorbelt {

// Calls this process's callback, if one is set, with the slot and the event's status. Every call
// runs under the process's callback lock.
void NotifyApplication(unsigned index, std::uint8_t status);

// Waits until no call of the callback runs. Returns at once inside a callback (on its thread the
// lock is held already, and waiting for itself would never end).
void AwaitCallbackCalls();

// In a forked child: the parent's lock, perhaps held at the fork by its monitor thread, which
// the child does not have, is none of the child's; it makes its own.
void ForgetParentsCallbackLock();

// Gives the callback lock back to the system when the library is unloaded.
void ReleaseCallbackLock();

}  // namespace zorbelt
