#!/usr/bin/env python3
"""A type K thermocouple on AIN0 of a K7, with cold-junction compensation.

The cold junction is the device's screw terminals, whose temperature the K7's internal
sensor (AIN14) gives: kelvin = volts * -92.379 + 465.129 (the K7's nominal sensor
calibration; a device's own constants are in its flash).

Against the simulator, with 4.096 mV on AIN0 and its AIN14 at 1.809 V (terminals at 24.87 °C),
which gives 124.18 °C:
    build/sim/zrn-sim --type K7 --port 5020 --udp-port none --control none \
        --signal AIN0=constant:0.004096 &
    python3 examples/python/thermocouple.py 127.0.0.1:5020
"""

import sys

import numpy as np

import zrn

SENSOR_SLOPE_K_PER_V = -92.379
SENSOR_OFFSET_K = 465.129


def main(identifier: str) -> None:
    with zrn.open("K7", "ANY" if identifier == "ANY" else "TCP", identifier) as dev:
        dev.write(AIN0_RANGE=0.1)  # a thermocouple gives millivolts: the 0.1 V range
        tc_volts, sensor_volts = dev.read(["AIN0", "AIN14"])
        cold_junction_k = sensor_volts * SENSOR_SLOPE_K_PER_V + SENSOR_OFFSET_K
        hot_k = zrn.tc_volts_to_temp("K", tc_volts, cold_junction_k)
        print(f"cold junction {cold_junction_k - 273.15:.2f} °C")
        print(f"thermocouple  {tc_volts * 1000:.3f} mV -> {hot_k - 273.15:.2f} °C")

        # Many readings at once: the conversion takes arrays.
        readings = np.array([dev.read("AIN0") for _ in range(10)])
        temps_c = zrn.tc_volts_to_temp("K", readings, cold_junction_k) - 273.15
        print(f"10 readings: mean {temps_c.mean():.2f} °C, spread {np.ptp(temps_c):.3f} °C")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "ANY")
