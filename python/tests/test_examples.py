"""The examples run against the simulator as their header comments say."""

import os
import subprocess
import sys
from pathlib import Path
from typing import List

import pytest

from conftest import SOURCE_DIR, Simulator

EXAMPLES_BUILD = Path(os.environ.get("ZRN_EXAMPLES_DIR", SOURCE_DIR / "build" / "examples"))
PYTHON_EXAMPLES = SOURCE_DIR / "examples" / "python"


def run(command: List[str]) -> str:
    result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, f"{command}: {result.stdout}{result.stderr}"
    return result.stdout


def c_example(name: str) -> str:
    path = EXAMPLES_BUILD / name
    if not path.exists():
        pytest.skip(f"{path} is not built")
    return str(path)


def test_c_open_and_info(sim: Simulator):
    out = run([c_example("open_and_info"), "K7", "TCP", sim.first.identifier])
    assert f"device type 7, connection type 3, serial {sim.first.serial}, ip 127.0.0.1" in out


def test_c_read_names(sim: Simulator):
    sim.command("set AIN0 0.5")
    out = run([c_example("read_names"), sim.first.identifier, "DAC0=2.5", "AIN0", "DAC0"])
    assert out.splitlines() == ["AIN0 = 0.5", "DAC0 = 2.5"]


def test_python_read_write(sim: Simulator):
    sim.command("set AIN0 1.5")
    out = run([sys.executable, str(PYTHON_EXAMPLES / "read_write.py"), sim.first.identifier])
    assert f"K7 serial {sim.first.serial} at 127.0.0.1" in out
    assert "AIN0 = 1.5000 V, DAC0 = 2.5 V, SCRATCH0 = 42" in out
    assert "refused as expected: code 2391" in out
    assert sim.command("get DAC1") == "ok 1.25"


def test_python_thermocouple(start_sim):
    sim = start_sim("--type", "K7", "--signal", "AIN0=constant:0.004096")
    out = run([sys.executable, str(PYTHON_EXAMPLES / "thermocouple.py"), sim.first.identifier])
    assert "cold junction 24.87 °C" in out
    assert "4.096 mV -> 124.18 °C" in out


def test_c_stream_to_csv(start_sim):
    sim = start_sim("--type", "K7", "--signal", "AIN0=constant:1.25")
    device = sim.first
    out = run(
        [c_example("stream_csv"), device.identifier, str(device.stream_port), "2000", "500",
         "AIN0", "STREAM_SCAN_COUNTER"]
    )
    lines = out.splitlines()
    assert lines[0] == "AIN0,STREAM_SCAN_COUNTER"
    # 500 scans, the last read only partly printed; every scan once, in order.
    rows = [line.split(",") for line in lines[1:]]
    assert [int(counter) for _, counter in rows] == list(range(500))
    assert all(abs(float(volts) - 1.25) < 0.001 for volts, _ in rows)


def test_python_stream_plot(start_sim, tmp_path):
    pytest.importorskip("matplotlib")
    sim = start_sim(
        "--type", "K7",
        "--signal", "AIN0=sine:amplitude=2,frequency=5",
        "--signal", "AIN1=ramp:min=-1,max=1,period=0.25",
    )
    device = sim.first
    png = tmp_path / "stream.png"
    out = run(
        [sys.executable, str(PYTHON_EXAMPLES / "stream_plot.py"), device.identifier,
         str(device.stream_port), str(png)]
    )
    assert f"wrote {png}: 5000 scans at 5000 scans/s" in out
    assert "AIN0 from -2.00 to 2.00 V" in out
    assert "AIN1 from -1.00 to 1.00 V" in out
    assert png.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
