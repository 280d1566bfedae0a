// Host stand-in for how the library opens and writes its trace log on Windows: a share mode that
// refuses a second writer, a link opened as itself, writes that go straight to the system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32_types.h"

extern "C" {

// Opens `name` as CreateFileA with OPEN_ALWAYS, FILE_SHARE_READ and FILE_FLAG_OPEN_REPARSE_POINT
// would, and empties it. ERROR_SUCCESS with the descriptor in *descriptor;
// ERROR_SHARING_VIOLATION while another live process has it open for writing (an exclusive
// lock on the file, which ends with its holder); ERROR_CANT_ACCESS_FILE for a symbolic link, a
// FIFO, a device or a socket, which are neither followed, nor waited on, nor changed; otherwise
// the error of the failed open (ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND).
DWORD zorbelt_host_open_log(const char* name, int* descriptor);

// Writes every byte at the end of the file, retrying partial writes; each call is one write of
// the system as long as it succeeds whole, so concurrent writers never split each other's bytes.
void zorbelt_host_write_log(int descriptor, const char* bytes, std::size_t length);

void zorbelt_host_close_log(int descriptor);
}
