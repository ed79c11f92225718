"""Fixtures: a fresh library directory for the test process, and zrn-sim devices on loopback.

Devices are always opened by explicit loopback IP address and port, never by ANY, a serial
number or a name: those search the network by broadcast.

Environment (set by the ctest runner; defaults suit a build in <repo>/build):
  ZRN_SOURCE_DIR      the repository (default: two levels above this file)
  ZRN_SIM             the zrn-sim executable (default: <repo>/build/sim/zrn-sim)
  ZRN_SHARED_LIBRARY  the library or build tree (default: <repo>/build when it exists)
"""

import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterator, List, Optional

import pytest

SOURCE_DIR = Path(os.environ.get("ZRN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
SIM = Path(os.environ.get("ZRN_SIM", SOURCE_DIR / "build" / "sim" / "zrn-sim"))
if "ZRN_SHARED_LIBRARY" not in os.environ and (SOURCE_DIR / "build" / "src").is_dir():
    os.environ["ZRN_SHARED_LIBRARY"] = str(SOURCE_DIR / "build")

# The library reads ZRN_LIBRARY_DIR once, at its first call: set it before any test runs, so
# that no test reads or writes the installed library directory.
LIBRARY_DIR = Path(tempfile.mkdtemp(prefix="zrn-pytest-"))
shutil.copy(SOURCE_DIR / "data" / "zrn_constants.json", LIBRARY_DIR)
os.environ["ZRN_LIBRARY_DIR"] = str(LIBRARY_DIR) + "/"

import zrn  # noqa: E402  (after the environment above)

START_TIMEOUT_S = 10.0
COMMAND_TIMEOUT_S = 5.0


@dataclass
class SimDevice:
    index: int
    model: str
    serial: int
    link: str
    address: str
    tcp_port: int
    stream_port: int = -1  # -1: the device has no stream port

    @property
    def identifier(self) -> str:
        """Explicit IP address and port: opening it sends no broadcast."""
        return f"{self.address}:{self.tcp_port}"


_DEVICE = re.compile(
    r"zrn-sim: device (\d+) (\w+) serial (\d+) link (\w+) tcp ([\d.]+):(\d+)"
)
_STREAM = re.compile(r" stream [\d.]+:(\d+)")
_CONTROL = re.compile(r"zrn-sim: control ([\d.]+):(\d+)")


class Simulator:
    """One zrn-sim process on loopback, with its devices and control channel."""

    def __init__(self, args: List[str]) -> None:
        if not any(a.startswith(("--port", "--device", "--config")) for a in args):
            args = args + ["--port", "0"]
        if not any(a.startswith("--control") for a in args):
            args = args + ["--control", "0"]
        self.devices: List[SimDevice] = []
        self.control_port = -1
        self.process = subprocess.Popen(
            [str(SIM), *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            stdin=subprocess.DEVNULL,
        )
        try:
            self._read_ready()
        except Exception:
            self.stop()
            raise

    def _read_ready(self) -> None:
        assert self.process.stdout is not None
        deadline = time.monotonic() + START_TIMEOUT_S
        pending = b""
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("zrn-sim did not become ready in time")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                error = self.process.stderr.read().decode() if self.process.stderr else ""
                raise RuntimeError(f"zrn-sim exited before it was ready: {error}")
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for raw in lines:
                line = raw.decode()
                if line == "zrn-sim: ready":
                    return
                if m := _DEVICE.match(line):
                    device = SimDevice(int(m[1]), m[2], int(m[3]), m[4], m[5], int(m[6]))
                    if s := _STREAM.search(line):
                        device.stream_port = int(s[1])
                    self.devices.append(device)
                elif m := _CONTROL.match(line):
                    self.control_port = int(m[2])

    @property
    def first(self) -> SimDevice:
        return self.devices[0]

    def command(self, line: str) -> str:
        """One control command; its one-line answer ("ok ..." or "error ...")."""
        with socket.create_connection(
            ("127.0.0.1", self.control_port), timeout=COMMAND_TIMEOUT_S
        ) as control:
            control.sendall(line.encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = control.recv(4096)
                if not chunk:
                    break
                answer += chunk
        return answer.decode().strip()

    def requests(self) -> int:
        """How many requests the devices have answered so far."""
        return int(self.command("stats").split()[2])

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()


@pytest.fixture(scope="session", autouse=True)
def library_settings() -> Iterator[None]:
    """Short time-outs, so that a failure comes quickly; one connect attempt per open."""
    for key, value in {
        "ZRN_SEND_RECEIVE_TIMEOUT_MS": 1000,
        "ZRN_ETHERNET_OPEN_TIMEOUT_MS": 1000,
        "ZRN_WIFI_OPEN_TIMEOUT_MS": 1000,
        "ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET": 1,
        "ZRN_LISTALL_NUM_ATTEMPTS_WIFI": 1,
    }.items():
        zrn.config[key] = value
    yield
    zrn.close_all()
    shutil.rmtree(LIBRARY_DIR, ignore_errors=True)


@pytest.fixture
def start_sim() -> Iterator[Callable[..., Simulator]]:
    """Starts zrn-sim with the given arguments; every one is stopped after the test."""
    started: List[Simulator] = []

    def start(*args: str) -> Simulator:
        sim = Simulator(list(args))
        started.append(sim)
        return sim

    yield start
    zrn.close_all()
    for sim in started:
        sim.stop()


@pytest.fixture
def sim(start_sim: Callable[..., Simulator]) -> Simulator:
    """A simulated K7 on loopback."""
    return start_sim("--type", "K7")


@pytest.fixture
def dev(sim: Simulator) -> Iterator["zrn.Device"]:
    """The simulated K7, open over TCP by its loopback address."""
    with zrn.open("K7", "TCP", sim.first.identifier) as device:
        yield device


def wait_for(condition: Callable[[], bool], timeout_s: float = 10.0) -> bool:
    """Polls a condition (bounded); True once it holds."""
    deadline = time.monotonic() + timeout_s
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)
    return True


def free_loopback_port() -> int:
    """A loopback TCP port nobody listens on (bound, then released)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


def read_text(path: Path) -> Optional[str]:
    try:
        return path.read_text(errors="replace")
    except OSError:
        return None
