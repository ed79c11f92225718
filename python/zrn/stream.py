"""Streams in: a device scans a list of registers at a fixed rate and the library hands the
scans over in blocks, each written by the library straight into a NumPy array."""

import atexit
import threading
import time
from ctypes import byref, c_double, c_int, c_uint
from types import TracebackType
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterator, List, Optional, Sequence, Type

import numpy as np

from . import _constants
from ._library import STREAM_CALLBACK, library
from .errors import ZrnError, check

if TYPE_CHECKING:  # pragma: no cover
    from .device import Device, Register

#: The value of every sample of a scan the device did not deliver. After the device's buffer
#: overflowed, the lost scans come back as scans of this value in their place, so the scan
#: index stays in step with time.
DUMMY_VALUE = -9999.0


def is_stream_in(address: int) -> bool:
    """Whether a scan-list entry delivers a sample per scan: all do but the stream block's
    control registers (4800-4898), of which only the scan time (4895, 4897) and the scan
    counter (4898) do."""
    return not 4800 <= address <= 4898 or address in (4895, 4897, 4898)


def dummy_scans(data: np.ndarray) -> np.ndarray:
    """A boolean per scan of a (scans, channels) block: True where the scan is a recovery
    marker (:data:`DUMMY_VALUE`) standing in for a scan the device lost."""
    block = np.asarray(data)
    if block.ndim != 2:
        raise ValueError(f"a stream block has shape (scans, channels), not {block.shape}")
    return block[:, 0] == DUMMY_VALUE


#: What a stream callback is given: the stream, so that it can call :meth:`Stream.read`.
StreamCallback = Callable[["Stream"], Any]

# The newest Stream of each device handle. The library keeps one stream per device: a new start
# replaces the old stream, whose object must then stop reading (its array would no longer fit
# the scans the library writes). Holding the Stream also keeps its callback's C thunk alive for
# as long as the library may call it: until the handle's next stream, or the device's close,
# has joined the library's callback thread.
_streams: Dict[int, "Stream"] = {}
_streams_lock = threading.Lock()


def _replace(handle: int, stream: Optional["Stream"]) -> None:
    """``stream`` becomes the handle's current stream (None: the handle has none)."""
    with _streams_lock:
        old = _streams.pop(handle, None)
        if stream is not None:
            _streams[handle] = stream
    if old is not None and old is not stream:
        old._running = False


def _retire(handle: int) -> None:
    """Marks the handle's stream replaced, keeping it (and its callback) alive: a start that
    fails may or may not have ended the library's previous stream."""
    with _streams_lock:
        old = _streams.get(handle)
    if old is not None:
        old._running = False


def _forget_all() -> None:
    """After every device was closed: no library thread calls a callback any more."""
    with _streams_lock:
        old = list(_streams.values())
        _streams.clear()
    for stream in old:
        stream._running = False


@atexit.register
def _remove_callbacks_at_exit() -> None:
    # A library thread must not enter the interpreter while it shuts down: removing a callback
    # joins the library's callback thread.
    with _streams_lock:
        live = [s for s in _streams.values() if s._callback is not None]
    for stream in live:
        try:
            library().ZRN_SetStreamCallback(stream._handle, STREAM_CALLBACK(0), None)
        except Exception:  # pragma: no cover - nothing left to report to at exit
            pass


class _Callback:
    """A Python callable behind a C stream callback. Nothing it raises reaches the library's
    thread: the first exception is kept for the program's next read or stop, and the callable
    is not called again until it is set anew (or the stream restarted)."""

    def __init__(self, stream: "Stream", function: StreamCallback) -> None:
        self.stream = stream
        self.function = function
        self.thread: Optional[int] = None  # the library thread while it runs the function
        self.failed = False
        self.thunk = STREAM_CALLBACK(self._call)

    def _call(self, _argument: Any) -> None:
        stream = self.stream
        if self.failed or not stream._running:
            # The library calls again as long as a read's worth waits and nobody reads it:
            # pause instead of spinning on the interpreter's lock.
            time.sleep(min(0.05, stream.scans_per_read / max(stream.scan_rate, 1.0)))
            return
        self.thread = threading.get_ident()
        try:
            self.function(stream)
        except BaseException as error:  # noqa: B036 - nothing may unwind into the library
            if not stream._ends_quietly(error):
                self.failed = True
                stream._keep_error(error)
        finally:
            self.thread = None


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
        callback: Optional[StreamCallback] = None,
    ) -> None:
        from .device import _register_list, _resolve  # device imports this module

        self._device = device
        self._running = False
        self._callback: Optional[_Callback] = None
        self._callback_error: Optional[BaseException] = None
        if callback is not None and not callable(callback):
            raise TypeError(f"callback must be callable, not {type(callback).__name__}")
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
        #: The scan-list entries that deliver data, in order: the columns of each block.
        #: (Entries that play a stream-out give none.)
        self.channels: List[str] = [r.label for r in resolved if is_stream_in(r.address)]
        self.scans_per_read = scans_per_read
        #: Scans waiting in the device and whole scans waiting in the library, as of the
        #: last read (-1 before the first).
        self.device_backlog = -1
        self.library_backlog = -1
        self._lib = library()
        handle = device._live_handle()
        addresses = (c_int * len(resolved))(*[r.address for r in resolved])
        rate = c_double(float(scan_rate))
        self._handle = handle
        #: The scan rate the device runs at (scans/s): its clock divides into whole ticks,
        #: so it can differ a little from the rate asked for.
        self.scan_rate: float = float(scan_rate)
        _retire(handle)
        check(
            self._lib.ZRN_eStreamStart(handle, scans_per_read, len(resolved), addresses, byref(rate)),
            "stream start",
        )
        self.scan_rate = rate.value
        self._running = True
        _replace(handle, self)
        if callback is not None:
            try:
                self.set_callback(callback)
            except BaseException:
                self.stop()
                raise

    # -- lifetime -------------------------------------------------------------------------

    @property
    def running(self) -> bool:
        """True until :meth:`stop`."""
        return self._running

    def stop(self) -> None:
        """Stops the stream. Stopping twice, or after the device was closed, does nothing.

        Then raises what the callback raised, if it raised since the last report. Called from
        the callback, it stops the stream once the callback has returned.
        """
        if self._running:
            self._running = False
            if self._in_callback():
                # The library's stop waits for the callback thread: stop from another thread.
                threading.Thread(target=self._stop_later, name="zrn stream stop").start()
                return
            self._stop_device()
        self._raise_callback_error()

    def _stop_device(self) -> None:
        code = self._lib.ZRN_eStreamStop(self._handle)
        # Closing the device ends its stream: the state asked for.
        if code != _constants.ZRNE_INVALID_HANDLE:
            check(code, "stream stop")

    def _stop_later(self) -> None:
        try:
            self._stop_device()
        except ZrnError as error:
            self._keep_error(error)

    def restart(self) -> None:
        """Starts the stopped stream again with the same configuration (the device counts its
        scans from 0 again), and its callback, if it has one. Raises what the callback raised
        before, if that was not reported yet."""
        self._raise_callback_error()
        with _streams_lock:
            current = _streams.get(self._handle) is self
        if not current:
            raise ZrnError(
                _constants.ZRNE_NO_STREAM_MANAGER, context="a newer stream replaced this one"
            )
        if self._callback is not None:
            self._callback.failed = False
        # The library starts the callback thread again with the stream: running already.
        self._running = True
        try:
            check(self._lib.ZRN_StreamRestart(self._handle), "stream restart")
        except BaseException:
            self._running = False
            raise

    # -- callback -------------------------------------------------------------------------

    def set_callback(self, function: Optional[StreamCallback]) -> None:
        """Calls ``function(stream)`` from a library thread whenever a read's worth of scans
        is waiting, and once more after the stream failed, so that its :meth:`read` raises
        the failure. None removes the callback.

        The callback typically calls :meth:`read`. An exception it raises is kept and raised
        by the program's next :meth:`read`, :meth:`read_available` or :meth:`stop` (also on
        leaving the ``with`` block); the callback is not called again until set again. The
        callback may call :meth:`stop`, but not set a callback.
        """
        if function is not None and not callable(function):
            raise TypeError(f"callback must be callable, not {type(function).__name__}")
        if self._in_callback():
            raise RuntimeError("a stream callback cannot set the stream's callback")
        self._live()
        self._install(_Callback(self, function) if function is not None else None)

    def _install(self, callback: Optional["_Callback"]) -> None:
        thunk = callback.thunk if callback is not None else STREAM_CALLBACK(0)  # null: none
        check(self._lib.ZRN_SetStreamCallback(self._handle, thunk, None), "stream callback")
        # The library joined the previous callback thread: the previous thunk may go.
        self._callback = callback

    def _in_callback(self) -> bool:
        callback = self._callback
        return callback is not None and callback.thread == threading.get_ident()

    def _ends_quietly(self, error: BaseException) -> bool:
        """A read refused because the stream is stopping is how a callback learns of the stop,
        not a failure."""
        if not isinstance(error, ZrnError):
            return False
        return error.code == _constants.ZRNE_STREAM_STOPPING or not self._running

    def _keep_error(self, error: BaseException) -> None:
        if self._callback_error is None:
            self._callback_error = error

    def _raise_callback_error(self) -> None:
        error, self._callback_error = self._callback_error, None
        if error is not None:
            raise error

    @property
    def callback_error(self) -> Optional[BaseException]:
        """What the callback raised, until the program's next read or stop raises it."""
        return self._callback_error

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
        # The block's own exception is the one to see: a failing stop (or the callback's
        # failure) must not replace it.
        try:
            self.stop()
        except Exception:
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
        if not self._in_callback():
            self._raise_callback_error()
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
    _retire(handle)
    code = library().ZRN_StreamBurst(
        handle, len(resolved), addresses, byref(rate), num_scans, target.ctypes.data
    )
    check(code, "stream burst")
    _replace(handle, None)
    return target
