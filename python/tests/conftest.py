"""Fixtures: simulated adapters plugged with the zorbelt-sim command, in the namespace that the
test run was given (ZORBELT_HOST_NAMESPACE), and unplugged again after each test."""
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

SIM = os.environ.get("ZORBELT_SIM", "zorbelt-sim")
WARM_UP = "WARM0001"


@pytest.fixture(scope="session", autouse=True)
def library_ready():
    """The test run plugs WARM0001 before Python starts: the library's first call finds it, as a
    user's first call finds an adapter plugged in before. It keeps slot 0."""
    import zorbelt

    assert [a.serial for a in zorbelt.adapters()] == [WARM_UP]


def sim(*args: str) -> None:
    subprocess.run([SIM, *args], check=True)


@pytest.fixture
def bus():
    """bus.plug(serial) plugs a simulated adapter; everything plugged is unplugged afterwards."""

    class Bus:
        def __init__(self):
            self.plugged = []

        def plug(self, serial: str) -> None:
            sim("plug", serial)
            self.plugged.append(serial)

        def unplug(self, serial: str) -> None:
            sim("unplug", serial)
            self.plugged.remove(serial)

    b = Bus()
    yield b
    for serial in list(b.plugged):
        sim("unplug", serial)
