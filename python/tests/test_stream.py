"""Streams in against zrn-sim on loopback: every sample of seconds of a stream, blocks written
into the caller's arrays, recovery markers, stop on leaving a with block, bad input."""

from typing import Callable, Iterator, Tuple

import numpy as np
import pytest

import zrn
from conftest import Simulator, wait_for

SCAN_COUNTER = "STREAM_SCAN_COUNTER"  # low 16 bits of the scan's index


@pytest.fixture
def streaming(
    start_sim: Callable[..., Simulator]
) -> Iterator[Callable[..., Tuple[Simulator, zrn.Device]]]:
    """Starts a K7 with the given arguments and opens it with the library pointed at its
    stream port. AIN samples come as raw codes when binary=True."""
    saved = {key: zrn.config[key] for key in ("ZRN_STREAM_PORT", "ZRN_STREAM_AIN_BINARY")}
    opened = []

    def start(*args: str, binary: bool = False) -> Tuple[Simulator, zrn.Device]:
        sim = start_sim("--type", "K7", *args)
        assert sim.first.stream_port > 0
        zrn.config["ZRN_STREAM_PORT"] = sim.first.stream_port
        zrn.config["ZRN_STREAM_AIN_BINARY"] = 1 if binary else 0
        device = zrn.open("K7", "TCP", sim.first.identifier)
        opened.append(device)
        return sim, device

    yield start
    for device in opened:
        device.close()
    for key, value in saved.items():
        zrn.config[key] = value


def counter_scans(first: int, count: int) -> np.ndarray:
    """What AIN0 (one code per scan, wrapping below 0xFFFF) and the scan counter (wrapping at
    16 bits) give for scans first .. first+count-1."""
    index = np.arange(first, first + count, dtype=np.int64)
    return np.column_stack([index % 0xFFFF, index % 0x10000]).astype(np.float64)


def stream_running(sim: Simulator) -> bool:
    return "running 1" in sim.command("stream")


def test_every_sample_in_order_for_seconds(streaming) -> None:
    sim, dev = streaming("--signal", "AIN0=counter:start=0,step=1", binary=True)
    scans_per_read = 2000
    buffer = np.full((scans_per_read, 2), np.nan)
    with dev.stream(["AIN0", SCAN_COUNTER], scan_rate=20000, scans_per_read=scans_per_read) as s:
        assert s.scan_rate == 20000
        assert s.channels == ["AIN0", SCAN_COUNTER]
        scan = 0
        # Three seconds into one array of ours: the library writes the very same memory.
        while scan < 60000:
            block = s.read(out=buffer)
            assert block is buffer
            np.testing.assert_array_equal(block, counter_scans(scan, scans_per_read))
            assert s.device_backlog >= 0 and s.library_backlog >= 0
            scan += scans_per_read
        # Iterating goes on from there, a new float64 array per read.
        for block in s:
            assert block.dtype == np.float64 and block.flags.c_contiguous
            np.testing.assert_array_equal(block, counter_scans(scan, scans_per_read))
            scan += scans_per_read
            if scan >= 80000:
                break
    assert not s.running
    assert wait_for(lambda: not stream_running(sim))
    assert "overflows 0" in sim.command("stream")


def test_volts_and_the_rate_the_device_runs_at(streaming) -> None:
    _, dev = streaming("--signal", "AIN0=constant:1.5", "--signal", "AIN1=constant:-0.25")
    with dev.stream(["AIN0", "AIN1"], scan_rate=3333, scans_per_read=100) as s:
        # The scan clock divides 40 MHz into whole ticks; the device reports it as FLOAT32.
        assert s.scan_rate == float(np.float32(40e6 / round(40e6 / 3333)))
        block = s.read()
    assert block.shape == (100, 2)
    np.testing.assert_allclose(block[:, 0], 1.5, atol=0.0005)
    np.testing.assert_allclose(block[:, 1], -0.25, atol=0.0005)


def test_lost_scans_come_back_as_recovery_markers_in_their_place(streaming) -> None:
    sim, dev = streaming("--signal", "AIN0=counter:start=0,step=1", binary=True)
    with dev.stream(["AIN0", SCAN_COUNTER], scan_rate=1000, scans_per_read=50) as s:
        assert sim.command("stream fault overflow 37") == "ok"
        data = np.concatenate([s.read() for _ in range(20)])
    markers = zrn.dummy_scans(data)
    # The 37 skipped scans and the one the marker took; every channel of them is the marker.
    assert markers.sum() == 38
    assert (data[markers] == zrn.DUMMY_VALUE).all()
    index = np.arange(len(data))
    np.testing.assert_array_equal(data[~markers, 1], index[~markers] % 0x10000)


def test_with_block_stops_the_stream_on_an_exception(streaming) -> None:
    sim, dev = streaming()
    with pytest.raises(KeyError):
        with dev.stream("AIN0", scan_rate=1000, scans_per_read=10) as s:
            s.read()
            assert stream_running(sim)
            raise KeyError("the user's own failure")
    assert not s.running
    assert wait_for(lambda: not stream_running(sim))
    # The device is usable again, and a second stream starts.
    with dev.stream(["AIN0"], scan_rate=1000, scans_per_read=10) as again:
        assert again.read().shape == (10, 1)


def test_available_scans_are_whole_and_never_more_than_asked(streaming) -> None:
    _, dev = streaming("--signal", "AIN0=counter:start=0,step=1", binary=True)
    with dev.stream(["AIN0", SCAN_COUNTER], scan_rate=1000, scans_per_read=10) as s:
        taken = [s.read_available(3)]
        assert wait_for(lambda: len(taken[-1]) > 0 or bool(taken.append(s.read_available(3))))
        # No wait: at most the scans asked for, whole, the first scans of the stream.
        first = taken[-1]
        assert first.shape[1] == 2 and 1 <= len(first) <= 3
        np.testing.assert_array_equal(first, counter_scans(0, len(first)))


def test_burst_gives_exactly_the_scans_asked_for(streaming) -> None:
    sim, dev = streaming("--signal", "AIN0=counter:start=0,step=1", binary=True)
    data = dev.stream_burst(["AIN0", SCAN_COUNTER], scan_rate=5000, num_scans=7000)
    np.testing.assert_array_equal(data, counter_scans(0, 7000))
    assert wait_for(lambda: not stream_running(sim))


def test_bad_input_raises_without_starting_a_stream(streaming) -> None:
    sim, dev = streaming()
    for call, kind, code in [
        (lambda: dev.stream(["AIN0"], 1000, 0), ValueError, None),
        (lambda: dev.stream(["AIN0"], 1000, 2.5), TypeError, None),
        (lambda: dev.stream(["AIN0"], "fast", 10), TypeError, None),
        (lambda: dev.stream([], 1000, 10), ValueError, None),
        (lambda: dev.stream(["NO_SUCH_REGISTER"], 1000, 10), zrn.ZrnError, zrn.ZRNE_INVALID_NAME),
        # The first channel marks lost scans, so it must be one that never reads 0xFFFF.
        (
            lambda: dev.stream([SCAN_COUNTER, "AIN0"], 1000, 10),
            zrn.ZrnError,
            zrn.ZRNE_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED,
        ),
        (lambda: dev.stream_burst(["AIN0"], 1000, 0), ValueError, None),
    ]:
        with pytest.raises(kind) as caught:
            call()
        if code is not None:
            assert caught.value.code == code
    assert not stream_running(sim)


def test_reads_check_the_array_and_the_stream_state(streaming) -> None:
    _, dev = streaming()
    with dev.stream(["AIN0", "AIN1"], scan_rate=1000, scans_per_read=10) as s:
        for out, kind in [
            (np.zeros((10, 2), dtype=np.float32), TypeError),
            (np.zeros((10, 3)), ValueError),
            (np.zeros(20), ValueError),
            (np.zeros((2, 10)).T, ValueError),  # right shape, not C-contiguous
            ([[0.0, 0.0]] * 10, TypeError),
        ]:
            with pytest.raises(kind):
                s.read(out=out)
        with pytest.raises(ValueError):
            s.read_available(0)
    for call in (s.read, s.read_available, s.receive_buffer):
        with pytest.raises(zrn.ZrnError) as caught:
            call()
        assert caught.value.code == zrn.ZRNE_STREAM_NOT_RUNNING
    s.stop()  # a second stop does nothing


def test_closing_the_device_under_a_stream_leaves_a_clean_exit(streaming) -> None:
    sim, dev = streaming()
    with dev.stream(["AIN0"], scan_rate=1000, scans_per_read=10) as s:
        s.read()
        dev.close()
    assert not s.running
    assert wait_for(lambda: not stream_running(sim))
    with pytest.raises(zrn.ZrnError) as caught:
        dev.stream(["AIN0"], 1000, 10)
    assert caught.value.code == zrn.ZRNE_INVALID_HANDLE


def test_callback_hands_over_every_block_until_the_stream_stops(streaming) -> None:
    sim, dev = streaming("--signal", "AIN0=counter:start=0,step=1", binary=True)
    blocks = []

    def on_data(stream: zrn.Stream) -> None:
        blocks.append(stream.read())

    with dev.stream(["AIN0", SCAN_COUNTER], 2000, 200, callback=on_data) as s:
        assert wait_for(lambda: len(blocks) >= 10)
    assert not s.running
    calls = len(blocks)
    np.testing.assert_array_equal(np.concatenate(blocks), counter_scans(0, 200 * calls))
    # The stop joined the library's callback thread: nothing is called any more.
    assert wait_for(lambda: not stream_running(sim))
    assert len(blocks) == calls


def test_removing_the_callback_returns_the_reads_to_the_program(streaming) -> None:
    _, dev = streaming("--signal", "AIN0=counter:start=0,step=1", binary=True)
    blocks = []
    with dev.stream(["AIN0", SCAN_COUNTER], 2000, 100) as s:
        s.set_callback(lambda stream: blocks.append(stream.read()))
        assert wait_for(lambda: len(blocks) >= 3)
        s.set_callback(None)
        calls = len(blocks)
        block = s.read()
        assert len(blocks) == calls
    np.testing.assert_array_equal(block, counter_scans(100 * calls, 100))


def test_a_failing_callback_is_reported_to_the_program_not_to_the_process(streaming) -> None:
    _, dev = streaming()
    calls = []
    failure = ValueError("the callback's own failure")

    def on_data(stream: zrn.Stream) -> None:
        calls.append(stream.read())
        if len(calls) == 2:
            raise failure

    s = dev.stream("AIN0", 1000, 10, callback=on_data)
    assert wait_for(lambda: s.callback_error is not None)
    # The program's next read raises it, once; the callback is not called again.
    with pytest.raises(ValueError) as caught:
        s.read()
    assert caught.value is failure
    assert s.read().shape == (10, 1)
    assert len(calls) == 2
    s.stop()

    # Setting a callback from the callback's own thread is refused, and reported on leaving
    # the with block.
    with pytest.raises(RuntimeError):
        with dev.stream("AIN0", 1000, 10, callback=lambda st: st.set_callback(None)) as again:
            assert wait_for(lambda: again.callback_error is not None)
    with pytest.raises(TypeError):
        dev.stream("AIN0", 1000, 10, callback=42)


def test_a_callback_may_stop_its_stream(streaming) -> None:
    sim, dev = streaming()
    blocks = []

    def take_three(stream: zrn.Stream) -> None:
        blocks.append(stream.read())
        if len(blocks) == 3:
            stream.stop()

    s = dev.stream("AIN0", 1000, 10, callback=take_three)
    assert wait_for(lambda: not stream_running(sim))
    assert not s.running and len(blocks) == 3
    s.stop()  # nothing left to report


def test_restart_runs_the_same_stream_again(streaming) -> None:
    sim, dev = streaming("--signal", "AIN0=counter:start=0,step=1", binary=True)
    blocks = []
    with dev.stream(["AIN0", SCAN_COUNTER], 1000, 50) as s:
        first = s.read()
        s.stop()
        assert wait_for(lambda: not stream_running(sim))
        s.restart()
        assert s.running and stream_running(sim)
        # The device counts its scans from the enable.
        np.testing.assert_array_equal(s.read(), first)
        s.set_callback(lambda stream: blocks.append(stream.read()))
        s.stop()
        s.restart()  # with its callback
        assert wait_for(lambda: len(blocks) >= 2)
    np.testing.assert_array_equal(blocks[0], first)


def test_a_newer_stream_retires_the_older_object(streaming) -> None:
    _, dev = streaming()
    old = dev.stream("AIN0", 1000, 10)
    new = dev.stream(["AIN0", "AIN1", "AIN2"], 1000, 500)
    # The library now writes 500 scans of three channels per read: the old object's array
    # would not hold them.
    for call in (old.read, old.read_available, old.restart):
        with pytest.raises(zrn.ZrnError) as caught:
            call()
        assert caught.value.code in (zrn.ZRNE_STREAM_NOT_RUNNING, zrn.ZRNE_NO_STREAM_MANAGER)
    assert new.read().shape == (500, 3)
    new.stop()
    dev.stream_burst("AIN0", 1000, 10)
    with pytest.raises(zrn.ZrnError):
        new.restart()
