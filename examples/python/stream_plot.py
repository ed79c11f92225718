#!/usr/bin/env python3
"""Streams two analog inputs for a second and plots them to a PNG with matplotlib.

Against the simulator (no hardware needed; its stream port is its port + 200):
    build/sim/zrn-sim --type K7 --port 5020 --udp-port none --control none \\
        --signal AIN0=sine:amplitude=2,frequency=5 --signal AIN1=ramp:min=-1,max=1,period=0.25 &
    python3 examples/python/stream_plot.py 127.0.0.1:5020 5220 stream.png

On real hardware give the device's IP address and 0 for the stream port (the default, 702).
Needs matplotlib (Debian: python3-matplotlib); it draws without a display.
"""

import sys

import matplotlib

matplotlib.use("Agg")  # files only: no display needed

import matplotlib.pyplot as plt  # noqa: E402  (after choosing the backend)
import numpy as np  # noqa: E402

import zrn  # noqa: E402

CHANNELS = ["AIN0", "AIN1"]
SCAN_RATE = 5000
SCANS_PER_READ = 500
READS = 10  # one second


def main(identifier: str, stream_port: int, png: str) -> None:
    if stream_port > 0:
        zrn.config["ZRN_STREAM_PORT"] = stream_port  # taken when the device opens
    with zrn.open("KSERIES", "TCP", identifier) as dev:
        data = np.empty((READS * SCANS_PER_READ, len(CHANNELS)))
        with dev.stream(CHANNELS, scan_rate=SCAN_RATE, scans_per_read=SCANS_PER_READ) as s:
            # Each read writes straight into its slice of the one array.
            for i in range(READS):
                s.read(out=data[i * SCANS_PER_READ : (i + 1) * SCANS_PER_READ])
            rate = s.scan_rate

    data[zrn.dummy_scans(data)] = np.nan  # scans the device lost: gaps in the plot
    seconds = np.arange(len(data)) / rate
    figure, axes = plt.subplots(figsize=(8, 4))
    for column, name in enumerate(CHANNELS):
        axes.plot(seconds, data[:, column], label=name, linewidth=0.8)
    axes.set_xlabel("time (s)")
    axes.set_ylabel("volts")
    axes.set_title(f"{len(data)} scans at {rate:g} scans/s")
    axes.legend(loc="upper right")
    figure.savefig(png, dpi=100)
    print(f"wrote {png}: {len(data)} scans at {rate:g} scans/s")
    for column, name in enumerate(CHANNELS):
        values = data[:, column]
        print(f"{name} from {np.nanmin(values):.2f} to {np.nanmax(values):.2f} V")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(f"usage: {sys.argv[0]} IP[:PORT] STREAM_PORT OUT.png")
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3])
