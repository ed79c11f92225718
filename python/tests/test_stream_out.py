"""Streams out against zrn-sim: waveforms from NumPy arrays played on DAC0 and read back, scan
for scan, on an analog input looped back to it; bad input."""

from typing import Callable, Iterator, Tuple

import numpy as np
import pytest

import zrn
from conftest import Simulator

RATE = 1000


@pytest.fixture
def looped(start_sim: Callable[..., Simulator]) -> Iterator[Tuple[Simulator, zrn.Device]]:
    """A K7 whose AIN0 reads what DAC0 was last given, open with its stream port."""
    saved = zrn.config["ZRN_STREAM_PORT"]
    sim = start_sim("--type", "K7", "--signal", "AIN0=loopback:DAC0")
    zrn.config["ZRN_STREAM_PORT"] = sim.first.stream_port
    with zrn.open("K7", "TCP", sim.first.identifier) as device:
        yield sim, device
    zrn.config["ZRN_STREAM_PORT"] = saved


def volts_read_back(dev: zrn.Device, out: zrn.StreamOut, scans: int) -> np.ndarray:
    with dev.stream(["AIN0", out], scan_rate=RATE, scans_per_read=scans) as s:
        assert s.channels == ["AIN0"]  # the stream-out entry delivers no data
        return np.round(s.read()[:, 0], 3)


def test_a_periodic_waveform_repeats_scan_for_scan(looped) -> None:
    _, dev = looped
    wave = np.array([0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5])
    out = dev.stream_out("DAC0", wave, scan_rate=RATE)
    assert (out.register, out.target, out.periodic) == ("STREAM_OUT0", "DAC0", True)
    wave[:] = 0  # the slot took a copy
    volts = volts_read_back(dev, out, 200)
    # Once playing, every scan has the next value of the loop, round and round.
    playing = volts[np.argmax(volts == 0.5):]
    assert len(playing) > 150
    expected = np.resize(out.loop, len(playing))
    np.testing.assert_allclose(playing, expected, atol=0.002)


def test_aperiodic_values_play_in_the_order_written(looped) -> None:
    _, dev = looped
    out = dev.stream_out("DAC0", scan_rate=RATE, index=2)
    assert not out.periodic and out.register == "STREAM_OUT2"
    ramp = np.arange(1, 301) / 100.0  # 0.01 V to 3.00 V, one step per scan
    room = out.write(ramp)
    assert room >= 0 and out.write(np.array([])) >= room
    volts = volts_read_back(dev, out, 400)
    played = volts[volts > 0]
    np.testing.assert_allclose(played[: len(ramp)], ramp, atol=0.002)


def test_a_scan_list_of_stream_outs_only_reads_nothing(looped) -> None:
    sim, dev = looped
    out = dev.stream_out("DAC0", [1.25], scan_rate=RATE)
    with dev.stream(out, scan_rate=RATE, scans_per_read=10) as s:
        assert s.channels == []
        with pytest.raises(zrn.ZrnError) as caught:
            s.read()
        assert caught.value.code == zrn.ZRNE_CANNOT_READ_OUT_ONLY_STREAM
    assert sim.command("get DAC0") == "ok 1.25"


def test_bad_input_raises_clearly(looped) -> None:
    _, dev = looped
    periodic = dev.stream_out("DAC0", [1.0, 2.0], scan_rate=RATE)
    aperiodic = dev.stream_out("DAC0", scan_rate=RATE, index=1)
    for call, kind, code in [
        (lambda: dev.stream_out("DAC0", [], scan_rate=RATE), ValueError, None),
        (lambda: dev.stream_out("DAC0", [[1.0, 2.0]], scan_rate=RATE), ValueError, None),
        (lambda: dev.stream_out("DAC0", ["1.0"], scan_rate=RATE), TypeError, None),
        (lambda: dev.stream_out("DAC0", [1.0], scan_rate="fast"), TypeError, None),
        (lambda: dev.stream_out("DAC0", [1.0], scan_rate=RATE, index=1.0), TypeError, None),
        (lambda: dev.stream_out("DAC0", [1.0], scan_rate=RATE, index=4), zrn.ZrnError,
         zrn.ZRNE_INVALID_STREAM_OUT_INDEX),
        (lambda: dev.stream_out("DAC0", [1.0], scan_rate=100000.5), zrn.ZrnError,
         zrn.ZRNE_INVALID_PARAMETER),
        (lambda: dev.stream_out("NO_SUCH_REGISTER", [1.0], scan_rate=RATE), zrn.ZrnError,
         zrn.ZRNE_INVALID_NAME),
        (lambda: periodic.write([1.0]), zrn.ZrnError, zrn.ZRNE_STREAM_OUT_SLOT_NOT_APERIODIC),
        (lambda: aperiodic.write(np.zeros((2, 2))), ValueError, None),
        (lambda: aperiodic.write(np.array([1 + 2j])), TypeError, None),
        # The stream must run at the stream-outs' rate.
        (lambda: dev.stream(["AIN0", periodic], RATE * 2, 10), zrn.ZrnError,
         zrn.ZRNE_STREAM_OUT_RATE_MISMATCH),
    ]:
        with pytest.raises(kind) as caught:
            call()
        if code is not None:
            assert caught.value.code == code
    dev.close()
    with pytest.raises(zrn.ZrnError) as caught:
        aperiodic.write([1.0])
    assert caught.value.code == zrn.ZRNE_INVALID_HANDLE
