"""Zorbelt: drive the Zorbelt USB adapter (SPI, GPIO, trigger and FIFO, buffer) from Python.

    import zorbelt
    for info in zorbelt.adapters():
        print(info.index, info.state.name, info.serial)
    with zorbelt.open() as adapter:
        print(adapter.spi_read(b"\\x9f", 3).hex())

The library is Zorbelt.dll on Windows and libzorbelt.so elsewhere; ZORBELT_LIBRARY overrides the
path. Failures raise ZorbeltError (an OSError) naming the export, with the library's last-error
code and its cause; Zorbelt.log tells more. A call the library refuses because an earlier failure
left the adapter out of step raises OutOfStepError: Adapter.reset() brings it back in step. A
read cut short raises ShortDataError, which says how many bytes arrived. A serial number no
adapter present has raises NoSuchAdapterError.
"""
from .adapter import Adapter, VersionType, open
from .errors import NoSuchAdapterError, OutOfStepError, ShortDataError, ZorbeltError
from .notify import HotPlugWatch, on_hotplug, set_trace
from .table import AdapterInfo, SlotState, adapters, library_version

__all__ = [
    "Adapter",
    "AdapterInfo",
    "HotPlugWatch",
    "NoSuchAdapterError",
    "OutOfStepError",
    "ShortDataError",
    "SlotState",
    "VersionType",
    "ZorbeltError",
    "adapters",
    "library_version",
    "on_hotplug",
    "open",
    "set_trace",
]
__version__ = "0.2.0"
