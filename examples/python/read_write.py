#!/usr/bin/env python3
"""Reads and writes registers by name.

Against the simulator (no hardware needed):
    build/sim/zrn-sim --type K7 --port 5020 --udp-port none --control none &
    python3 examples/python/read_write.py 127.0.0.1:5020

On real hardware give the device's IP address, or "ANY" to take the first device found
(on USB or by network discovery).
"""

import sys

import zrn


def main(identifier: str) -> None:
    with zrn.open("KSERIES", "ANY" if identifier == "ANY" else "TCP", identifier) as dev:
        info = dev.info
        print(f"{info.device_type.name} serial {info.serial_number} at {info.ip_address}")

        dev.write(DAC0=2.5)  # one register
        dev.write({"DAC1": 1.25, "SCRATCH0": 42})  # several, in one request
        ain0, dac0, scratch, name = dev.read(["AIN0", "DAC0", "SCRATCH0", "UNIT_NAME"])
        print(f"AIN0 = {ain0:.4f} V, DAC0 = {dac0} V, SCRATCH0 = {scratch:.0f}, name {name!r}")

        try:
            dev.write(UNIT_SERIAL_NUMBER=1)  # read-only: the device refuses
        except zrn.ZrnError as error:
            print(f"refused as expected: code {error.code} ({error.text})")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "ANY")
