"""Register access through the package against a simulated K7 over loopback TCP: values
written come back, the simulator sees what was written, several registers travel in one
request, and every failure is a ZrnError with the library's code."""

import numpy as np
import pytest

import zrn
from conftest import Simulator, free_loopback_port


@pytest.mark.parametrize(
    "name, value",
    [
        ("DAC0", 2.5),  # FLOAT32
        ("SCRATCH3", 4000000000),  # UINT32
        ("DIO2_DIRECTION", 1),  # UINT16
        ("CLOCK_OFFSET_US", -123456),  # INT32
    ],
)
def test_write_then_read_each_numeric_type(dev: zrn.Device, sim: Simulator, name, value):
    dev.write(name, value)
    assert dev.read(name) == value
    # The device itself holds it, not just a cache on this side.
    assert float(sim.command(f"get {name}").split()[1]) == value


def test_many_registers_in_one_request(dev: zrn.Device, sim: Simulator):
    sim.command("set AIN0 1.25")
    sim.command("set AIN1 -3.5")
    before = sim.requests()
    values = dev.read(["AIN0", "AIN1", "UNIT_SERIAL_NUMBER", "UNIT_NAME", (56000, "UINT32")])
    assert sim.requests() == before + 1
    assert values[:3] == [1.25, -3.5, sim.first.serial]
    assert values[3] == f"ZRNSIM-K7-{sim.first.serial}"

    before = sim.requests()
    dev.write({"DAC0": 1.5, (56002, zrn.DataType.UINT32): 7}, SCRATCH2=9, WIFI_NETWORK_NAME="lab")
    assert sim.requests() == before + 1
    assert dev.read(["DAC0", "SCRATCH1", "SCRATCH2", "WIFI_NETWORK_NAME"]) == [1.5, 7, 9, "lab"]


def test_registers_by_address(dev: zrn.Device):
    dev.write(56004, 11)  # SCRATCH2, its type from the constants file
    dev.write((1002, "FLOAT32"), 0.75)  # DAC1
    assert dev.read(56004) == dev.read(np.int64(56004)) == 11
    assert dev.read([(1002, zrn.DataType.FLOAT32), 60028]) == [0.75, dev.info.serial_number]
    assert dev.read(49200) == ""  # a string register found by its address


def test_arrays_bytes_and_strings(dev: zrn.Device):
    dev.write_array("SCRATCH0", np.arange(1, 9))
    np.testing.assert_array_equal(dev.read_array("SCRATCH0", 8), np.arange(1, 9))
    # Into the caller's array, without a copy.
    out = np.full(4, -1.0)
    assert dev.read_array((56004, "UINT32"), out=out) is out
    np.testing.assert_array_equal(out, [3, 4, 5, 6])
    assert dev.read_array("SCRATCH0", 0).shape == (0,)

    # USER_BYTES is a queue on the device: 300 bytes take several packets each way.
    data = bytes(range(256)) + b"tail" * 11
    dev.write_bytes("USER_BYTES", data)
    assert dev.read_bytes("USER_BYTES", len(data)) == data

    dev.write_string("WIFI_NETWORK_NAME", "é" * 24 + "x")  # 49 bytes of UTF-8
    assert dev.read_string("WIFI_NETWORK_NAME") == "é" * 24 + "x"
    assert dev.read_string(60500) == f"ZRNSIM-K7-{dev.info.serial_number}"


def test_info(dev: zrn.Device, sim: Simulator):
    info = dev.info
    assert info.device_type is zrn.DeviceType.K7
    assert info.connection_type in (zrn.ConnectionType.ETHERNET, zrn.ConnectionType.TCP)
    assert info.serial_number == sim.first.serial
    assert (info.ip_address, info.port) == ("127.0.0.1", sim.first.tcp_port)
    assert info.max_bytes_per_packet > 0
    dev.allow_yield()  # a TCP device accepts the mode too; only USB devices are handed over
    dev.allow_yield(False)


def test_device_errors_carry_code_name_and_address(dev: zrn.Device):
    with pytest.raises(zrn.ZrnError) as caught:
        dev.read(["AIN0", "NO_SUCH_REGISTER"])
    assert caught.value.code == zrn.ZRNE_INVALID_NAME
    assert caught.value.name == "ZRNE_INVALID_NAME"
    assert "NO_SUCH_REGISTER" in caught.value.text

    # A read-only register among others: the device refuses the request with its own code
    # (2391, fetched by the library's error retrieval) and names the address.
    with pytest.raises(zrn.ZrnError) as caught:
        dev.write(DAC0=1, UNIT_SERIAL_NUMBER=1)
    assert caught.value.code == 2391
    assert caught.value.error_address == 60028

    with pytest.raises(zrn.ZrnError) as caught:
        dev.write_string("WIFI_NETWORK_NAME", "x" * 50)
    assert caught.value.code == zrn.ZRNE_INVALID_LENGTH
    with pytest.raises(zrn.ZrnError) as caught:
        dev.read_string("DAC0")
    assert caught.value.code == zrn.ZRNE_FUNCTION_DOES_NOT_SUPPORT_THIS_TYPE


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda d: d.read(3.5), TypeError),
        (lambda d: d.read([b"AIN0"]), TypeError),
        (lambda d: d.read((0, "NOT_A_TYPE")), ValueError),
        (lambda d: d.read(65536 + 1000), ValueError),  # past the 16-bit address field
        (lambda d: d.write((-1, "UINT16"), 0), ValueError),
        (lambda d: d.read([True]), TypeError),
        (lambda d: d.write("DAC0", "high"), TypeError),
        (lambda d: d.write("WIFI_NETWORK_NAME", 5), TypeError),
        (lambda d: d.write("DAC0"), TypeError),
        (lambda d: d.write("AIN\0", 1), ValueError),
        (lambda d: d.read_array("SCRATCH0"), TypeError),
        (lambda d: d.read_array("SCRATCH0", -1), ValueError),
        (lambda d: d.read_array("SCRATCH0", out=np.zeros(4, dtype=np.float32)), TypeError),
        (lambda d: d.read_array("SCRATCH0", out=np.zeros((2, 2))), ValueError),
        (lambda d: d.read_array("SCRATCH0", out=np.zeros(8)[::2]), ValueError),
        (lambda d: d.read_array("SCRATCH0", 3, out=np.zeros(4)), ValueError),
        (lambda d: d.write_array("SCRATCH0", ["a", "b"]), TypeError),
        (lambda d: d.write_array("SCRATCH0", np.zeros((2, 2))), ValueError),
        (lambda d: d.write_bytes("USER_BYTES", "text"), TypeError),
    ],
)
def test_bad_input_raises_python_exceptions(dev: zrn.Device, call, error):
    with pytest.raises(error):
        call(dev)


def test_closed_device_and_with_block(sim: Simulator):
    with pytest.raises(RuntimeError):
        with zrn.open("K7", "TCP", sim.first.identifier) as dev:
            handle = dev.handle
            raise RuntimeError("the test's own failure")
    assert dev.closed
    dev.close()  # closing again does nothing
    with pytest.raises(zrn.ZrnError) as caught:
        dev.read("AIN0")
    assert caught.value.code == zrn.ZRNE_INVALID_HANDLE
    # The library itself has forgotten the handle.
    with pytest.raises(zrn.ZrnError) as caught:
        zrn.Device(handle).read("AIN0")
    assert caught.value.code == zrn.ZRNE_INVALID_HANDLE


def test_open_failures():
    with pytest.raises(zrn.ZrnError) as caught:
        zrn.open("K7", "TCP", f"127.0.0.1:{free_loopback_port()}")
    assert caught.value.code == zrn.ZRNE_DEVICE_NOT_FOUND
    for args, code in [
        (("K9", "TCP", "127.0.0.1"), zrn.ZRNE_UNPARSABLE_DEVICE_TYPE),
        (("K7", "SERIAL", "127.0.0.1"), zrn.ZRNE_UNPARSABLE_CONNECTION_TYPE),
        (("K7", "TCP", "localhost"), zrn.ZRNE_RESERVED_NAME),
        ((5, 2, "127.0.0.1"), zrn.ZRNE_INVALID_DEVICE_TYPE),
        ((7, 12, "127.0.0.1"), zrn.ZRNE_INVALID_CONNECTION_TYPE),
    ]:
        with pytest.raises(zrn.ZrnError) as caught:
            zrn.open(*args)
        assert caught.value.code == code, args
    with pytest.raises(TypeError):
        zrn.open("K7", "TCP", 127.0)  # type: ignore[arg-type]


def test_demo_device():
    with zrn.open(identifier=zrn.DEMO) as demo:
        assert demo.info.device_type is zrn.DeviceType.DEMO
        demo.write(DAC0=1.0)
        assert demo.read(["AIN0", "DAC0"]) == [0.0, 0.0]
