"""The device table as applications see it: the slots in use, their states and serial numbers."""
from __future__ import annotations

import ctypes
import enum
from dataclasses import dataclass
from typing import List

from ._native import lib
from .errors import check

SLOT_COUNT = 10
INVALID_DEVICE_INDEX = 255


class SlotState(enum.IntEnum):
    """The state of a slot of the device table, as Zorbelt_GetSerialNo reports it."""

    NOT_PRESENT = 0
    CLOSED = 1  # present and not open
    OPEN = 2  # present and open in some process

    def __repr__(self) -> str:
        return self.name  # AdapterInfo(index=0, state=CLOSED, serial='ZB000001')


@dataclass(frozen=True)
class AdapterInfo:
    """One slot of the device table in use, as adapters() lists it."""

    index: int
    state: SlotState
    serial: str  # up to 8 characters; "----------" when the path holds none


def serial_of(index: int) -> "tuple[SlotState, str]":
    """The slot's state and serial number: the field up to its zero byte, or up to the '#' that
    ends a serial shorter than 8 characters in the device path."""
    field = ctypes.create_string_buffer(10)
    state = SlotState(lib.Zorbelt_GetSerialNo(index, field))
    serial = field.raw.split(b"\0", 1)[0].split(b"#", 1)[0]
    return state, serial.decode("ascii", "replace")


def adapters() -> List[AdapterInfo]:
    """Every slot in use, in slot order. Reads the table only: no request to any adapter."""
    found = []
    for index in range(SLOT_COUNT):
        state, serial = serial_of(index)
        if state != SlotState.NOT_PRESENT:
            found.append(AdapterInfo(index, state, serial))
    return found


def library_version() -> str:
    """The library's build text, e.g. "Zorbelt_DLL_V02;Jun  1 2017 10:29:22"."""
    text = ctypes.create_string_buffer(51)
    check(lib.Zorbelt_GetVersion(INVALID_DEVICE_INDEX, 0, text), "Zorbelt_GetVersion")
    return text.value.decode("ascii")
