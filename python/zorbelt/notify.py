"""Hot-plug callbacks and the trace switch, which the library sets in one call.

The ctypes trampoline handed to the library is kept referenced here for as long as the library
may call it; a trampoline that Python collected would crash the monitor thread. The library's
Zorbelt_SetUSBNotify returns only when no call of the callback it replaced is running, so the
trampoline before is let go right after it.
"""
from __future__ import annotations

import threading
from typing import Callable, Optional

from ._native import NotifyCallback, lib

HotPlugCallback = Callable[[int, bool], None]  # (slot index, arrived)

_lock = threading.Lock()
_trace = True
_callback: Optional[HotPlugCallback] = None
# The trampoline the library holds now.
_installed: Optional[object] = None


def _apply() -> None:
    global _installed
    if _callback is None:
        lib.Zorbelt_SetUSBNotify(1 if _trace else 0, NotifyCallback())  # a null pointer
        _installed = None  # no call of it runs any more
        return
    user = _callback

    def trampoline(index: int, status: int) -> None:
        try:
            user(index, status == 0x80)
        except Exception:  # an exception must not unwind into the library's thread
            import traceback

            traceback.print_exc()

    new = NotifyCallback(trampoline)
    lib.Zorbelt_SetUSBNotify(1 if _trace else 0, new)
    _installed = new  # the one before is done with


def set_trace(on: bool) -> None:
    """Switches this process's trace log, Zorbelt.log, on or off. Keeps the callback."""
    global _trace
    with _lock:
        _trace = bool(on)
        _apply()


def trace_on() -> bool:
    """Whether the trace log is on, as set_trace() left it."""
    return _trace


def on_hotplug(callback: Optional[HotPlugCallback]) -> None:
    """Calls callback(index, arrived) on the library's monitor thread for every arrival and
    removal; None removes it. One callback per process."""
    global _callback
    with _lock:
        _callback = callback
        _apply()


class HotPlugWatch:
    """`with HotPlugWatch(callback):` installs the callback for the block."""

    def __init__(self, callback: HotPlugCallback) -> None:
        self._callback = callback

    def __enter__(self) -> "HotPlugWatch":
        on_hotplug(self._callback)
        return self

    def __exit__(self, *exc: object) -> None:
        on_hotplug(None)
