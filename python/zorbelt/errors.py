"""The exception raised when a call on the adapter fails."""
from __future__ import annotations


class ZorbeltError(Exception):
    """A Zorbelt export reported failure; the cause is in the library's log, Zorbelt.log."""

    def __init__(self, export: str) -> None:
        super().__init__(f"{export} failed (see Zorbelt.log)")
        self.export = export


class OutOfStepError(ZorbeltError):
    """A call failed after an earlier failure on the same adapter that no reset has mended, and
    the adapter is still present: the library holds the adapter out of step and sends nothing on
    it until Adapter.reset() (or a reopen). The driver's own requests (FIFO, driver version,
    reset) are not affected."""

    def __init__(self, export: str) -> None:
        super().__init__(export)
        self.args = (
            f"{export} failed: the adapter is out of step after an earlier failure; "
            "reset() it (Zorbelt_ResetDevice) or reopen it",
        )


def check(result: int, export: str) -> None:
    if result != 1:
        raise ZorbeltError(export)
