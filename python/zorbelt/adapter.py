"""An opened adapter: every per-device export as a method taking and returning bytes."""
from __future__ import annotations

import ctypes
import enum
import threading
from typing import Optional

from ._native import SPIConfig, TrigConfig, last_error, lib
from .errors import ERROR_DEVICE_NOT_CONNECTED, NoSuchAdapterError, ZorbeltError, failure, failure_of
from .table import INVALID_DEVICE_INDEX, SlotState, adapters, serial_of

MAX_COMMAND_BYTES = 56
DEFAULT_TIMEOUT_MS = 1000
BUFFER_BYTES = 0x10000  # the adapter's buffer, addresses 0 to 0xFFFF
_GONE = "the adapter is no longer present (unplugged, or its slot holds another adapter now)"

# Which Adapter of this process holds each slot (a token of its own): an Adapter whose slot has
# another's token has lost its adapter, and its calls would reach the other one.
_owners: "dict[int, object]" = {}
_owners_lock = threading.Lock()
# Only open() makes an Adapter: an index alone names a slot, not an adapter opened there.
_OPENING = object()


class VersionType(enum.IntEnum):
    """Which version Adapter.version() reads: the library's build text, the driver's record, or
    one of the firmware's two records."""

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


def _gone(export: str, code: int = 0) -> ZorbeltError:
    """The failure of a call whose adapter is gone: the library's own cause when it says the
    adapter was unplugged, else that it is no longer present."""
    if code == ERROR_DEVICE_NOT_CONNECTED:
        return ZorbeltError(export, code)
    return ZorbeltError(export, ERROR_DEVICE_NOT_CONNECTED, _GONE)


def _command(command: bytes):
    if len(command) > MAX_COMMAND_BYTES:
        raise ValueError(f"an SPI request holds at most {MAX_COMMAND_BYTES} command bytes")
    return _in(command), len(command)


def _buffer_range(address: int, length: int) -> None:
    """The adapter wraps a block that runs past the end of its buffer to address 0."""
    _unsigned(address, 16, "a buffer address")
    if address + length > BUFFER_BYTES:
        raise ValueError(
            f"0x{address:04X} + {length} bytes runs past the end of the 64 KiB buffer "
            "(0xFFFF is its last byte)"
        )


class Adapter:
    """An opened adapter, made by zorbelt.open(); close() or leave the `with` block to close it.

    One lock per adapter serialises its calls, so threads may share an Adapter. The object
    belongs to the adapter it opened: once that adapter is gone (unplugged, even if another one
    took its slot since), every call and `serial` raise ZorbeltError saying it is no longer
    present."""

    def __init__(self, index: int, *, _opening: object = None) -> None:
        if _opening is not _OPENING:
            raise TypeError("an Adapter comes from zorbelt.open(), which opens the adapter")
        self._index = index
        self._lock = threading.RLock()
        self._serial = serial_of(index)[1]
        self._token = object()
        with _owners_lock:
            _owners[index] = self._token

    # --- lifetime
    def close(self) -> None:
        """Closes the adapter; the object can make no more calls. A slot that another Adapter of
        this process opened since this one's adapter went is that one's to close."""
        with self._lock:
            if self._index == INVALID_DEVICE_INDEX:
                return
            with _owners_lock:
                ours = _owners.get(self._index) is self._token
                if ours:
                    del _owners[self._index]
            if ours:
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
        """The adapter's slot in the device table, 0 to 9 (255 once closed)."""
        return self._index

    @property
    def serial(self) -> str:
        """The serial number of the adapter this object opened."""
        with self._lock:
            if not self._present():
                raise _gone("Zorbelt_GetSerialNo")
            return self._serial

    def _ours(self) -> bool:
        with _owners_lock:
            return self._index != INVALID_DEVICE_INDEX and _owners.get(self._index) is self._token

    def _present(self) -> bool:
        """The adapter this object opened is still there, open, in its slot."""
        if not self._ours():
            return False
        state, serial = serial_of(self._index)
        return state == SlotState.OPEN and serial == self._serial

    def _call(self, export: str, *args, read_length: Optional[int] = None) -> None:
        # Every argument was checked before: nothing reaches the adapter half-understood. A
        # failure raises what the code the call left says (OutOfStepError when the library
        # refused it so, ShortDataError for a read of `read_length` bytes cut short).
        with self._lock:
            if not self._ours():
                raise _gone(export)
            if getattr(lib, export)(self._index, *args) != 1:
                code = last_error()  # before _present() makes calls of its own
                if not self._present():
                    raise _gone(export, code)
                raise failure_of(export, code, read_length)

    def reset(self) -> None:
        """Brings the adapter back in step after a failed exchange: the driver empties the pipe."""
        self._call("Zorbelt_ResetDevice")

    # --- SPI
    def spi_config(self) -> bytes:
        """The 12-byte SPI settings record in force."""
        config = SPIConfig()
        self._call("Zorbelt_SPIGetConfig", ctypes.byref(config))
        return bytes(config.bytes)

    def set_spi_config(self, config: bytes) -> None:
        """Sends a new 12-byte SPI settings record."""
        if len(config) != 12:
            raise ValueError("the SPI settings record has 12 bytes")
        record = SPIConfig.from_buffer_copy(bytes(config))
        self._call("Zorbelt_SPISetConfig", ctypes.byref(record))

    def spi_read(self, command: bytes, length: int, timeout_ms: int = DEFAULT_TIMEOUT_MS) -> bytes:
        """Sends `command` (at most 56 bytes), then reads `length` bytes (1 or more)."""
        cmd, n = _command(command)
        _unsigned(length, 32, "an SPI read's length")
        if length == 0:
            raise ValueError("an SPI read of 0 bytes always fails")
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
        """Full duplex: sends `out` (1 to 65535 bytes) and returns as many bytes received."""
        if len(out) == 0:
            raise ValueError("an SPI exchange of 0 bytes always fails")
        if len(out) > 0xFFFF:
            raise ValueError("an SPI exchange moves at most 65535 bytes")
        _unsigned(timeout_ms, 32, "timeout_ms")
        received = (ctypes.c_uint8 * max(len(out), 1))()
        self._call("Zorbelt_SPITransfer", _in(out), received, len(out), timeout_ms,
                   read_length=len(out))
        return bytes(received)[: len(out)]

    # --- GPIO
    def gpio_config(self) -> int:
        """The 32-bit GPIO configuration word in force."""
        word = ctypes.c_uint32()
        self._call("Zorbelt_GPIOGetConfig", ctypes.byref(word))
        return word.value

    def set_gpio_config(self, word: int) -> None:
        """Sends the 32-bit GPIO configuration word."""
        self._call("Zorbelt_GPIOSetConfig", _unsigned(word, 32, "the configuration word"))

    def gpio_write(self, first: int, second: int) -> None:
        """Sets the two output bytes."""
        _unsigned(first, 8, "the first output byte")
        _unsigned(second, 8, "the second output byte")
        self._call("Zorbelt_GPIOWrite", first, second)

    def gpio_read(self) -> int:
        """The input byte."""
        value = ctypes.c_uint8()
        self._call("Zorbelt_GPIORead", ctypes.byref(value))
        return value.value

    # --- Trigger and capture FIFO
    def trigger_config(self) -> bytes:
        """The 56-byte trigger settings record; set_trigger_config() takes it back as it is."""
        config = TrigConfig()
        self._call("Zorbelt_TrigGetConfig", ctypes.byref(config))
        return bytes(config.bytes)

    def set_trigger_config(self, config: bytes) -> None:
        """Sends a 56-byte trigger settings record."""
        if len(config) != 56:
            raise ValueError("the trigger settings record has 56 bytes")
        record = TrigConfig.from_buffer_copy(bytes(config))
        self._call("Zorbelt_TrigSetConfig", ctypes.byref(record))

    def enable_trigger(self, on: bool = True) -> None:
        """Switches the trigger on (or off with on=False)."""
        self._call("Zorbelt_EnableTrig", 1 if on else 0)

    def init_fifo(self) -> None:
        """Asks the driver to empty its capture FIFO."""
        self._call("Zorbelt_InitFIFO")

    def fifo_left(self) -> int:
        """The number of capture bytes waiting in the driver's FIFO."""
        left = ctypes.c_uint32()
        self._call("Zorbelt_GetFIFOLeft", ctypes.byref(left))
        return left.value

    def read_fifo(self, max_bytes: int = 4096) -> bytes:
        """Takes at most `max_bytes` of captures out of the FIFO; returns what arrived."""
        # The buffer is made for exactly this count: a negative one would reach C as 2**32-1.
        _unsigned(max_bytes, 32, "max_bytes")
        buffer = (ctypes.c_uint8 * max(max_bytes, 1))()
        delivered = ctypes.c_uint32()
        self._call("Zorbelt_ReadFIFO", buffer, max_bytes, ctypes.byref(delivered))
        return bytes(buffer)[: min(delivered.value, max_bytes)]

    # --- On-board buffer
    def buffer_read(self, address: int, length: int, timeout_ms: int = DEFAULT_TIMEOUT_MS) -> bytes:
        """Reads `length` bytes (1 or more) of the adapter's buffer at `address`; the block must
        end by address 0xFFFF."""
        _unsigned(length, 16, "a buffer read's length")
        if length == 0:
            raise ValueError("a buffer read of 0 bytes always fails")
        _buffer_range(address, length)
        _unsigned(timeout_ms, 32, "timeout_ms")
        data = (ctypes.c_uint8 * max(length, 1))()
        self._call("Zorbelt_BuffRead", address, data, length, timeout_ms, read_length=length)
        return bytes(data)[:length]

    def buffer_write(self, address: int, data: bytes, timeout_ms: int = DEFAULT_TIMEOUT_MS) -> None:
        """Writes `data` to the adapter's buffer at `address`; the block must end by address
        0xFFFF."""
        _unsigned(len(data), 16, "a buffer write's length")
        _buffer_range(address, len(data))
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
    else:
        index = _open_by_serial(serial)
    return Adapter(index, _opening=_OPENING)


def _open_by_serial(serial: str) -> int:
    # Zorbelt_OpenDeviceByNumber finds its text anywhere in the device path: a part of a serial
    # or of the interface class would open some adapter. The product and serial as they stand in
    # the path, with the '#' after the serial (AB12 is not the start of AB123), find only the slot
    # whose serial is exactly this one.
    if not isinstance(serial, str):
        raise TypeError(f"a serial number is text, not {type(serial).__name__}")
    if not serial:
        raise ValueError("an empty serial number names no adapter")
    for info in adapters():
        if info.serial != serial:
            continue
        index = lib.Zorbelt_OpenDeviceByNumber(("PID_8001#" + serial + "#").encode("ascii"))
        if index == INVALID_DEVICE_INDEX:
            raise failure("Zorbelt_OpenDeviceByNumber")
        if index == info.index:
            return index
        lib.Zorbelt_CloseDevice(index)  # the slots changed meanwhile: not the one asked for
        break
    raise NoSuchAdapterError(serial)
