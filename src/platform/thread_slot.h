// One pointer per thread for the library's own use: where the trace lines of the call running on
// that thread gather. Windows gives it as a TLS index, taken at load and given back at unload;
// the host as a POSIX thread key. Reading or writing it leaves the thread's last-error code as it
// was. Implemented once for Windows and once for the host (platform/on_windows, platform/on_host).
#pragma once

namespace zorbelt::platform {

// At load: takes the slot (a thread's value is null until it sets one).
void CreateThreadSlot();

// At an unload from a process that goes on: gives the slot back.
void DeleteThreadSlot();

// This thread's value; null until set, and when no slot could be taken.
void* ThreadSlotValue();

// False when there is no slot: the value then stays null.
bool SetThreadSlotValue(void* value);

}  // namespace zorbelt::platform
