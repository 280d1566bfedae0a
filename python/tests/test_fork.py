"""Children that multiprocessing forks (its default on Linux) are processes of their own to the
library: they open, use and leave adapters as any other program does, and the parent opens them
once they are gone."""
import multiprocessing
import queue
import sys
import threading

import pytest

import zorbelt
from zorbelt import notify
from zorbelt._native import last_error

JEDEC_ID = b"\xef\x40\x18"

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="no fork on Windows")


_kept = []  # what a child opens stays open until the child's end


def _open_use_and_leave(serial, results):
    # Leaves without closing: multiprocessing ends a forked child with os._exit.
    try:
        _kept.append(zorbelt.open(serial=serial))
        results.put(("opened", _kept[-1].spi_read(b"\x9f", 3)))
    except zorbelt.ZorbeltError as e:
        results.put(("failed", str(e)))


def _set_and_clear_a_callback(results):
    notify.on_hotplug(lambda index, arrived: None)
    code = last_error()
    notify.on_hotplug(None)
    results.put(("set", code))


def _run_child(serial, target=_open_use_and_leave):
    fork = multiprocessing.get_context("fork")
    results = fork.Queue()
    args = (serial, results) if serial is not None else (results,)
    child = fork.Process(target=target, args=args)
    child.start()
    try:
        outcome = results.get(timeout=60)
    except queue.Empty:
        outcome = ("no answer", None)
    child.join(timeout=10)
    if child.exitcode is None:
        child.kill()
        child.join()
    assert child.exitcode == 0, outcome
    return outcome


def test_forked_children_open_use_and_leave_adapters_the_parent_opens_after(bus):
    bus.plug("FORK0001")
    bus.plug("FORK0002")
    bus.plug("FORK0003")
    # The parent is known to the library (it opened and closed) before it forks.
    with zorbelt.open(serial="FORK0001") as a:
        assert a.spi_read(b"\x9f", 3) == JEDEC_ID
    assert _run_child("FORK0002") == ("opened", JEDEC_ID)
    assert _run_child("FORK0003") == ("opened", JEDEC_ID)
    # Both children ended holding their adapters: the holds ended with them.
    for serial in ("FORK0002", "FORK0003"):
        with zorbelt.open(serial=serial) as a:
            assert a.spi_read(b"\x9f", 3) == JEDEC_ID


def test_a_forked_child_can_neither_use_nor_take_the_parents_open_adapter(bus):
    bus.plug("FORK0004")
    with zorbelt.open(serial="FORK0004") as mine:
        kind, text = _run_child("FORK0004")
        assert kind == "failed" and "already open" in text
        # The child's end left the parent's adapter open and working.
        assert mine.spi_read(b"\x9f", 3) == JEDEC_ID


def test_a_forked_child_is_told_that_no_event_reaches_it_even_when_forked_inside_a_callback(bus):
    # The child has no monitor of its own: setting a callback says so (1062), and does not wait
    # for the call of the parent's callback that was running on a thread the child does not have.
    entered, release = threading.Event(), threading.Event()

    def held(index, arrived):
        entered.set()
        release.wait(30)

    notify.on_hotplug(held)
    try:
        plug = threading.Thread(target=bus.plug, args=("FORK0005",))
        plug.start()
        assert entered.wait(30)
        outcome = _run_child(None, _set_and_clear_a_callback)
    finally:
        release.set()
        plug.join()
        notify.on_hotplug(None)
    assert outcome == ("set", 1062)
