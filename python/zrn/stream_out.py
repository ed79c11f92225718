"""Streams out: the device writes a buffer of values to a register once per scan, in step
with a stream. A periodic stream-out repeats one waveform; an aperiodic one plays values that
the program keeps queueing while the stream runs."""

from ctypes import byref, c_int
from typing import TYPE_CHECKING, Any, Optional

import numpy as np

from ._library import library
from .errors import check

if TYPE_CHECKING:  # pragma: no cover
    from .device import Device, Register

#: Stream-out slots of a device (index 0 to 3).
STREAM_OUTS = 4
#: The highest scan rate a stream-out plays at (scans/s).
MAX_SCAN_RATE = 100000.0


class StreamOut:
    """One configured stream-out slot of a device. Made by :meth:`zrn.Device.stream_out`.

    It plays once its scan-list entry is in a stream: put the object itself (or
    :attr:`register`) in the registers of :meth:`zrn.Device.stream`, which must run at the same
    scan rate. It stays configured until the slot is configured again or the device closes.
    """

    def __init__(
        self,
        device: "Device",
        index: int,
        target: str,
        scan_rate: float,
        loop: Optional[np.ndarray],
    ) -> None:
        self._device = device
        #: The slot, 0 to 3.
        self.index = index
        #: The register the device writes each scan.
        self.target = target
        #: Scans per second; the stream that plays it must run at this rate.
        self.scan_rate = scan_rate
        #: The repeated waveform of a periodic stream-out (a copy), None for an aperiodic one.
        self.loop = loop

    @property
    def register(self) -> str:
        """The scan-list entry that plays this stream-out ("STREAM_OUT0" to "STREAM_OUT3")."""
        return f"STREAM_OUT{self.index}"

    @property
    def periodic(self) -> bool:
        return self.loop is not None

    def write(self, values: Any) -> int:
        """Queues values (a 1-D array of numbers) to be played after those already queued;
        aperiodic stream-outs only. Returns the room left in the library's queue, in values:
        at most ``ZRN_STREAM_OUT_BUFFER_MAX_NUM_SECONDS`` × scan rate values wait there, and
        queueing more than the room raises :class:`zrn.ZrnError`
        (``ZRNE_STREAM_OUT_QUEUE_OVERFLOW``) after a second's wait for room."""
        from .device import _float64_vector

        data = _float64_vector(values, "stream-out values")
        room = c_int(0)
        check(
            library().ZRN_WriteAperiodicStreamOut(
                self._device._live_handle(), self.index, len(data), data.ctypes.data, byref(room)
            ),
            "stream-out write",
        )
        return room.value

    def __repr__(self) -> str:
        kind = f"periodic, {len(self.loop)} values" if self.loop is not None else "aperiodic"
        return f"<zrn.StreamOut {self.register} -> {self.target} at {self.scan_rate} scans/s {kind}>"


def scan_entries(registers: Any) -> Any:
    """A scan list with each stream-out replaced by the entry that plays it (anything that is
    not a list of registers is passed on, for the stream to refuse)."""
    if isinstance(registers, StreamOut):
        return [registers.register]
    if isinstance(registers, (str, bytes, bytearray)) or not hasattr(registers, "__iter__"):
        return registers
    return [r.register if isinstance(r, StreamOut) else r for r in registers]


def configure(
    device: "Device",
    target: "Register",
    values: Any,
    scan_rate: float,
    index: int,
) -> StreamOut:
    """Configures slot ``index`` (see :meth:`zrn.Device.stream_out`)."""
    from .device import _float64_vector, _resolve_one

    if isinstance(index, bool) or not isinstance(index, (int, np.integer)):
        raise TypeError(f"index must be an int, not {type(index).__name__}")
    if isinstance(scan_rate, bool) or not isinstance(scan_rate, (int, float, np.number)):
        raise TypeError(f"scan_rate must be a number, not {type(scan_rate).__name__}")
    loop = None if values is None else _float64_vector(values, "stream-out values").copy()
    if loop is not None and len(loop) == 0:
        raise ValueError("a periodic stream-out needs at least one value")
    resolved = _resolve_one(target, need_type=False)
    handle = device._live_handle()
    lib = library()
    if loop is None:
        code = lib.ZRN_InitializeAperiodicStreamOut(
            handle, int(index), resolved.address, float(scan_rate)
        )
    else:
        code = lib.ZRN_PeriodicStreamOut(
            handle, int(index), resolved.address, float(scan_rate), len(loop), loop.ctypes.data
        )
    check(code, "stream-out")
    return StreamOut(device, int(index), resolved.label, float(scan_rate), loop)
