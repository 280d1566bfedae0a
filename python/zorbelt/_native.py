"""Loads the Zorbelt library, declares the C signatures of its 26 exports and reads the
last-error code they leave."""
from __future__ import annotations

import ctypes
import os
import sys
from ctypes import POINTER, c_char, c_char_p, c_uint8, c_uint16, c_uint32

# void callback(uint8_t device_index, uint8_t status), cdecl on every platform.
NotifyCallback = ctypes.CFUNCTYPE(None, c_uint8, c_uint8)


class SPIConfig(ctypes.Structure):
    _fields_ = [("bytes", c_uint8 * 12)]


class TrigConfig(ctypes.Structure):
    _fields_ = [("bytes", c_uint8 * 56)]


_u8p = POINTER(c_uint8)
_u32p = POINTER(c_uint32)

# name: (argument types); every export returns uint8_t.
_SIGNATURES = {
    "Zorbelt_OpenDevice": (),
    "Zorbelt_OpenDeviceByNumber": (c_char_p,),
    "Zorbelt_CloseDevice": (c_uint8,),
    "Zorbelt_CloseDeviceByNumber": (c_char_p,),
    "Zorbelt_ResetDevice": (c_uint8,),
    "Zorbelt_GetSerialNo": (c_uint8, POINTER(c_char)),
    "Zorbelt_SetUSBNotify": (c_uint8, NotifyCallback),
    "Zorbelt_SPISetConfig": (c_uint8, POINTER(SPIConfig)),
    "Zorbelt_SPIGetConfig": (c_uint8, POINTER(SPIConfig)),
    "Zorbelt_SPITransfer": (c_uint8, _u8p, _u8p, c_uint16, c_uint32),
    "Zorbelt_SPIRead": (c_uint8, _u8p, c_uint8, _u8p, c_uint32, c_uint32),
    "Zorbelt_SPIWrite": (c_uint8, _u8p, c_uint8, _u8p, c_uint32, c_uint32),
    "Zorbelt_GPIOSetConfig": (c_uint8, c_uint32),
    "Zorbelt_GPIOGetConfig": (c_uint8, _u32p),
    "Zorbelt_GPIOWrite": (c_uint8, c_uint8, c_uint8),
    "Zorbelt_GPIORead": (c_uint8, _u8p),
    "Zorbelt_TrigSetConfig": (c_uint8, POINTER(TrigConfig)),
    "Zorbelt_TrigGetConfig": (c_uint8, POINTER(TrigConfig)),
    "Zorbelt_EnableTrig": (c_uint8, c_uint8),
    "Zorbelt_InitFIFO": (c_uint8,),
    "Zorbelt_GetFIFOLeft": (c_uint8, _u32p),
    "Zorbelt_ReadFIFO": (c_uint8, _u8p, c_uint32, _u32p),
    "Zorbelt_BuffRead": (c_uint8, c_uint16, _u8p, c_uint16, c_uint32),
    "Zorbelt_BuffWrite": (c_uint8, c_uint16, _u8p, c_uint16, c_uint32),
    "Zorbelt_GetVersion": (c_uint8, c_uint8, POINTER(c_char)),
    "Zorbelt_DFUMode": (c_uint8,),
}


def library_path() -> str:
    """ZORBELT_LIBRARY when set, else the library a wheel carries, else the platform's name."""
    override = os.environ.get("ZORBELT_LIBRARY")
    if override:
        return override
    bundled = _bundled()
    if bundled:
        return bundled
    if sys.platform == "win32":
        # A bare name is not looked up on PATH by ctypes; find_library is.
        import ctypes.util

        return ctypes.util.find_library("Zorbelt") or "Zorbelt.dll"
    return "libzorbelt.so"


def _bundled() -> str:
    """The library a wheel carries beside this file, if any."""
    here = os.path.dirname(os.path.abspath(__file__))
    name = "Zorbelt.dll" if sys.platform == "win32" else "libzorbelt.so"
    path = os.path.join(here, name)
    return path if os.path.exists(path) else ""


def _load() -> ctypes.CDLL:
    path = library_path()
    try:
        # On Windows ctypes keeps each call's last-error code for get_last_error().
        lib = ctypes.CDLL(path, use_last_error=sys.platform == "win32")
    except OSError as error:
        raise ImportError(
            f"zorbelt: cannot load the Zorbelt library ({path}): {error}. "
            "Set ZORBELT_LIBRARY to the library's path."
        ) from error
    for name, argtypes in _SIGNATURES.items():
        function = getattr(lib, name)
        function.argtypes = argtypes
        function.restype = c_uint8
    if sys.platform != "win32":
        lib.Zorbelt_GetLastError.argtypes = ()
        lib.Zorbelt_GetLastError.restype = c_uint32
    return lib


def last_error() -> int:
    """The last-error code the export this thread called last left: 0, or why it failed. On
    Windows the system's own, as ctypes kept it; the host build hands out its stand-in's through
    Zorbelt_GetLastError, an export of that build only."""
    if sys.platform == "win32":
        return ctypes.get_last_error()
    return lib.Zorbelt_GetLastError()


# The library makes its log in the current directory as it loads: Zorbelt.log, or
# Zorbelt-<pid>.log when another live process writes that one already.
LOG_DIRECTORY = os.getcwd()
lib = _load()


def _log_begun(path: str) -> str:
    """The log's first line of dashes, the time it was begun in fields of fixed width (so that two
    compare as their times do); "" when there is none to read."""
    try:
        with open(path, "rb") as log:
            for line in log.read(512).split(b"\n"):
                if line.startswith(b"-----------"):
                    return line.decode("ascii", "replace")
    except OSError:
        pass
    return ""


def log_file() -> str:
    """The log the library writes for this process: Zorbelt-<pid>.log when it was begun no earlier
    than Zorbelt.log beside it (that one was written by another process then), else Zorbelt.log."""
    shared = os.path.join(LOG_DIRECTORY, "Zorbelt.log")
    own = os.path.join(LOG_DIRECTORY, f"Zorbelt-{os.getpid()}.log")
    own_begun = _log_begun(own)
    return own if own_begun and own_begun >= _log_begun(shared) else shared
