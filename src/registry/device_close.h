// What the unload asks of the close calls.
#pragma once

namespace zorbelt {

// Closes this process's handles and gives their slots back, as Zorbelt_CloseDevice does: for an
// unload from a process that goes on, after which nothing could close them.
void CloseAdaptersLeftOpen();

}  // namespace zorbelt
