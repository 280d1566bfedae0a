"""The Python package over the real host library and the simulated bus."""
import errno
import os
import struct
import subprocess
import sys
import threading
from typing import Optional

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
        firmware = a.version(zorbelt.VersionType.FIRMWARE_2)
        assert firmware.startswith(b"Zorbelt FW") and not firmware.endswith(b"\0")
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
        a.enter_dfu()
        with pytest.raises(zorbelt.ZorbeltError) as error:
            a.gpio_read()
        assert error.value.export == "Zorbelt_GPIORead"


def test_a_serial_that_starts_another_opens_only_its_own_adapter(bus):
    for first, second in (("AB12", "AB123"), ("AB123", "AB12")):
        bus.plug(first)
        bus.plug(second)
        assert [serial for _, _, serial in mine()] == [first, second]
        for serial in (first, second):
            with zorbelt.open(serial=serial) as a:
                assert (a.index, a.serial) == (1 if serial == first else 2, serial)
        bus.unplug(first)
        bus.unplug(second)


def test_an_adapter_belongs_to_the_adapter_it_opened(bus):
    bus.plug("PY000010")
    gone = zorbelt.open(serial="PY000010")
    slot = gone.index
    bus.unplug("PY000010")
    bus.plug("PY000011")
    assert mine() == [(slot, zorbelt.SlotState.CLOSED, "PY000011")]
    calls = (lambda: gone.serial, gone.gpio_read, lambda: gone.set_gpio_config(0), gone.fifo_left)
    for call in calls:
        with pytest.raises(zorbelt.ZorbeltError, match="no longer present|was unplugged"):
            call()
    with zorbelt.open(serial="PY000011") as other:
        assert other.index == slot
        other.set_gpio_config(0x12)
        for call in calls:  # with the other adapter open in its slot, nothing reaches it
            with pytest.raises(zorbelt.ZorbeltError, match="no longer present"):
                call()
        gone.close()
        assert mine() == [(slot, zorbelt.SlotState.OPEN, "PY000011")]
        assert (other.serial, other.gpio_config()) == ("PY000011", 0x12)


@pytest.mark.parametrize(
    "call",
    [
        lambda a: a.buffer_write(0xFFFE, b"XYZW"),  # the adapter would wrap it to address 0
        lambda a: a.buffer_read(0xFFF0, 17),
        lambda a: a.buffer_read(0, 0),  # a read of nothing always fails
        lambda a: a.spi_read(b"\x9f", 0),
        lambda a: a.spi_transfer(b""),
    ],
)
def test_buffer_ranges_and_reads_of_nothing_raise_value_error(bus, call):
    bus.plug("PY000012")
    with zorbelt.open(serial="PY000012") as a:
        a.buffer_write(0, b"\x11" * 4)
        with pytest.raises(ValueError):
            call(a)
        assert a.buffer_read(0, 4) == b"\x11" * 4
        a.buffer_write(0xFFFC, b"XYZW")  # the last bytes are there to use
        assert a.buffer_read(0xFFFC, 4) == b"XYZW"


def test_an_adapter_comes_only_from_open(bus):
    bus.plug("PY000013")
    with pytest.raises(TypeError, match="zorbelt.open"):
        zorbelt.Adapter(1)
    assert mine() == [(1, zorbelt.SlotState.CLOSED, "PY000013")]


def test_every_public_name_says_what_it_does():
    undocumented = [
        f"{owner.__name__}.{name}"
        for owner in (zorbelt.Adapter, zorbelt.HotPlugWatch)
        for name, member in vars(owner).items()
        if not name.startswith("_") and (callable(member) or isinstance(member, property))
        and not (member.__doc__ or "").strip()
    ]
    undocumented += [
        name for name in zorbelt.__all__
        if callable(getattr(zorbelt, name)) and not (getattr(zorbelt, name).__doc__ or "").strip()
    ]
    assert undocumented == []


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


def test_serial_selects_exactly_one_adapter(bus):
    bus.plug("PY000007")
    for text in ("PY00000", "PY0000", "11D2", "USB", "py000007"):
        with pytest.raises(zorbelt.ZorbeltError):
            zorbelt.open(serial=text)
    with pytest.raises(ValueError):
        zorbelt.open(serial="")
    assert mine() == [(1, zorbelt.SlotState.CLOSED, "PY000007")]
    with zorbelt.open(serial="PY000007") as a:
        assert (a.index, a.serial) == (1, "PY000007")


@pytest.mark.parametrize(
    "call",
    [
        lambda a: a.read_fifo(-1),
        lambda a: a.read_fifo(2**32),
        lambda a: a.gpio_write(256, 0),
        lambda a: a.gpio_write(0, -1),
        lambda a: a.set_gpio_config(2**32),
        lambda a: a.set_gpio_config(-1),
        lambda a: a.buffer_read(0x10000, 1),
        lambda a: a.buffer_write(-1, b"x"),
        lambda a: a.spi_read(b"\x9f", -1),
        lambda a: a.spi_read(b"\x9f", 3, timeout_ms=-1),
    ],
)
def test_arguments_out_of_range_raise_value_error_and_change_nothing(bus, call):
    bus.plug("PY000008")
    with zorbelt.open(serial="PY000008") as a:
        a.set_gpio_config(0x12)
        a.gpio_write(0x05, 0xA5)
        inputs = a.gpio_read()
        with pytest.raises(ValueError):
            call(a)
        assert a.gpio_config() == 0x12
        assert a.gpio_read() == inputs  # the outputs as they were


def test_errors_carry_the_cause_from_the_code(bus):
    bus.plug("PY000009")
    with zorbelt.open(serial="PY000009") as a:
        with pytest.raises(zorbelt.ZorbeltError) as error:
            zorbelt.open(serial="PY000009")
        assert error.value.cause == "the adapter is already open (in this or another program)"
        bus.unplug("PY000009")
        with pytest.raises(zorbelt.ZorbeltError) as error:
            a.gpio_read()
        assert error.value.export == "Zorbelt_GPIORead"
        assert error.value.cause == "the adapter was unplugged"
        assert error.value.code == 1167
        said = "Zorbelt_GPIORead failed: the adapter was unplugged (see "
        assert str(error.value).startswith(said)
        assert os.path.isfile(error.value.log)
        # An OSError, as other failures of a device are.
        assert isinstance(error.value, OSError)
        assert (error.value.errno, error.value.strerror) == (errno.ENODEV, "the adapter was unplugged")


def test_a_missing_library_is_an_import_error_naming_the_variable(tmp_path):
    env = dict(os.environ, ZORBELT_LIBRARY=str(tmp_path / "missing.so"))
    package = os.path.join(os.path.dirname(__file__), "..")
    r = subprocess.run(
        [sys.executable, "-c", "import zorbelt"],
        cwd=package, env=env, capture_output=True, text=True, check=False,
    )
    assert r.returncode != 0
    assert "ImportError: zorbelt: cannot load the Zorbelt library" in r.stderr
    assert "ZORBELT_LIBRARY" in r.stderr


def test_the_readme_shows_what_the_package_prints(bus):
    readme = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
    with open(readme, encoding="utf-8") as f:
        said = {
            line.split("#", 1)[0].strip(): line.split("#", 1)[1].strip()
            for line in f
            if line.startswith(("print(zorbelt.adapters())", "    print(a.spi_read("))
        }
    listed = repr([zorbelt.AdapterInfo(0, zorbelt.SlotState.CLOSED, "ZB000001")])
    assert said["print(zorbelt.adapters())"] == listed
    bus.plug("ZB000001")
    with zorbelt.open(serial="ZB000001") as a:
        assert said['print(a.spi_read(b"\\x9f", 3).hex(" "))'] == a.spi_read(b"\x9f", 3).hex(" ")


WRITE, READ = 1, 2  # which requests a fault waits for
NOW, AFTER, UNTIL_CANCEL = 0, 1, 2  # when the request completes


def push_fault(serial: str, match: int, timing: int, delay_ms: int = 0, error: int = 0,
               cut_to: Optional[int] = None) -> None:
    """Scripts how the simulated adapter's next matching request ends, through the simulator
    library this process already has loaded under the host library; `cut_to`: it moves at most
    that many bytes."""
    import ctypes

    sim_library = ctypes.CDLL("libzorbelt_sim.so")
    push = sim_library["_ZN7zorbelt3sim14bus_push_faultEPKcRKNS0_5FaultE"]
    push.restype = ctypes.c_bool
    flags = 0 if cut_to is None else 1  # kFaultLimitCount
    # match, timing, flags, reply class, delay, error, max count
    fault = struct.pack("<BBBBIII", match, timing, flags, 0, delay_ms, error, cut_to or 0)
    assert push(serial.encode("ascii"), ctypes.create_string_buffer(fault, len(fault)))


def push_reply_too_late(serial: str) -> None:
    """The read of the next reply pends until the library gives up on it: the reply stays on the
    pipe, as one that comes after the time-out does. A reply due a fixed time later would come in
    time whenever the calling thread is held up that long before it starts to wait."""
    push_fault(serial, READ, UNTIL_CANCEL)


def test_a_failure_leaves_the_adapter_out_of_step_until_reset(bus):
    bus.plug("PY000006")
    with zorbelt.open(serial="PY000006") as a:
        a.set_gpio_config(0xFF)
        a.gpio_write(0xA5, 0)
        push_reply_too_late("PY000006")
        with pytest.raises(zorbelt.ZorbeltError) as error:
            a.gpio_read()
        assert not isinstance(error.value, zorbelt.OutOfStepError)
        assert (error.value.code, error.value.cause) == (1460, "timed out")
        assert error.value.errno == errno.ETIMEDOUT
        with pytest.raises(zorbelt.OutOfStepError) as error:
            a.gpio_config()  # the late reply is still on the pipe: nothing is sent
        assert error.value.export == "Zorbelt_GPIOGetConfig"
        assert error.value.code == 0x20000001
        assert error.value.cause == "out of step: reset it (Adapter.reset())"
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


def test_a_request_refused_at_once_is_never_called_out_of_step(bus):
    bus.plug("PY00000A")
    with zorbelt.open(serial="PY00000A") as a:
        for _ in range(2):  # the driver refuses the write: nothing was sent
            push_fault("PY00000A", WRITE, NOW, error=31)
            with pytest.raises(zorbelt.ZorbeltError) as error:
                a.gpio_write(1, 2)
            assert not isinstance(error.value, zorbelt.OutOfStepError), str(error.value)
            assert (error.value.code, error.value.cause) == (31, "the system reported error 31")
        a.gpio_write(1, 2)
        for _ in range(2):  # a read of nothing, which the library always fails, is refused first
            with pytest.raises(ValueError):
                a.spi_transfer(b"")
        assert a.spi_transfer(b"\x9f\x00\x00\x00") == b"\xff\xef\x40\x18"


def test_an_adapter_unplugged_mid_read_is_gone_for_every_later_call(bus):
    bus.plug("PY00000B")
    with zorbelt.open(serial="PY00000B") as a:
        push_fault("PY00000B", READ, AFTER, delay_ms=5000)  # the data phase of the read below
        unplug = threading.Timer(0.05, bus.unplug, ("PY00000B",))
        unplug.start()
        with pytest.raises(zorbelt.ZorbeltError) as error:
            a.spi_read(b"\x03\x00\x00\x00", 1 << 20, timeout_ms=10000)
        unplug.join()
        assert error.value.cause == "the adapter was unplugged"
        for call in (a.gpio_read, a.reset):
            with pytest.raises(zorbelt.ZorbeltError) as error:
                call()
            assert not isinstance(error.value, zorbelt.OutOfStepError), str(error.value)
            assert (error.value.code, error.value.cause) == (1167, "the adapter was unplugged")


def test_a_read_cut_short_says_how_many_bytes_arrived(bus):
    # A count of none is a count too; an earlier read's line is never this one's, nor is it the
    # count while the trace is off or when the request was cut rather than the data.
    bus.plug("PY00000D")
    with zorbelt.open(serial="PY00000D") as a:
        read = b"\x03\x00\x00\x00"
        cases = [  # what, fault's match, bytes it lets through, trace, the read, what arrived
            ("buffer read", READ, 100, True, lambda: a.buffer_read(0, 4096), 100),
            ("spi read of none", READ, 0, True, lambda: a.spi_read(read, 4096), 0),
            ("spi transfer", READ, 100, True, lambda: a.spi_transfer(bytes(4096)), 100),
            ("request cut short", WRITE, 1, True, lambda: a.spi_read(read, 4096), None),
            ("trace off", READ, 100, False, lambda: a.buffer_read(0, 4096), None),
        ]
        for what, match, cut_to, trace, call, arrived in cases:
            zorbelt.set_trace(trace)
            push_fault("PY00000D", match, NOW, cut_to=cut_to)
            with pytest.raises(zorbelt.ShortDataError) as error:
                call()
            zorbelt.set_trace(True)
            assert (error.value.code, error.value.asked, error.value.arrived) == (
                0x20000003, 4096, arrived), what
            count = "" if arrived is None else f": {arrived} of 4096 bytes arrived"
            assert str(error.value) == (f"{error.value.export} failed: fewer bytes moved than "
                                        f"asked{count} (see {error.value.log})"), what
            a.reset()


def test_a_second_process_counts_a_short_read_from_its_own_log(bus, tmp_path):
    # The first process writes Zorbelt.log in the directory; the second writes a log of its own.
    bus.plug("PY00000E")
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.path.join(here, ".."))
    first = subprocess.Popen(
        [sys.executable, "-c", "import sys, zorbelt; print('ready', flush=True); sys.stdin.read()"],
        cwd=tmp_path, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert first.stdout.readline() == b"ready\n"
        second = subprocess.run([sys.executable, "-c", f"""
import sys, zorbelt
sys.path.insert(0, {here!r})
from test_zorbelt import NOW, READ, push_fault
with zorbelt.open(serial="PY00000E") as a:
    push_fault("PY00000E", READ, NOW, cut_to=100)
    try:
        a.buffer_read(0, 4096)
    except zorbelt.ShortDataError as error:
        print(error.arrived, error.log)
"""], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60)
    finally:
        first.stdin.close()
        first.wait(timeout=60)
    assert second.stdout.split()[0] == "100", second.stdout + second.stderr
    assert os.path.basename(second.stdout.split()[1]).startswith("Zorbelt-"), second.stdout


def test_an_unknown_serial_is_its_own_error_and_a_serial_is_text(bus):
    bus.plug("PY00000C")
    with zorbelt.open(serial="PY00000C") as a:
        push_fault("PY00000C", WRITE, NOW, error=31)
        with pytest.raises(zorbelt.ZorbeltError):
            a.gpio_write(1, 2)  # an earlier failure in this process
    with pytest.raises(zorbelt.NoSuchAdapterError) as error:
        zorbelt.open(serial="NOSUCH")
    assert str(error.value) == "no adapter with serial number NOSUCH is present"
    assert error.value.serial == "NOSUCH"
    for not_text in (12345678, b"PY00000C", ["PY00000C"]):
        with pytest.raises(TypeError):
            zorbelt.open(serial=not_text)
