"""The exception raised when a call on the adapter fails, with the cause the library's log gives."""
from __future__ import annotations

import ctypes
import ctypes.util
import re
import sys
from typing import Optional

_OUT_OF_STEP = "out of step: reset it (Adapter.reset())"
_UNPLUGGED = "the adapter was unplugged"

# A part of a line the library writes, and what it means; the first match wins. The first row is
# the refusal of a call on a slot out of step, not the line that marks it so.
_KNOWN_LINES = (
    ("out of step with the adapter: ", _OUT_OF_STEP),
    ("err=1167", _UNPLUGGED),
    ("err = 1167", _UNPLUGGED),
    ("DBT_DEVICEREMOVECOMPLETE", _UNPLUGGED),
    ("err=995", "the request was cancelled"),
    ("err = 995", "the request was cancelled"),
    ("TimeOut", "timed out"),
    (" has opened", "the adapter is already open (in this or another program)"),
    ("INVALID_HANDLE_VALUE", "the system would not open the adapter"),
    ("verify fail", "the adapter did not confirm the data it was sent"),
    ("dwRealSize equal to 0", "the adapter answered with nothing"),
)
_SYSTEM_ERROR = re.compile(r" fail err ?= ?(\d+)")
# The line the library writes when a failure leaves the adapter out of step: that failure is the
# one to say so, as the next process to open the adapter cannot know it.
_MARKED = "out of step with the adapter from here"
_LEFT_OUT_OF_STEP = "the adapter is out of step now: reset it (Adapter.reset())"


def cause_from_log_text(text: str, export: str) -> str:
    """What the lines of the last call of `export` say went wrong ("" when nothing known)."""
    start = text.rfind(export + "++")
    if start < 0:
        return ""
    lines = text[start:]
    cause = _first_cause(lines)
    if _MARKED in lines and cause != _UNPLUGGED:  # a replugged adapter comes back afresh
        cause = f"{cause}; {_LEFT_OUT_OF_STEP}" if cause else _LEFT_OUT_OF_STEP
    return cause


def _first_cause(lines: str) -> str:
    for known, cause in _KNOWN_LINES:
        if known in lines:
            return cause
    match = _SYSTEM_ERROR.search(lines)
    return f"the system reported error {match.group(1)}" if match else ""


def _flush_c_streams() -> None:
    # The library's log is a C stream: its last lines may still sit in the C runtime's buffer.
    names = ("msvcrt", "ucrtbase") if sys.platform == "win32" else (None,)
    for name in names:
        try:
            runtime = ctypes.CDLL(name if name is None else ctypes.util.find_library(name) or name)
            runtime.fflush(None)
        except (OSError, AttributeError):
            pass


def _cause(export: str) -> "tuple[str, Optional[str]]":
    from ._native import LOG_PATH

    _flush_c_streams()
    try:
        with open(LOG_PATH, "r", encoding="latin-1") as log:
            return cause_from_log_text(log.read(), export), LOG_PATH
    except OSError:
        return "", None


class ZorbeltError(Exception):
    """A Zorbelt export reported failure. `export` names it, `cause` says what the library's log
    says went wrong ("" when it says nothing known), `log` is the log's path."""

    def __init__(self, export: str, cause: Optional[str] = None) -> None:
        found, log = _cause(export)
        cause = found if cause is None else cause
        where = log or "Zorbelt.log"
        said = f": {cause}" if cause else ""
        text = f"{export} failed{said} (see {where})"
        super().__init__(text)
        self.export = export
        self.cause = cause
        self.log = log


class OutOfStepError(ZorbeltError):
    """A call failed after an earlier failure on the same adapter that no reset has mended, and
    the adapter is still present: the library holds the adapter out of step and sends nothing on
    it until Adapter.reset() (or a reopen). The driver's own requests (FIFO, driver version,
    reset) are not affected."""

    def __init__(self, export: str) -> None:
        super().__init__(export, _OUT_OF_STEP)


def check(result: int, export: str) -> None:
    if result != 1:
        raise ZorbeltError(export)
