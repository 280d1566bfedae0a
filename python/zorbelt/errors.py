"""The exceptions raised when a call on the adapter fails, with the cause that the thread's
last-error code, set by the library, gives."""
from __future__ import annotations

import errno as _errno
import sys
from typing import Optional

from ._native import last_error, log_file
from .notify import trace_on

# The codes the library leaves (zorbelt.h has the table); others are the system's own.
ERROR_INVALID_HANDLE = 6
ERROR_BAD_UNIT = 20
ERROR_INVALID_PARAMETER = 87
ERROR_BUSY = 170
ERROR_OPERATION_ABORTED = 995
ERROR_DEVICE_NOT_CONNECTED = 1167
ERROR_TIMEOUT = 1460
ZORBELT_ERROR_OUT_OF_STEP = 0x20000001
ZORBELT_ERROR_BAD_REPLY = 0x20000002
ZORBELT_ERROR_SHORT_DATA = 0x20000003

# code: (the POSIX errno closest to it, what it means to the user)
_CAUSES = {
    ERROR_INVALID_HANDLE: (_errno.EBADF, "the adapter is not open in this program"),
    ERROR_BAD_UNIT: (_errno.ENODEV, "no adapter is there"),
    ERROR_INVALID_PARAMETER: (_errno.EINVAL, "the library refuses the arguments (a read of 0 bytes, say)"),
    ERROR_BUSY: (_errno.EBUSY, "the adapter is already open (in this or another program)"),
    ERROR_OPERATION_ABORTED: (_errno.ECANCELED, "the request was cancelled"),
    ERROR_DEVICE_NOT_CONNECTED: (_errno.ENODEV, "the adapter was unplugged"),
    ERROR_TIMEOUT: (_errno.ETIMEDOUT, "timed out"),
    ZORBELT_ERROR_OUT_OF_STEP: (_errno.EIO, "out of step: reset it (Adapter.reset())"),
    ZORBELT_ERROR_BAD_REPLY: (_errno.EIO, "the adapter's reply was of another kind, or empty"),
    ZORBELT_ERROR_SHORT_DATA: (_errno.EIO, "fewer bytes moved than asked"),
}


def cause_of(code: int) -> str:
    """What a last-error code means, in words."""
    known = _CAUSES.get(code)
    return known[1] if known else f"the system reported error {code}"


class ZorbeltError(OSError):
    """A Zorbelt export reported failure. `export` names it; `code` is the thread's last-error
    code it left (on Windows also `winerror`); `cause` says what that code means; `log` is the
    path of the library's log, which tells more.

    As an OSError, `errno` is the POSIX code closest to the cause (ENODEV for an adapter that is
    not there or was unplugged, ETIMEDOUT, EINVAL, EBUSY, EBADF, ECANCELED; EIO for the rest) and
    `strerror` the cause."""

    def __init__(self, export: str, code: int, cause: Optional[str] = None) -> None:
        cause = cause_of(code) if cause is None else cause
        super().__init__(_CAUSES.get(code, (_errno.EIO,))[0], cause)
        if sys.platform == "win32":
            self.winerror = code
        self.export = export
        self.code = code
        self.cause = cause
        self.log = log_file()

    def __str__(self) -> str:
        return f"{self.export} failed: {self.cause} (see {self.log})"

    def __reduce__(self):
        return (type(self), (self.export, self.code, self.cause))


class OutOfStepError(ZorbeltError):
    """The library refused the call because the adapter is out of step after an earlier failure
    that no reset has mended: it sent nothing, and sends nothing on that adapter until
    Adapter.reset() (or a reopen). The driver's own requests (FIFO, driver version, reset) are not
    affected."""

    def __init__(self, export: str, code: int = ZORBELT_ERROR_OUT_OF_STEP,
                 cause: Optional[str] = None) -> None:
        super().__init__(export, code, cause)


class ShortDataError(ZorbeltError):
    """A read (spi_read, spi_transfer, buffer_read) moved fewer bytes than it asked for: the data
    is not whole, and the adapter is out of step. `asked` is the length asked for; `arrived` how
    many bytes came (the library traces it in its log, where this reads it), or None when the log
    cannot tell: trace off, no log, a request cut short rather than the data, or other threads'
    calls written into the log since. str() gives the count when it is known."""

    def __init__(self, export: str, asked: int, arrived: Optional[int]) -> None:
        super().__init__(export, ZORBELT_ERROR_SHORT_DATA)
        self.asked = asked
        self.arrived = arrived

    def __str__(self) -> str:
        count = "" if self.arrived is None else f": {self.arrived} of {self.asked} bytes arrived"
        return f"{self.export} failed: {self.cause}{count} (see {self.log})"

    def __reduce__(self):
        return (type(self), (self.export, self.asked, self.arrived))


def _arrived_per_log(asked: int) -> Optional[int]:
    """How many of `asked` bytes the read that just failed brought, from the last lines of this
    process's log: each request on the pipe begins with "UIS_Rx++" or "UIS_Tx++", and a data read
    cut short ends with "ReadFile short: dwRealSize=<n> of <asked>" (or says none came)."""
    if not trace_on():
        return None  # the log holds earlier calls only
    try:
        with open(log_file(), "rb") as log:
            log.seek(0, 2)
            log.seek(max(0, log.tell() - 65536))  # this call's lines are the last ones
            lines = log.read().decode("ascii", "replace").splitlines()
    except OSError:
        return None
    arrived = None
    for line in lines:
        if line.startswith(("UIS_Rx++", "UIS_Tx++")):
            arrived = None
        elif line.startswith("ReadFile short: dwRealSize="):
            n, _, of = line[len("ReadFile short: dwRealSize="):].partition(" of ")
            arrived = int(n) if n.isdigit() and of.strip() == str(asked) else None
        elif line.startswith("dwRealSize equal to 0") or line == "WAIT_OBJECT_0 dwRealSize=0":
            arrived = 0
    return arrived


class NoSuchAdapterError(ZorbeltError):
    """No adapter with the serial number asked for is present: nothing was opened or sent."""

    def __init__(self, serial: str) -> None:
        super().__init__("Zorbelt_OpenDeviceByNumber", ERROR_BAD_UNIT,
                         f"no adapter with serial number {serial} is present")
        self.serial = serial

    def __str__(self) -> str:
        return self.cause

    def __reduce__(self):
        return (type(self), (self.serial,))


def failure_of(export: str, code: int, read_length: Optional[int] = None) -> ZorbeltError:
    """The error of a call of `export` that failed leaving `code`; for a read of `read_length`
    bytes cut short, ShortDataError with the count of those that came."""
    if read_length is not None and code == ZORBELT_ERROR_SHORT_DATA:
        return ShortDataError(export, read_length, _arrived_per_log(read_length))
    if code == ZORBELT_ERROR_OUT_OF_STEP:
        return OutOfStepError(export)
    return ZorbeltError(export, code)


def failure(export: str) -> ZorbeltError:
    """The error a call of `export` that just failed on this thread reported."""
    return failure_of(export, last_error())


def check(result: int, export: str, read_length: Optional[int] = None) -> None:
    """Raises what a failed call's code says; for a read of `read_length` bytes cut short,
    ShortDataError with the count of those that came."""
    if result != 1:
        raise failure_of(export, last_error(), read_length)
