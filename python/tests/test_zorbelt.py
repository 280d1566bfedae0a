"""The Python package over the real host library and the simulated bus."""
import struct
import threading

import pytest

import zorbelt

from conftest import WARM_UP


def mine():
    return [(a.index, a.state, a.serial) for a in zorbelt.adapters() if a.serial != WARM_UP]


def test_adapters_lists_each_slot_in_use(bus):
    assert mine() == []
    bus.plug("PY000001")
    bus.plug("PY000002")
    assert mine() == [
        (1, zorbelt.SlotState.CLOSED, "PY000001"),
        (2, zorbelt.SlotState.CLOSED, "PY000002"),
    ]


def test_open_closes_at_the_end_of_the_with_block(bus):
    bus.plug("PY000003")
    with zorbelt.open(serial="PY000003") as adapter:
        assert adapter.serial == "PY000003"
        assert mine() == [(1, zorbelt.SlotState.OPEN, "PY000003")]
    assert mine() == [(1, zorbelt.SlotState.CLOSED, "PY000003")]


def test_calls_take_and_return_bytes(bus):
    bus.plug("PY000004")
    with zorbelt.open(serial="PY000004") as a:
        assert a.spi_read(b"\x9f", 3) == b"\xef\x40\x18"
        assert a.spi_transfer(b"\x9f\x00\x00\x00") == b"\xff\xef\x40\x18"
        a.set_spi_config(bytes(range(1, 13)))
        assert a.spi_config() == bytes(range(1, 13))
        a.buffer_write(0x3C5, b"python")
        assert a.buffer_read(0x3C5, 6) == b"python"
        a.set_gpio_config(0x0F)
        assert a.gpio_config() == 0x0F
        a.gpio_write(0x05, 0xA5)
        assert a.gpio_read() == 0xF5
        a.set_trigger_config(bytes(range(56)))
        assert a.trigger_config() == bytes(range(56))
        a.init_fifo()
        a.enable_trigger(True)
        a.gpio_write(0x0A, 0)  # an input edge while the trigger is on: one capture
        assert a.fifo_left() == 16
        assert len(a.read_fifo(64)) == 16
        assert a.fifo_left() == 0
        a.enable_trigger(False)
        assert a.version(zorbelt.VersionType.LIBRARY).startswith(b"Zorbelt_DLL_V02;")
        assert len(a.version(zorbelt.VersionType.FIRMWARE_2)) == 50
    assert zorbelt.library_version().startswith("Zorbelt_DLL_V02;")


def test_failures_raise_zorbelt_error_naming_the_export(bus):
    with zorbelt.open(serial=WARM_UP):  # now no adapter is present and closed
        with pytest.raises(zorbelt.ZorbeltError) as error:
            zorbelt.open()
        assert error.value.export == "Zorbelt_OpenDevice"
    with pytest.raises(zorbelt.ZorbeltError) as error:
        zorbelt.open(serial="NOSUCH")
    assert error.value.export == "Zorbelt_OpenDeviceByNumber"

    bus.plug("PY000005")
    with zorbelt.open(serial="PY000005") as a:
        with pytest.raises(ValueError):
            a.spi_read(bytes(57), 1)  # the C call would cut it to 56
        with pytest.raises(zorbelt.ZorbeltError) as error:
            a.buffer_read(0, 0)  # a read of nothing fails in the library
        assert error.value.export == "Zorbelt_BuffRead"
        a.enter_dfu()
        with pytest.raises(zorbelt.ZorbeltError) as error:
            a.gpio_read()
        assert error.value.export == "Zorbelt_GPIORead"


def test_hotplug_callback_sees_arrival_and_removal(bus):
    events = []
    done = threading.Event()

    def on_event(index, arrived):
        events.append((index, arrived))
        if len(events) == 2:
            done.set()

    with zorbelt.HotPlugWatch(on_event):
        bus.plug("PY000006")  # returns once this process has handled the arrival
        bus.unplug("PY000006")
        assert done.wait(30)
    assert events == [(1, True), (1, False)]


def push_late_reply(serial: str, delay_ms: int) -> None:
    """Scripts the simulated adapter's next read to end delay_ms late, through the simulator
    library this process already has loaded under the host library."""
    import ctypes

    sim_library = ctypes.CDLL("libzorbelt_sim.so")
    push = sim_library["_ZN7zorbelt3sim14bus_push_faultEPKcRKNS0_5FaultE"]
    push.restype = ctypes.c_bool
    # match Read, timing After, flags, reply class, delay, error, max count
    fault = struct.pack("<BBBBIII", 2, 1, 0, 0, delay_ms, 0, 0)
    assert push(serial.encode("ascii"), ctypes.create_string_buffer(fault, len(fault)))


def test_a_failure_leaves_the_adapter_out_of_step_until_reset(bus):
    bus.plug("PY000006")
    with zorbelt.open(serial="PY000006") as a:
        a.set_gpio_config(0xFF)
        a.gpio_write(0xA5, 0)
        push_late_reply("PY000006", 250)
        with pytest.raises(zorbelt.ZorbeltError) as error:
            a.gpio_read()
        assert not isinstance(error.value, zorbelt.OutOfStepError)
        with pytest.raises(zorbelt.OutOfStepError) as error:
            a.gpio_config()  # the late reply is still on the pipe: nothing is sent
        assert error.value.export == "Zorbelt_GPIOGetConfig"
        assert "reset()" in str(error.value)
        assert a.fifo_left() == 0  # the driver's requests go on
        a.reset()
        assert a.gpio_config() == 0xFF
        assert a.gpio_read() == 0xA5


def test_an_adapter_that_went_is_not_called_out_of_step(bus):
    bus.plug("PY000007")
    with zorbelt.open(serial="PY000007") as a:
        bus.unplug("PY000007")
        for _ in range(2):  # a reset would not bring it back: both failures are ordinary ones
            with pytest.raises(zorbelt.ZorbeltError) as error:
                a.gpio_read()
            assert not isinstance(error.value, zorbelt.OutOfStepError), str(error.value)
