#!/usr/bin/env python3
"""Stream-in through the Python package against the same stream read from C.

    /usr/bin/python3 bench/python/stream_bench.py [--build build] [--seconds 5] [--rounds 3]

For each rate of the sweep, streams 7 analog inputs and the scan counter from a zrn-sim K7 on
loopback, for --seconds after one second of warm-up, alternately from the C anchor
(bench/python/stream_anchor.c, ZRN_eStreamRead in a loop) and through zrn (s.read(out=...)
into one NumPy array, checked with vectorised NumPy only: no Python object per sample). A
scan is lost when it is missing from the counter's sequence or comes as a dummy scan. Prints
the medians of the rounds: samples/s received, scans lost, the process's CPU per million
samples (the library's stream threads included) and the binding's share of it.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import time
from pathlib import Path
from typing import Any, List, Tuple

from bench_env import SOURCE, load_zrn, start_sim

CHANNELS = 8  # AIN0-AIN6 and the scan counter
SWEEP = [125000, 250000, 500000, 1000000]  # scans/s: 1, 2, 4 and 8 million samples/s


# samples/s, CPU s per million samples, lost scans, device backlog, library backlog (scans)
Result = Tuple[float, float, int, int, int]


def c_anchor(build: Path, identifier: str, port: int, rate: int, per_read: int,
             seconds: float) -> Result:
    out = subprocess.run(
        [str(build / "bench" / "zrn_bench_python_stream_anchor"), identifier, str(port),
         str(rate), str(per_read), str(seconds), str(CHANNELS)],
        check=True, capture_output=True, text=True, timeout=seconds + 30,
    )
    samples, wall, cpu, lost, backlog, library_backlog = out.stdout.split()
    n = int(samples)
    return n / float(wall), float(cpu) / n * 1e6, int(lost), int(backlog), int(library_backlog)


def python_reader(zrn: Any, identifier: str, rate: int, per_read: int,
                  seconds: float) -> Result:
    import numpy as np

    scan_list = [f"AIN{c}" for c in range(CHANNELS - 1)] + ["STREAM_SCAN_COUNTER"]
    buffer = np.empty((per_read, CHANNELS))
    samples, lost, backlog, library_backlog, expected = 0, 0, 0, 0, -1
    with zrn.open("KSERIES", "TCP", identifier) as dev:
        with dev.stream(scan_list, scan_rate=rate, scans_per_read=per_read) as s:
            warm_up = int(rate / per_read) + 1
            start = start_cpu = 0.0
            read = 0
            while True:
                if read == warm_up:
                    start, start_cpu = time.monotonic(), time.process_time()
                if read > warm_up and time.monotonic() - start >= seconds:
                    break
                s.read(out=buffer)
                counter = buffer[:, -1]
                dummies = counter == zrn.DUMMY_VALUE
                kept = counter[~dummies].astype(np.int64)
                lost += int(dummies.sum())
                if len(kept):
                    if expected >= 0 and kept[0] != expected:
                        lost += 1
                    lost += int(np.count_nonzero(np.diff(kept) % 65536 != 1))
                    expected = int(kept[-1] + 1) % 65536
                if read >= warm_up:
                    samples += per_read * CHANNELS
                    backlog = max(backlog, s.device_backlog)
                    library_backlog = max(library_backlog, s.library_backlog)
                read += 1
            wall, cpu = time.monotonic() - start, time.process_time() - start_cpu
    return samples / wall, cpu / samples * 1e6, lost, backlog, library_backlog


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", type=Path, default=SOURCE / "build")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--rates", type=int, nargs="*", default=SWEEP, help="scans/s")
    args = parser.parse_args()
    build = args.build.resolve()

    zrn, library_dir = load_zrn(build)

    sim, identifier, port = start_sim(build)
    zrn.config["ZRN_STREAM_PORT"] = port
    print(f"load average before: {os.getloadavg()[0]:.1f}")
    try:
        print(f"{CHANNELS} channels, {args.seconds:g} s per run, median of {args.rounds} rounds")
        print(f"  {'samples/s asked':>16s} {'reader':>7s} {'received':>11s} {'lost':>5s} "
              f"{'device':>7s} {'library':>8s} {'CPU s/M':>8s}")
        for rate in args.rates:
            per_read = rate // 20  # 50 ms of scans per read
            c: List[Result] = []
            py: List[Result] = []
            for _ in range(args.rounds):
                c.append(c_anchor(build, identifier, port, rate, per_read, args.seconds))
                py.append(python_reader(zrn, identifier, rate, per_read, args.seconds))
            for label, results in (("C", c), ("Python", py)):
                received = statistics.median(r[0] for r in results)
                cpu = statistics.median(r[1] for r in results)
                print(f"  {rate * CHANNELS:16,d} {label:>7s} {received:11,.0f} "
                      f"{max(r[2] for r in results):5d} {max(r[3] for r in results):7d} "
                      f"{max(r[4] for r in results):8d} {cpu:8.3f}")
            added = statistics.median(r[1] for r in py) - statistics.median(r[1] for r in c)
            print(f"  {'':16s} binding adds {added * 1000:.1f} ms of CPU per million samples")
    finally:
        sim.terminate()
        sim.wait()
        shutil.rmtree(library_dir, ignore_errors=True)
    print(f"load average after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
