"""What the Python benchmarks share: a fresh library directory with the build's library, and a
zrn-sim K7 on loopback."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any, Tuple

SOURCE = Path(__file__).resolve().parents[2]


def load_zrn(build: Path) -> "Tuple[Any, Path]":
    """The package of the source tree over the build's library, with a library directory of
    its own (removed by the caller): the module and that directory."""
    library_dir = Path(tempfile.mkdtemp(prefix="zrn-bench-"))
    shutil.copy(SOURCE / "data" / "zrn_constants.json", library_dir)
    os.environ["ZRN_LIBRARY_DIR"] = f"{library_dir}/"
    os.environ["ZRN_SHARED_LIBRARY"] = str(build / "src" / "libCorvaneM.so")
    sys.path.insert(0, str(SOURCE / "python"))
    import zrn

    return zrn, library_dir


def start_sim(build: Path) -> "Tuple[subprocess.Popen[bytes], str, int]":
    """A zrn-sim K7 on ephemeral loopback ports: the process, its IP:PORT, its stream port."""
    sim = subprocess.Popen(
        [str(build / "sim" / "zrn-sim"), "--type", "K7", "--port", "0", "--udp-port", "none",
         "--control", "none"],
        stdout=subprocess.PIPE,
    )
    assert sim.stdout is not None
    deadline = time.monotonic() + 10
    identifier, stream_port = "", -1
    while time.monotonic() < deadline:
        line = sim.stdout.readline().decode()
        if m := re.search(r"tcp ([\d.]+:\d+)", line):
            identifier = m[1]
        if m := re.search(r" stream [\d.]+:(\d+)", line):
            stream_port = int(m[1])
        if line.strip() == "zrn-sim: ready":
            return sim, identifier, stream_port
    sim.kill()
    raise RuntimeError("zrn-sim did not start")
