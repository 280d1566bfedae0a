"""The exception raised when a call on the adapter fails."""
from __future__ import annotations


class ZorbeltError(Exception):
    """A Zorbelt export reported failure; the cause is in the library's log, Zorbelt.log."""

    def __init__(self, export: str) -> None:
        super().__init__(f"{export} failed (see Zorbelt.log)")
        self.export = export


def check(result: int, export: str) -> None:
    if result != 1:
        raise ZorbeltError(export)
