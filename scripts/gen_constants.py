#!/usr/bin/env python3
"""Writes data/zrn_constants.json, the register map and error names shipped with ZRN.

The register map below is the project's own design for the K4, K7 and K8. Addresses the
library itself relies on (device attributes, stream, stream-out, calibration flash, error
records, analog ranges) are fixed; everything else is ours. The "errors" array is taken
from the ZRNE_ defines of include/CorvaneM.h so that header and file cannot drift apart.

Run from the repository root:  python3 scripts/gen_constants.py
"""
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
HEADER = ROOT / "include" / "CorvaneM.h"
OUTPUT = ROOT / "data" / "zrn_constants.json"

KS = ["K4", "K7", "K8"]

# Nominal input ranges in volts, by model; the first of each list is the default.
K4_RANGES = [("RANGE_10V", 10.0, []), ("RANGE_3V2", 3.2, []), ("RANGE_2V4", 2.4, [])]
K7_RANGES = [("RANGE_10V", 10.0, ["GAIN_X1"]), ("RANGE_1V", 1.0, ["GAIN_X10"]),
             ("RANGE_100MV", 0.1, ["GAIN_X100"]), ("RANGE_10MV", 0.01, ["GAIN_X1000"])]
K8_RANGES = [("RANGE_11V", 11.0), ("RANGE_9V6", 9.6), ("RANGE_4V8", 4.8), ("RANGE_2V4", 2.4),
             ("RANGE_1V2", 1.2), ("RANGE_600MV", 0.6), ("RANGE_300MV", 0.3),
             ("RANGE_150MV", 0.15), ("RANGE_75MV", 0.075), ("RANGE_36MV", 0.036),
             ("RANGE_18MV", 0.018)]


def constants(rows, default):
    out = []
    for row in rows:
        name, value = row[0], row[1]
        c = {"name": name, "value": value}
        if name == default:
            c["default"] = True
        if len(row) > 2 and row[2]:
            c["altnames"] = row[2]
        out.append(c)
    return out


def k8_range_entry(default):
    return {"device": "K8", "constants": constants(K8_RANGES, default)}


def reg(address, name, type_, devices=None, altnames=None, buffer=False, consts=None,
        desc=None):
    r = {"address": address, "name": name, "type": type_}
    r["devices"] = devices if devices is not None else list(KS)
    if altnames:
        r["altnames"] = altnames
    if buffer:
        r["isBuffer"] = True
    if consts:
        r["constants"] = consts
    if desc:
        r["description"] = desc
    return r


def analog_inputs():
    return [
        reg(0, "AIN#(0:13)", "FLOAT32", altnames=["ANALOG_IN#(0:13)"],
            desc="Analog input in volts. The K8 has inputs 0 to 7 (addresses 0 to 14)."),
        reg(28, "AIN14", "FLOAT32", devices=["K4", "K7"], altnames=["INTERNAL_TEMP_SENSOR"],
            desc="Internal temperature sensor input (volts; kelvin when the library "
                 "converts AIN14 in streams)."),
        reg(600, "AIN#(0:7)_TEMPERATURE", "FLOAT32", devices=["K8"],
            altnames=["TEMP#(0:7)"], desc="Temperature of the sensor wired to input n, K."),
        reg(650, "AIN#(0:7)_DIFFERENTIAL", "FLOAT32",
            devices=[{"device": "K8", "fwmin": 1.05}], altnames=["DIFF#(0:7)"],
            desc="Input n measured against input n+1, volts."),
        reg(700, "REFERENCE_TEMP#(0:7)", "FLOAT32", devices=["K8"],
            altnames=["AIN#(0:7)_REFERENCE_TEMP"],
            desc="Reference-junction sensor beside input n, in sensor volts."),
        reg(1000, "DAC#(0:1)", "FLOAT32", altnames=["AOUT#(0:1)"],
            desc="Analog output in volts."),
    ]


def analog_ranges():
    k4 = {"device": "K4", "constants": constants(K4_RANGES, "RANGE_10V")}
    k7 = {"device": "K7", "constants": constants(K7_RANGES, "RANGE_10V")}
    return [
        reg(40000, "AIN#(0:13)_RANGE", "FLOAT32", devices=[k4, k7, k8_range_entry("RANGE_11V")],
            altnames=["ANALOG_IN#(0:13)_RANGE"], desc="Nominal range of the input, volts."),
        reg(40028, "AIN14_RANGE", "FLOAT32", devices=["K4", "K7"],
            consts=constants([("RANGE_10V", 10.0)], "RANGE_10V")),
        reg(40600, "AIN#(0:7)_TEMPERATURE_RANGE", "FLOAT32",
            devices=[k8_range_entry("RANGE_2V4")]),
        reg(40650, "AIN#(0:7)_DIFFERENTIAL_RANGE", "FLOAT32",
            devices=[k8_range_entry("RANGE_11V")]),
        reg(40700, "REFERENCE_TEMP#(0:7)_RANGE", "FLOAT32",
            devices=[k8_range_entry("RANGE_2V4")]),
        reg(41100, "AIN#(0:13)_MODE", "UINT16",
            consts=constants([("SINGLE_ENDED", 0), ("DIFFERENTIAL", 1)], "SINGLE_ENDED")),
        reg(41300, "AIN#(0:13)_SETTLING_US", "FLOAT32",
            desc="Settling time before the input is sampled; 0 chooses automatically."),
    ]


def digital_io():
    direction = constants([("INPUT", 0), ("OUTPUT", 1)], "INPUT")
    return [
        reg(2000, "DIO#(0:22)", "UINT16", altnames=["DIGITAL#(0:22)"],
            desc="State of digital line n: 0 low, 1 high."),
        reg(2100, "DIO#(0:22)_DIRECTION", "UINT16", consts=direction),
        reg(2500, "DIO_PORT#(0:3)_STATE", "UINT16", altnames=["PORT#(0:3)"],
            desc="Lines 8n to 8n+7 as one word (port 2: lines 16-19, port 3: 20-22)."),
        reg(2581, "DIO_WORD#(0:1)", "UINT16",
            desc="Word 0: lines 0-15; word 1: lines 16-22."),
        reg(2600, "DIO_PORT#(0:3)_DIRECTION", "UINT16"),
        reg(3000, "DIO#(0:3)_COUNTER", "UINT32", altnames=["COUNTER#(0:3)"],
            desc="Edge count of line n since the counter was enabled."),
        reg(3100, "DIO#(0:3)_COUNTER_ENABLE", "UINT16",
            consts=constants([("DISABLED", 0), ("ENABLED", 1)], "DISABLED")),
    ]


def stream():
    stream_out_suffix_addr = [("_TARGET", 4040, "UINT32"),
                              ("_BUFFER_ALLOCATE_NUM_BYTES", 4050, "UINT32"),
                              ("_LOOP_NUM_VALUES", 4060, "UINT32"),
                              ("_SET_LOOP", 4070, "UINT32"),
                              ("_ENABLE", 4080, "UINT32"),
                              ("_BUFFER_STATUS", 4090, "UINT32")]
    regs = [
        reg(4002, "STREAM_SCAN_RATE", "FLOAT32", altnames=["STREAM_RATE_HZ"],
            desc="Scan rate in Hz; reads back the rate in use."),
        reg(4004, "STREAM_NUM_ADDRESSES", "UINT32", altnames=["STREAM_SCANLIST_LENGTH"]),
        reg(4006, "STREAM_SAMPLES_PER_PACKET", "UINT32",
            desc="16-bit samples per stream data packet; 0 lets the device choose."),
        reg(4008, "STREAM_SETTLING_US", "FLOAT32"),
        reg(4010, "STREAM_RESOLUTION_INDEX", "UINT32"),
        reg(4016, "STREAM_DATA_TARGET", "UINT32",
            consts=constants([("ETHERNET", 1), ("USB", 2), ("WIFI", 4),
                              ("COMMAND_RESPONSE", 16)], None)),
        reg(4018, "STREAM_OPTIONS", "UINT32", desc="Written 0 at every stream start."),
        reg(4020, "STREAM_NUM_SCANS", "UINT32", altnames=["STREAM_BURST_NUM_SCANS"],
            desc="Scans of a burst; 0 streams until stopped."),
        reg(4038, "STREAM_NEXT_TRANSACTION_ID", "UINT32", devices=["K8"]),
    ]
    for suffix, address, type_ in stream_out_suffix_addr:
        regs.append(reg(address, "STREAM_OUT#(0:3)" + suffix, type_))
    regs += [
        reg(4100, "STREAM_SCANLIST#(0:127)", "UINT32",
            altnames=["STREAM_SCANLIST_ADDRESS#(0:127)"]),
        reg(4400, "STREAM_OUT#(0:3)_BUFFER_U16", "UINT16", buffer=True),
        reg(4410, "STREAM_OUT#(0:3)_BUFFER_U32", "UINT32", buffer=True),
        reg(4420, "STREAM_OUT#(0:3)_BUFFER_F32", "FLOAT32", buffer=True),
        reg(4500, "STREAM_DATA_CR", "UINT16", buffer=True,
            desc="Stream data of command-response streams: count, backlog, status, "
                 "additional word, then samples."),
        reg(4800, "STREAM_OUT#(0:3)", "UINT16",
            desc="Scan-list entry that plays stream-out n; not a stream-in channel."),
        reg(4895, "STREAM_CLOCK_LOW", "UINT16", desc="Low word of the 32-bit scan clock."),
        reg(4897, "STREAM_CLOCK_HIGH", "UINT16", desc="High word of the 32-bit scan clock."),
        reg(4898, "STREAM_SCAN_COUNTER", "UINT16"),
        reg(4990, "STREAM_ENABLE", "UINT32",
            consts=constants([("OFF", 0), ("ON", 1)], "OFF")),
    ]
    return regs


def link_and_identity():
    regs = [
        reg(49000, "NETWORK_IP_ADDRESS", "UINT32"),
        reg(49002, "NETWORK_SUBNET_MASK", "UINT32"),
        reg(49004, "NETWORK_GATEWAY", "UINT32"),
        reg(49200, "WIFI_NETWORK_NAME", "STRING", devices=["K7", "K8"]),
        reg(49600, "LINK_TYPE", "UINT32", altnames=["CONNECTION_KIND"],
            consts=constants([("USB", 10), ("ETHERNET", 11), ("WIFI", 12)], None)),
        reg(49900, "LINK_USB_MAX_PACKET_BYTES", "UINT16"),
        reg(49910, "LINK_ETHERNET_MAX_PACKET_BYTES", "UINT16"),
        reg(49920, "LINK_WIFI_MAX_PACKET_BYTES", "UINT16"),
    ]
    fields = [("CODE", "device error code"), ("MODBUS_EXCEPTION", "Modbus error"),
              ("ADDRESS", "address of the failed frame"),
              ("TRANSACTION_ID", "transaction identifier of the failed packet")]
    for slot in range(10):
        for k, (field, what) in enumerate(fields):
            regs.append(reg(55000 + 4 * slot + k, "ERROR_RECORD%d_%s" % (slot, field), "UINT16",
                            desc=("Error record %d: %s." % (slot, what)) if k == 0 else None))
    regs += [
        reg(56000, "SCRATCH#(0:7)", "UINT32", desc="Free registers for the application."),
        reg(56100, "USER_BYTES", "BYTE", buffer=True, desc="Byte area kept until reboot."),
        reg(60004, "FIRMWARE_REVISION", "FLOAT32", altnames=["FW_REVISION"]),
        reg(60010, "INSTALLED_OPTIONS", "UINT32",
            desc="Bit 0: high-resolution converter installed (K7)."),
        reg(60028, "UNIT_SERIAL_NUMBER", "UINT32", altnames=["SERIAL"]),
        reg(60500, "UNIT_NAME", "STRING", altnames=["DEVICE_NAME"]),
        reg(61000, "WATCHDOG_TIMEOUT_S", "UINT32",
            devices=[{"device": "K4", "fwmin": 1.10}, {"device": "K7", "fwmin": 1.05},
                     {"device": "K8", "fwmin": 1.20}],
            desc="Reboots the device after this many seconds without a request; 0 off."),
        reg(61500, "UPTIME_US", "UINT64"),
        reg(61530, "CLOCK_OFFSET_US", "INT32"),
        reg(61810, "FLASH_READ_POINTER", "UINT32", desc="Byte address in flash to read from."),
        reg(61812, "FLASH_READ_DATA", "UINT32", buffer=True,
            desc="Consecutive 32-bit flash values from the read pointer."),
        reg(65000, "MODEL_CODE", "UINT16", altnames=["PRODUCT_CODE"],
            consts=constants([("K4", 4), ("K7", 7), ("K8", 8)], None)),
    ]
    return regs


def beta():
    return [
        reg(41200, "AIN#(0:13)_AVERAGING", "UINT16",
            devices=[{"device": "K7", "fwmin": 1.03}, {"device": "K8", "fwmin": 1.10}],
            desc="Samples averaged per reading (1 to 64)."),
    ]


def header_errors():
    text = HEADER.read_text()
    errors = []
    for name, code in re.findall(r"^#define\s+(ZRNE_\w+)\s+(\d+)\b", text, re.M):
        errors.append({"error": int(code), "string": name})
    if not errors:
        sys.exit("no ZRNE_ defines found in " + str(HEADER))
    return errors


def dump_list(items):
    lines = [json.dumps(item, separators=(", ", ": ")) for item in items]
    return "[\n    " + ",\n    ".join(lines) + "\n  ]"


def main():
    registers = (analog_inputs() + analog_ranges() + digital_io()
                 + stream() + link_and_identity())
    header = {
        "product": "ZRN register map for K4, K7 and K8",
        "notes": "Registers with a firmware minimum: AIN#_DIFFERENTIAL (K8 1.05), "
                 "WATCHDOG_TIMEOUT_S (K4 1.10, K7 1.05, K8 1.20), AIN#_AVERAGING "
                 "(K7 1.03, K8 1.10). Everything else needs no minimum.",
    }
    parts = [
        '  "header": ' + json.dumps(header, separators=(", ", ": ")),
        '  "registers": ' + dump_list(registers),
        '  "registers_beta": ' + dump_list(beta()),
        '  "errors": ' + dump_list(header_errors()),
    ]
    OUTPUT.parent.mkdir(parents=True, exist_ok=True)
    OUTPUT.write_text("{\n" + ",\n".join(parts) + "\n}\n")
    json.loads(OUTPUT.read_text())  # must stay valid JSON


if __name__ == "__main__":
    main()
