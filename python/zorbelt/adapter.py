"""An opened adapter: every per-device export as a method taking and returning bytes."""
from __future__ import annotations

import ctypes
import enum
import threading
from typing import Optional

from ._native import SPIConfig, TrigConfig, lib
from .errors import NoSuchAdapterError, check, failure
from .table import INVALID_DEVICE_INDEX, SlotState, adapters, serial_of

MAX_COMMAND_BYTES = 56
DEFAULT_TIMEOUT_MS = 1000


class VersionType(enum.IntEnum):
    LIBRARY = 0
    DRIVER = 1
    FIRMWARE_2 = 2
    FIRMWARE_3 = 3


def _in(data: bytes):
    """A C pointer to a copy of `data` (the library only reads it)."""
    data = bytes(data)
    buf = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0"))
    return buf


def _unsigned(value: int, bits: int, what: str) -> int:
    """`value` when it fits the C argument; ctypes would cut it silently (or worse)."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} is an int, not {type(value).__name__}")
    if not 0 <= value < (1 << bits):
        raise ValueError(f"{what} is 0 to {(1 << bits) - 1}, not {value}")
    return value


def _command(command: bytes):
    if len(command) > MAX_COMMAND_BYTES:
        raise ValueError(f"an SPI request holds at most {MAX_COMMAND_BYTES} command bytes")
    return _in(command), len(command)


class Adapter:
    """An opened adapter; close() or leave the `with` block to close it.

    One lock per adapter serialises its calls, so threads may share an Adapter."""

    def __init__(self, index: int) -> None:
        self._index = index
        self._lock = threading.RLock()

    # --- lifetime
    def close(self) -> None:
        with self._lock:
            if self._index != INVALID_DEVICE_INDEX:
                lib.Zorbelt_CloseDevice(self._index)
                self._index = INVALID_DEVICE_INDEX

    def __enter__(self) -> "Adapter":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    @property
    def index(self) -> int:
        return self._index

    @property
    def serial(self) -> str:
        state, serial = serial_of(self._index)
        if state == SlotState.NOT_PRESENT:
            raise failure("Zorbelt_GetSerialNo")
        return serial

    def _call(self, export: str, *args, read_length: Optional[int] = None) -> None:
        # Every argument was checked before: nothing reaches the adapter half-understood. A
        # failure raises what the code the call left says (OutOfStepError when the library
        # refused it so, ShortDataError for a read of `read_length` bytes cut short).
        with self._lock:
            check(getattr(lib, export)(self._index, *args), export, read_length)

    def reset(self) -> None:
        """Brings the adapter back in step after a failed exchange: the driver empties the pipe."""
        self._call("Zorbelt_ResetDevice")

    # --- SPI
    def spi_config(self) -> bytes:
        config = SPIConfig()
        self._call("Zorbelt_SPIGetConfig", ctypes.byref(config))
        return bytes(config.bytes)

    def set_spi_config(self, config: bytes) -> None:
        if len(config) != 12:
            raise ValueError("the SPI settings record has 12 bytes")
        record = SPIConfig.from_buffer_copy(bytes(config))
        self._call("Zorbelt_SPISetConfig", ctypes.byref(record))

    def spi_read(self, command: bytes, length: int, timeout_ms: int = DEFAULT_TIMEOUT_MS) -> bytes:
        """Sends `command` (at most 56 bytes), then reads `length` bytes."""
        cmd, n = _command(command)
        _unsigned(length, 32, "an SPI read's length")
        _unsigned(timeout_ms, 32, "timeout_ms")
        data = (ctypes.c_uint8 * max(length, 1))()
        self._call("Zorbelt_SPIRead", cmd, n, data, length, timeout_ms, read_length=length)
        return bytes(data)[:length]

    def spi_write(self, command: bytes, data: bytes = b"", timeout_ms: int = DEFAULT_TIMEOUT_MS) -> None:
        """Sends `command` (at most 56 bytes), then `data`."""
        cmd, n = _command(command)
        _unsigned(len(data), 32, "an SPI write's length")
        _unsigned(timeout_ms, 32, "timeout_ms")
        self._call("Zorbelt_SPIWrite", cmd, n, _in(data), len(data), timeout_ms)

    def spi_transfer(self, out: bytes, timeout_ms: int = DEFAULT_TIMEOUT_MS) -> bytes:
        """Full duplex: sends `out` (at most 65535 bytes) and returns as many bytes received."""
        if len(out) > 0xFFFF:
            raise ValueError("an SPI exchange moves at most 65535 bytes")
        _unsigned(timeout_ms, 32, "timeout_ms")
        received = (ctypes.c_uint8 * max(len(out), 1))()
        self._call("Zorbelt_SPITransfer", _in(out), received, len(out), timeout_ms,
                   read_length=len(out))
        return bytes(received)[: len(out)]

    # --- GPIO
    def gpio_config(self) -> int:
        word = ctypes.c_uint32()
        self._call("Zorbelt_GPIOGetConfig", ctypes.byref(word))
        return word.value

    def set_gpio_config(self, word: int) -> None:
        self._call("Zorbelt_GPIOSetConfig", _unsigned(word, 32, "the configuration word"))

    def gpio_write(self, first: int, second: int) -> None:
        _unsigned(first, 8, "the first output byte")
        _unsigned(second, 8, "the second output byte")
        self._call("Zorbelt_GPIOWrite", first, second)

    def gpio_read(self) -> int:
        value = ctypes.c_uint8()
        self._call("Zorbelt_GPIORead", ctypes.byref(value))
        return value.value

    # --- Trigger and capture FIFO
    def trigger_config(self) -> bytes:
        config = TrigConfig()
        self._call("Zorbelt_TrigGetConfig", ctypes.byref(config))
        return bytes(config.bytes)

    def set_trigger_config(self, config: bytes) -> None:
        if len(config) != 56:
            raise ValueError("the trigger settings record has 56 bytes")
        record = TrigConfig.from_buffer_copy(bytes(config))
        self._call("Zorbelt_TrigSetConfig", ctypes.byref(record))

    def enable_trigger(self, on: bool = True) -> None:
        self._call("Zorbelt_EnableTrig", 1 if on else 0)

    def init_fifo(self) -> None:
        self._call("Zorbelt_InitFIFO")

    def fifo_left(self) -> int:
        left = ctypes.c_uint32()
        self._call("Zorbelt_GetFIFOLeft", ctypes.byref(left))
        return left.value

    def read_fifo(self, max_bytes: int = 4096) -> bytes:
        # The buffer is made for exactly this count: a negative one would reach C as 2**32-1.
        _unsigned(max_bytes, 32, "max_bytes")
        buffer = (ctypes.c_uint8 * max(max_bytes, 1))()
        delivered = ctypes.c_uint32()
        self._call("Zorbelt_ReadFIFO", buffer, max_bytes, ctypes.byref(delivered))
        return bytes(buffer)[: min(delivered.value, max_bytes)]

    # --- On-board buffer
    def buffer_read(self, address: int, length: int, timeout_ms: int = DEFAULT_TIMEOUT_MS) -> bytes:
        _unsigned(address, 16, "a buffer address")
        _unsigned(length, 16, "a buffer read's length")
        _unsigned(timeout_ms, 32, "timeout_ms")
        data = (ctypes.c_uint8 * max(length, 1))()
        self._call("Zorbelt_BuffRead", address, data, length, timeout_ms, read_length=length)
        return bytes(data)[:length]

    def buffer_write(self, address: int, data: bytes, timeout_ms: int = DEFAULT_TIMEOUT_MS) -> None:
        _unsigned(address, 16, "a buffer address")
        _unsigned(len(data), 16, "a buffer write's length")
        _unsigned(timeout_ms, 32, "timeout_ms")
        self._call("Zorbelt_BuffWrite", address, _in(data), len(data), timeout_ms)

    # --- Version and firmware update
    def version(self, type: VersionType) -> bytes:
        """The library's text, or the driver's or firmware's record, without its zero padding."""
        record = ctypes.create_string_buffer(50)
        type = VersionType(type)
        self._call("Zorbelt_GetVersion", int(type), record)
        if type == VersionType.LIBRARY:
            return record.value
        return record.raw.rstrip(b"\0")

    def enter_dfu(self) -> None:
        """Switches the firmware into its update mode; the adapter then leaves the bus."""
        self._call("Zorbelt_DFUMode")


def open(serial: Optional[str] = None) -> Adapter:  # noqa: A001 - the package's own open()
    """Opens the first adapter present and closed, or the one whose serial number is exactly
    `serial` (as adapters() shows it; upper case). A serial that is not text is a TypeError, an
    empty one a ValueError; one that no adapter present has raises NoSuchAdapterError."""
    if serial is None:
        index = lib.Zorbelt_OpenDevice()
        if index == INVALID_DEVICE_INDEX:
            raise failure("Zorbelt_OpenDevice")
        return Adapter(index)
    return Adapter(_open_by_serial(serial))


def _open_by_serial(serial: str) -> int:
    # Zorbelt_OpenDeviceByNumber finds its text anywhere in the device path: a part of a serial
    # or of the interface class would open some adapter. The product and serial as they stand in
    # the path find only the slot whose serial is exactly this one.
    if not isinstance(serial, str):
        raise TypeError(f"a serial number is text, not {type(serial).__name__}")
    if not serial:
        raise ValueError("an empty serial number names no adapter")
    for info in adapters():
        if info.serial != serial:
            continue
        index = lib.Zorbelt_OpenDeviceByNumber(("PID_8001#" + serial).encode("ascii"))
        if index == INVALID_DEVICE_INDEX:
            raise failure("Zorbelt_OpenDeviceByNumber")
        if index == info.index:
            return index
        lib.Zorbelt_CloseDevice(index)  # the slots changed meanwhile: not the one asked for
        break
    raise NoSuchAdapterError(serial)
