// Host stand-in for the Win32 API: everything the library may include, by area.
#pragma once

#include "win32_types.h"
#include "kernel_objects.h"
#include "sync_objects.h"
#include "setupapi.h"
#include "file_io.h"
#include "window.h"
#include "message_queue.h"
#include "device_notify.h"
