#!/usr/bin/env python3
"""One-register read through the Python package against the same read from C.

    /usr/bin/python3 bench/python/read_bench.py [--build build] [--iterations 200000]

For the demo device (no I/O: the binding's cost stands out) and a zrn-sim K7 on loopback TCP,
runs the C anchor (bench/python/read_anchor.c, ZRN_eReadName in a loop) and the same reads
through zrn, alternately, five rounds each, and prints the medians in ns per call, with
where the Python time goes: the bare ctypes call, and dev.read() on top of it.
"""

import argparse
import ctypes
import shutil
import statistics
import subprocess
import time
from pathlib import Path

from bench_env import SOURCE, load_zrn, start_sim


def c_anchor(build: Path, identifier: str, n: int) -> "tuple[float, float]":
    """(wall, CPU) ns per call of the C loop."""
    out = subprocess.run(
        [str(build / "bench" / "zrn_bench_python_read_anchor"), identifier, str(n)],
        check=True, capture_output=True, text=True,
    )
    wall, cpu = out.stdout.split()
    return float(wall), float(cpu)


def per_call(function, n: int) -> "tuple[float, float]":
    """(wall, CPU) ns per call."""
    for _ in range(n // 10 + 1):
        function()
    start, start_cpu = time.perf_counter_ns(), time.process_time_ns()
    for _ in range(n):
        function()
    return (time.perf_counter_ns() - start) / n, (time.process_time_ns() - start_cpu) / n


def medians(samples: "list[tuple[float, float]]") -> "tuple[float, float]":
    return (statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", type=Path, default=SOURCE / "build")
    parser.add_argument("--iterations", type=int, default=200000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    build = args.build.resolve()

    zrn, library_dir = load_zrn(build)
    from zrn._library import library  # noqa: E402

    sim, sim_identifier, _ = start_sim(build)
    try:
        for label, identifier, connection, n in (
            ("demo device", zrn.DEMO, "ANY", args.iterations),
            ("zrn-sim K7, loopback TCP", sim_identifier, "TCP", args.iterations // 20),
        ):
            dev = zrn.open("KSERIES", connection, identifier)
            raw = library().ZRN_eReadName
            value = ctypes.c_double()
            handle = dev.handle
            c, bare, py, many = [], [], [], []
            for _ in range(args.rounds):
                c.append(c_anchor(build, identifier, n))
                bare.append(per_call(lambda: raw(handle, b"AIN0", ctypes.byref(value)), n))
                py.append(per_call(lambda: dev.read("AIN0"), n))
                many.append(per_call(lambda: dev.read(["AIN0"]), n // 4))
            dev.close()
            rows = [
                ("C ZRN_eReadName", medians(c)),
                ("Python, bare ctypes call", medians(bare)),
                ("Python, dev.read('AIN0')", medians(py)),
                ("Python, dev.read(['AIN0'])", medians(many)),
            ]
            print(f"{label}: {n} reads of AIN0 per round, median of {args.rounds} rounds")
            print(f"  {'':32s} {'wall ns':>9s} {'CPU ns':>9s}")
            for name, (wall, cpu) in rows:
                print(f"  {name:32s} {wall:9.0f} {cpu:9.0f}")
            added = (rows[2][1][0] - rows[0][1][0], rows[2][1][1] - rows[0][1][1])
            print(f"  {'binding adds (dev.read - C)':32s} {added[0]:9.0f} {added[1]:9.0f}"
                  "   (goal <= 2000)")
    finally:
        sim.terminate()
        sim.wait()
        shutil.rmtree(library_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
