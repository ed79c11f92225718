"""Streams in: a device scans a list of registers at a fixed rate and the library hands the
scans over in blocks, each written by the library straight into a NumPy array."""

from ctypes import byref, c_double, c_int, c_uint
from types import TracebackType
from typing import TYPE_CHECKING, Iterator, List, Optional, Sequence, Type

import numpy as np

from . import _constants
from ._library import library
from .errors import ZrnError, check

if TYPE_CHECKING:  # pragma: no cover
    from .device import Device, Register

#: The value of every sample of a scan the device did not deliver. After the device's buffer
#: overflowed, the lost scans come back as scans of this value in their place, so the scan
#: index stays in step with time.
DUMMY_VALUE = -9999.0


def dummy_scans(data: np.ndarray) -> np.ndarray:
    """A boolean per scan of a (scans, channels) block: True where the scan is a recovery
    marker (:data:`DUMMY_VALUE`) standing in for a scan the device lost."""
    block = np.asarray(data)
    if block.ndim != 2:
        raise ValueError(f"a stream block has shape (scans, channels), not {block.shape}")
    return block[:, 0] == DUMMY_VALUE


class Stream:
    """A running stream of one device. Made by :meth:`zrn.Device.stream`; a context manager
    that stops the stream on leaving the block, also on an exception.

    Iterating gives one (scans_per_read, channels) float64 array per read, each a new array
    that the library fills directly. :meth:`read` can fill an array of the caller's instead.
    """

    def __init__(
        self,
        device: "Device",
        registers: Sequence["Register"],
        scan_rate: float,
        scans_per_read: int,
    ) -> None:
        from .device import _register_list, _resolve  # device imports this module

        self._device = device
        self._running = False
        wanted = _register_list(registers)
        if not wanted:
            raise ValueError("a stream needs at least one register")
        if isinstance(scans_per_read, bool) or not isinstance(scans_per_read, int):
            raise TypeError(f"scans_per_read must be an int, not {type(scans_per_read).__name__}")
        if scans_per_read < 1:
            raise ValueError(f"scans_per_read must be at least 1, not {scans_per_read}")
        if isinstance(scan_rate, bool) or not isinstance(scan_rate, (int, float)):
            raise TypeError(f"scan_rate must be a number, not {type(scan_rate).__name__}")
        resolved = _resolve(wanted, need_type=False)
        self.channels: List[str] = [r.label for r in resolved]
        self.scans_per_read = scans_per_read
        #: Scans waiting in the device and whole scans waiting in the library, as of the
        #: last read (-1 before the first).
        self.device_backlog = -1
        self.library_backlog = -1
        self._lib = library()
        handle = device._live_handle()
        addresses = (c_int * len(resolved))(*[r.address for r in resolved])
        rate = c_double(float(scan_rate))
        check(
            self._lib.ZRN_eStreamStart(handle, scans_per_read, len(resolved), addresses, byref(rate)),
            "stream start",
        )
        self._handle = handle
        self._running = True
        #: The scan rate the device runs at (scans/s): its clock divides into whole ticks,
        #: so it can differ a little from the rate asked for.
        self.scan_rate: float = rate.value

    # -- lifetime -------------------------------------------------------------------------

    @property
    def running(self) -> bool:
        """True until :meth:`stop`."""
        return self._running

    def stop(self) -> None:
        """Stops the stream. Stopping twice, or after the device was closed, does nothing."""
        if not self._running:
            return
        self._running = False
        code = self._lib.ZRN_eStreamStop(self._handle)
        # Closing the device ends its stream: the state asked for.
        if code != _constants.ZRNE_INVALID_HANDLE:
            check(code, "stream stop")

    def __enter__(self) -> "Stream":
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        error: Optional[BaseException],
        trace: Optional[TracebackType],
    ) -> None:
        if error is None:
            self.stop()
            return
        # The block's own exception is the one to see: a failing stop must not replace it.
        try:
            self.stop()
        except ZrnError:
            pass

    def __repr__(self) -> str:
        state = "running" if self._running else "stopped"
        return f"<zrn.Stream {self.channels} at {self.scan_rate} scans/s {state}>"

    # -- data -----------------------------------------------------------------------------

    def _check_out(self, out: np.ndarray) -> np.ndarray:
        shape = (self.scans_per_read, len(self.channels))
        if not isinstance(out, np.ndarray):
            raise TypeError(f"out must be a NumPy array, not {type(out).__name__}")
        if out.dtype != np.float64:
            raise TypeError(f"out must be float64, not {out.dtype}")
        if out.shape != shape:
            raise ValueError(f"out must have shape {shape}, not {out.shape}")
        if not (out.flags.c_contiguous and out.flags.writeable):
            raise ValueError("out must be C-contiguous and writeable")
        return out

    def _live(self) -> int:
        if not self._running:
            raise ZrnError(_constants.ZRNE_STREAM_NOT_RUNNING, context="the stream is stopped")
        return self._handle

    def read(self, out: Optional[np.ndarray] = None) -> np.ndarray:
        """Waits for ``scans_per_read`` scans and returns them as a (scans, channels) float64
        array, written by the library into ``out`` when given (same shape, C-contiguous).
        Raises :class:`zrn.ZrnError` with the code that ended the stream, if it ended."""
        handle = self._live()
        if out is None:
            target = np.empty((self.scans_per_read, len(self.channels)), dtype=np.float64)
        else:
            target = self._check_out(out)
        device_backlog, library_backlog = c_int(-1), c_int(-1)
        code = self._lib.ZRN_eStreamRead(
            handle, target.ctypes.data, byref(device_backlog), byref(library_backlog)
        )
        check(code, "stream read")
        self.device_backlog = device_backlog.value
        self.library_backlog = library_backlog.value
        return target

    def read_available(self, max_scans: Optional[int] = None) -> np.ndarray:
        """Returns at once with the whole scans waiting (at most ``max_scans``, by default
        ``scans_per_read``): a (scans, channels) array, with no rows when none are waiting."""
        handle = self._live()
        limit = self.scans_per_read if max_scans is None else max_scans
        if isinstance(limit, bool) or not isinstance(limit, int) or limit < 1:
            raise ValueError(f"max_scans must be a positive int, not {limit!r}")
        channels = len(self.channels)
        target = np.empty((limit, channels), dtype=np.float64)
        count, device_backlog, library_backlog = c_int(0), c_int(-1), c_int(-1)
        code = self._lib.ZRN_eStreamReadNoWait(
            handle,
            limit * channels,
            target.ctypes.data,
            byref(count),
            byref(device_backlog),
            byref(library_backlog),
        )
        check(code, "stream read")
        self.device_backlog = device_backlog.value
        self.library_backlog = library_backlog.value
        return target[: count.value // channels]

    def receive_buffer(self) -> "tuple[int, int]":
        """The stream socket's receive buffer size and the bytes waiting in it."""
        size, waiting = c_uint(0), c_uint(0)
        check(
            self._lib.ZRN_GetStreamTCPReceiveBufferStatus(self._live(), byref(size), byref(waiting)),
            "stream receive buffer",
        )
        return size.value, waiting.value

    def __iter__(self) -> Iterator[np.ndarray]:
        """One block per read until the stream is stopped (then the iteration ends)."""
        while self._running:
            try:
                block = self.read()
            except ZrnError as error:
                if error.code == _constants.ZRNE_STREAM_STOPPING:
                    return
                raise
            yield block


def burst(
    device: "Device", registers: Sequence["Register"], scan_rate: float, num_scans: int
) -> np.ndarray:
    """Streams ``num_scans`` scans and stops: a (num_scans, channels) float64 array."""
    from .device import _register_list, _resolve

    wanted = _register_list(registers)
    if not wanted:
        raise ValueError("a burst needs at least one register")
    if isinstance(num_scans, bool) or not isinstance(num_scans, int) or num_scans < 1:
        raise ValueError(f"num_scans must be a positive int, not {num_scans!r}")
    resolved = _resolve(wanted, need_type=False)
    handle = device._live_handle()
    addresses = (c_int * len(resolved))(*[r.address for r in resolved])
    rate = c_double(float(scan_rate))
    target = np.empty((num_scans, len(resolved)), dtype=np.float64)
    code = library().ZRN_StreamBurst(
        handle, len(resolved), addresses, byref(rate), num_scans, target.ctypes.data
    )
    check(code, "stream burst")
    return target
