// The one way library code reaches the operating system. On Windows these are the real Win32
// headers; everywhere else they are our own stand-in, which declares exactly the types,
// constants and calls the library uses, with the semantics it relies on.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <setupapi.h>
#include <dbt.h>
#else
#include "host/win32_host.h"
#endif
