"""Opening devices and reading and writing their registers."""

import ipaddress
import numbers
from ctypes import byref, c_char_p, c_double, c_int, create_string_buffer
from dataclasses import dataclass
from types import TracebackType
from typing import (
    Any,
    Dict,
    Iterable,
    List,
    Mapping,
    NamedTuple,
    Optional,
    Sequence,
    Tuple,
    TYPE_CHECKING,
    Type,
    Union,
)

import numpy as np

from . import _constants
from ._library import library
from .enums import ConnectionType, DataType, DeviceType, coerce
from .errors import ZrnError, check

if TYPE_CHECKING:  # pragma: no cover
    from .stream import Stream, StreamCallback

#: Characters a string register holds (ZRN_STRING_MAX_SIZE - 1).
STRING_CHARS = 49
#: The identifier of the software demo device, which needs no hardware (every read gives 0).
DEMO = "ZRN_DEMO_MODE"

#: A register: its name ("AIN0"), its address (60028; its type comes from the constants file),
#: or an address with an explicit type ((56000, "UINT32") or (56000, DataType.UINT32)).
Register = Union[str, int, Tuple[int, Union[DataType, int, str]]]
#: A value read or written: a number for numeric and byte registers, text for strings.
Value = Union[float, str]

_NOTHING: Any = object()
_NO_ADDRESS = -1  # ErrorAddress stays at this value unless the device names an address


class _Resolved(NamedTuple):
    address: int
    type: int
    label: str  # what the caller wrote, for messages


_STRING = int(DataType.STRING)
_ZEROS = [0.0] * STRING_CHARS


@dataclass(frozen=True)
class DeviceInfo:
    """What an open device is (``Device.info``)."""

    device_type: Union[DeviceType, int]
    connection_type: Union[ConnectionType, int]
    serial_number: int
    ip_address: str  # "0.0.0.0" over USB
    port: int  # the USB pipe over USB
    max_bytes_per_packet: int


def _text_argument(value: Union[str, int, None], what: str) -> bytes:
    """A text argument of the open calls: a name or a number, encoded for C."""
    if value is None:
        return b"ANY"
    if isinstance(value, bool) or not isinstance(value, (str, int)):
        raise TypeError(f"{what} must be a str or an int, not {type(value).__name__}")
    text = str(int(value)) if isinstance(value, int) else value
    if "\0" in text:
        raise ValueError(f"{what} contains a NUL character")
    return text.encode("utf-8")


_ENCODED_NAMES: Dict[str, bytes] = {}
_ENCODED_NAMES_MAX = 4096  # a program uses a few dozen names; bound it all the same


def _name_bytes(name: str) -> bytes:
    """A register name for C, cached: the single-register calls are on the fast path."""
    encoded = _ENCODED_NAMES.get(name)
    if encoded is not None:
        return encoded
    if "\0" in name:
        raise ValueError(f"register name {name!r} contains a NUL character")
    encoded = name.encode("utf-8")
    if len(_ENCODED_NAMES) >= _ENCODED_NAMES_MAX:
        _ENCODED_NAMES.clear()
    _ENCODED_NAMES[name] = encoded
    return encoded


def _number(value: Any, label: str) -> float:
    """A value to write to a numeric register."""
    if isinstance(value, (numbers.Real, np.bool_)):
        return float(value)
    raise TypeError(f"{label} takes a number, not {type(value).__name__}")


def _string_values(text: Any, label: str) -> List[float]:
    """The 49 values of a string frame: the UTF-8 bytes, then zeros."""
    if not isinstance(text, str):
        raise TypeError(f"{label} is a string register and takes a str, not {type(text).__name__}")
    data = text.encode("utf-8")
    if b"\0" in data:
        raise ValueError(f"the text for {label} contains a NUL character")
    if len(data) > STRING_CHARS:
        raise ZrnError(
            _constants.ZRNE_INVALID_LENGTH,
            context=f"{label}: {len(data)} bytes, at most {STRING_CHARS}",
        )
    return [float(b) for b in data] + [0.0] * (STRING_CHARS - len(data))


def _decode_string(values: Sequence[float]) -> str:
    data = bytes(int(v) & 0xFF for v in values)
    return data.split(b"\0", 1)[0].decode("utf-8", errors="replace")


def _float64_vector(values: Any, what: str) -> np.ndarray:
    """A contiguous 1-D float64 copy (or view) of numbers; TypeError for non-numbers."""
    array = np.asarray(values)
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{what} must hold real numbers, not {array.dtype}")
    if array.ndim != 1:
        raise ValueError(f"{what} must be one-dimensional, not of shape {array.shape}")
    return np.ascontiguousarray(array, dtype=np.float64)


class Device:
    """An open device. Use it as a context manager, or call :meth:`close`.

    Several threads may use one device at once; the library runs one request per device at a
    time. Opening a device that is already open in this process gives the same handle again,
    and closing either object closes it for both.
    """

    def __init__(self, handle: int) -> None:
        self._handle = handle
        self._closed = False
        # Bound once: a single read is a handful of Python steps around one C call.
        self._read_name = library().ZRN_eReadName
        self._addresses = library().ZRN_eAddresses

    # -- lifetime -----------------------------------------------------------------------

    @property
    def handle(self) -> int:
        """The library's handle for the C calls."""
        return self._handle

    @property
    def closed(self) -> bool:
        """True once :meth:`close` was called on this object."""
        return self._closed

    def close(self) -> None:
        """Closes the device (its stream stops). Closing twice does nothing."""
        if self._closed:
            return
        self._closed = True
        code = library().ZRN_Close(self._handle)
        from .stream import _replace

        _replace(self._handle, None)  # the close ended the device's stream and its callback
        # Already closed elsewhere (ZRN_CloseAll, another object with this handle): the device
        # is in the state asked for.
        if code != _constants.ZRNE_INVALID_HANDLE:
            check(code, "close")

    def __enter__(self) -> "Device":
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        error: Optional[BaseException],
        trace: Optional[TracebackType],
    ) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"<zrn.Device handle={self._handle} {state}>"

    def _live_handle(self) -> int:
        if self._closed:
            raise ZrnError(_constants.ZRNE_INVALID_HANDLE, context="the device is closed")
        return self._handle

    # -- what it is ---------------------------------------------------------------------

    @property
    def info(self) -> DeviceInfo:
        """Device type, connection type, serial number, IP address, port and packet size."""
        fields = [c_int(0) for _ in range(6)]
        check(
            library().ZRN_GetHandleInfo(self._live_handle(), *[byref(f) for f in fields]),
            "info",
        )
        kind, connection, serial, ip, port, packet = (f.value for f in fields)
        return DeviceInfo(
            device_type=_member(DeviceType, kind),
            connection_type=_member(ConnectionType, connection),
            serial_number=serial,
            ip_address=str(ipaddress.IPv4Address(ip & 0xFFFFFFFF)),
            port=port,
            max_bytes_per_packet=packet,
        )

    def allow_yield(self, allow: bool = True) -> None:
        """Lets another program on this computer take this USB device when it opens it
        (the library hands it over and later calls here fail with ZRNE_DEVICE_YIELDED), or,
        with False, keeps it (the default: the other program gets
        ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS, whose text names this process)."""
        mode = 3 if allow else 1  # the library's auto-yield and normal open modes
        check(library().Internal_ZRN_SetOpenMode(self._live_handle(), mode), "allow_yield")

    # -- registers ----------------------------------------------------------------------

    def read(self, registers: Union[Register, Iterable[Register]]) -> Any:
        """Reads one register, or several in one request.

        ``dev.read("AIN0")`` gives a float (a str for a string register);
        ``dev.read(["AIN0", "AIN1", "UNIT_SERIAL_NUMBER"])`` a list in the same order, read in
        as few packets as the device's packet size allows. Registers are names, addresses, or
        (address, type) pairs.
        """
        if self._closed:
            self._live_handle()  # raises
        if registers.__class__ is str:
            # The common case in one C call; a string or byte register falls through. A
            # c_double passed for a double* argument is passed by reference.
            value = c_double()
            code = self._read_name(self._handle, _name_bytes(registers), value)  # type: ignore
            if code == 0:
                return value.value
            if code != _constants.ZRNE_FUNCTION_DOES_NOT_SUPPORT_THIS_TYPE:
                check(code, f"read {registers}")
            return self._transfer([(_resolve_one(registers), None)])[0]  # type: ignore
        if registers.__class__ is list:
            wanted = registers  # the common case: names, checked as they are resolved
        elif _is_register(registers):
            return self._transfer([(_resolve_one(registers), None)])[0]  # type: ignore[arg-type]
        else:
            wanted = _register_list(registers)  # type: ignore[arg-type]
        if not wanted:
            return []
        return self._transfer([(r, None) for r in _resolve(wanted)])  # type: ignore[arg-type]

    def write(
        self,
        registers: Union[Register, Mapping[Register, Value], None] = None,
        value: Any = _NOTHING,
        /,
        **named: Value,
    ) -> None:
        """Writes registers in one request.

        ``dev.write("DAC0", 2.5)``, ``dev.write(DAC0=2.5, DAC1=0)`` or
        ``dev.write({"DAC0": 2.5, (56000, "UINT32"): 7, "UNIT_NAME": "bench"})``.
        """
        handle = self._live_handle()
        pairs: List[Tuple[Register, Any]] = []
        if value is not _NOTHING:
            if not _is_register(registers):
                raise TypeError("write(register, value) takes one register and its value")
            pairs.append((registers, value))  # type: ignore[arg-type]
        elif isinstance(registers, Mapping):
            pairs.extend(registers.items())
        elif registers is not None:
            raise TypeError("write takes a register and a value, a mapping, or name=value")
        pairs.extend(named.items())
        if not pairs:
            return
        first, number = pairs[0]
        if len(pairs) == 1 and isinstance(first, str) and not isinstance(number, str):
            name = first
            label = f"write {name}"
            code = library().ZRN_eWriteName(handle, _name_bytes(name), _number(number, label))
            if code != _constants.ZRNE_FUNCTION_DOES_NOT_SUPPORT_THIS_TYPE:
                check(code, label)
                return
        resolved = _resolve(_register_list([r for r, _ in pairs]))
        self._transfer(list(zip(resolved, [v for _, v in pairs])))

    def _transfer(self, frames: List[Tuple[_Resolved, Any]]) -> List[Any]:
        """One request of frames: a value of None reads, anything else writes."""
        handle = self._live_handle()
        n = len(frames)
        ints = c_int * n
        counts = [STRING_CHARS if reg.type == _STRING else 1 for reg, _ in frames]
        flat: List[float] = []
        for (reg, value), count in zip(frames, counts):
            if value is None:
                flat.extend(_ZEROS[:count])
            elif reg.type == _STRING:
                flat.extend(_string_values(value, reg.label))
            else:
                flat.append(_number(value, reg.label))
        values = (c_double * len(flat))(*flat)
        error_address = c_int(_NO_ADDRESS)
        code = self._addresses(
            handle,
            n,
            ints(*[reg.address for reg, _ in frames]),
            ints(*[reg.type for reg, _ in frames]),
            ints(*[0 if value is None else 1 for _, value in frames]),
            ints(*counts),
            values,
            byref(error_address),
        )
        if code:
            what = "read" if all(v is None for _, v in frames) else "write"
            context = f"{what} {', '.join(reg.label for reg, _ in frames)}"
            check(code, context, _address_or_none(error_address))
        received = values[:]
        results: List[Any] = []
        at = 0
        for (reg, value), count in zip(frames, counts):
            if value is None:
                if reg.type == _STRING:
                    results.append(_decode_string(received[at : at + count]))
                else:
                    results.append(received[at])
            at += count
        return results

    # -- streams ---------------------------------------------------------------------------

    def stream(
        self,
        registers: Union[Register, Iterable[Register]],
        scan_rate: float,
        scans_per_read: int,
        callback: Optional["StreamCallback"] = None,
    ) -> "Stream":
        """Starts streaming ``registers`` (the scan list, in order) at ``scan_rate`` scans/s,
        handed over ``scans_per_read`` scans at a time. Use it in a ``with`` block, which
        stops the stream when the block ends::

            with dev.stream(["AIN0", "AIN1"], scan_rate=10000, scans_per_read=1000) as s:
                for block in s:  # float64 arrays of shape (1000, 2)
                    ...

        ``callback(stream)``, when given, is called from a library thread whenever a read's
        worth is waiting (see :meth:`zrn.Stream.set_callback`). Starting a stream replaces
        the device's previous one, whose object then reads no more.
        """
        from .stream import Stream

        wanted = [registers] if _is_register(registers) else registers
        return Stream(self, wanted, scan_rate, scans_per_read, callback)  # type: ignore[arg-type]

    def stream_burst(
        self, registers: Union[Register, Iterable[Register]], scan_rate: float, num_scans: int
    ) -> np.ndarray:
        """Streams ``num_scans`` scans of ``registers`` and stops: a (num_scans, channels)
        float64 array."""
        from .stream import burst

        wanted = [registers] if _is_register(registers) else registers
        return burst(self, wanted, scan_rate, num_scans)  # type: ignore[arg-type]

    # -- arrays, bytes, strings -----------------------------------------------------------

    def read_array(
        self, register: Register, count: Optional[int] = None, *, out: Optional[np.ndarray] = None
    ) -> np.ndarray:
        """Reads ``count`` values of one register's type (split into packets as needed): a
        buffer register gives ``count`` values from its queue, other registers the values at
        consecutive addresses. With ``out`` (a writable, contiguous 1-D float64 array) the
        library writes into it and it is returned; ``count`` defaults to its length."""
        handle = self._live_handle()
        reg = _resolve_one(register)
        if out is None:
            if count is None:
                raise TypeError("read_array needs a count or an out array")
            target = np.zeros(_count(count), dtype=np.float64)
        else:
            target = _check_out(out, count)
        if len(target) == 0:  # nothing to read; the C call refuses a count of 0
            return target
        error_address = c_int(_NO_ADDRESS)
        code = library().ZRN_eReadAddressArray(
            handle, reg.address, reg.type, len(target), target.ctypes.data, byref(error_address)
        )
        check(code, f"read_array {reg.label}", _address_or_none(error_address))
        return target

    def write_array(self, register: Register, values: Any) -> None:
        """Writes a sequence of numbers to one register (a buffer register queues them; other
        registers take them at consecutive addresses), split into packets as needed."""
        handle = self._live_handle()
        reg = _resolve_one(register)
        data = _float64_vector(values, "values")
        if len(data) == 0:  # nothing to write; the C call refuses a count of 0
            return
        error_address = c_int(_NO_ADDRESS)
        code = library().ZRN_eWriteAddressArray(
            handle, reg.address, reg.type, len(data), data.ctypes.data, byref(error_address)
        )
        check(code, f"write_array {reg.label}", _address_or_none(error_address))

    def read_bytes(self, register: Register, count: int) -> bytes:
        """Reads ``count`` bytes from a register (as type BYTE, whatever its own type)."""
        handle = self._live_handle()
        reg = _resolve_one(register, need_type=False)
        size = _count(count)
        if size == 0:  # nothing to read; the C call refuses a count of 0
            return b""
        buffer = create_string_buffer(size)
        error_address = c_int(_NO_ADDRESS)
        code = library().ZRN_eReadAddressByteArray(
            handle, reg.address, size, buffer, byref(error_address)
        )
        check(code, f"read_bytes {reg.label}", _address_or_none(error_address))
        return buffer.raw[:size]

    def write_bytes(self, register: Register, data: Union[bytes, bytearray, memoryview]) -> None:
        """Writes bytes to a register (as type BYTE)."""
        handle = self._live_handle()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"data must be bytes, not {type(data).__name__}")
        payload = bytes(data)
        reg = _resolve_one(register, need_type=False)
        if not payload:  # nothing to write; the C call refuses a count of 0
            return
        error_address = c_int(_NO_ADDRESS)
        code = library().ZRN_eWriteAddressByteArray(
            handle, reg.address, len(payload), c_char_p(payload), byref(error_address)
        )
        check(code, f"write_bytes {reg.label}", _address_or_none(error_address))

    def read_string(self, register: Register) -> str:
        """Reads a string register (at most 49 characters)."""
        handle = self._live_handle()
        reg = _resolve_string(register)
        buffer = create_string_buffer(STRING_CHARS + 1)
        check(library().ZRN_eReadAddressString(handle, reg.address, buffer), f"read {reg.label}")
        return buffer.value.decode("utf-8", errors="replace")

    def write_string(self, register: Register, text: str) -> None:
        """Writes a string register; more than 49 bytes of UTF-8 raise ZRNE_INVALID_LENGTH."""
        handle = self._live_handle()
        reg = _resolve_string(register)
        _string_values(text, reg.label)  # type, NUL and length checks
        check(
            library().ZRN_eWriteAddressString(handle, reg.address, text.encode("utf-8")),
            f"write {reg.label}",
        )


# -- opening ----------------------------------------------------------------------------------


def open(  # noqa: A001 - the package's entry point, as zrn.open
    device_type: Union[DeviceType, int, str] = "ANY",
    connection: Union[ConnectionType, int, str] = "ANY",
    identifier: Union[str, int, None] = "ANY",
) -> Device:
    """Opens a device.

    Args:
        device_type: "ANY", "K4", "K7", "K8", "KSERIES"... or a :class:`DeviceType`.
        connection: "ANY", "USB", "TCP", "ETHERNET", "WIFI", "ETHERNET_UDP"... or a
            :class:`ConnectionType`.
        identifier: "ANY" (the first device found), a serial number, an IP address with an
            optional ":port", a device name, or :data:`zrn.DEMO` for the demo device.

    Opening by IP address sends no broadcast; "ANY", a serial number or a name search USB and
    the local network (broadcast discovery).
    """
    handle = c_int(0)
    kind = _text_argument(device_type, "device_type")
    link = _text_argument(connection, "connection")
    ident = _text_argument(identifier, "identifier")
    if isinstance(device_type, int) and isinstance(connection, int):
        # Numbers go to the numeric call, which tells an unknown number (1222, 1251) from
        # an unknown text (1275, 1276).
        code = library().ZRN_Open(int(device_type), int(connection), ident, byref(handle))
    else:
        code = library().ZRN_OpenS(kind, link, ident, byref(handle))
    check(code, f"open {device_type} {connection} {identifier}")
    return Device(handle.value)


def close_all() -> None:
    """Closes every device open in this process."""
    code = library().ZRN_CloseAll()
    from .stream import _forget_all

    _forget_all()
    check(code, "close_all")


# -- resolving registers ---------------------------------------------------------------------


def _member(kind: Any, value: int) -> Any:
    try:
        return kind(value)
    except ValueError:
        return value


_INTEGERS = (int, np.integer)
MAX_ADDRESS = 65535  # a register address is a 16-bit field on the wire


def _is_register(value: Any) -> bool:
    if isinstance(value, (bool, np.bool_)):
        return False
    if isinstance(value, (str, *_INTEGERS)):
        return True
    return (
        isinstance(value, tuple)
        and len(value) == 2
        and isinstance(value[0], _INTEGERS)
        and not isinstance(value[0], bool)
    )


def _address(value: Any) -> int:
    """A register address, checked: C would silently wrap a number too large for its int."""
    address = int(value)
    if not 0 <= address <= MAX_ADDRESS:
        raise ValueError(f"register address {address} is outside 0 to {MAX_ADDRESS}")
    return address


def _register_list(registers: Iterable[Register]) -> List[Register]:
    try:
        if isinstance(registers, (bytes, bytearray)):
            raise TypeError
        wanted = list(registers)
    except TypeError:
        raise TypeError(
            "a register is a name, an address or an (address, type) pair, not "
            f"{type(registers).__name__}"
        ) from None
    for r in wanted:
        if not _is_register(r):
            raise TypeError(
                "a register is a name, an address or an (address, type) pair, not "
                f"{r!r} ({type(r).__name__})"
            )
    return wanted


def _resolve(registers: Sequence[Register], need_type: bool = True) -> List[_Resolved]:
    """Addresses and types: names through the constants file (all in one call), addresses
    through the type of the register covering them, pairs as given."""
    names = [r for r in registers if isinstance(r, str) and r.__class__ is str]
    by_name: Dict[str, Tuple[int, int]] = {}
    if names:
        n = len(names)
        encoded = (c_char_p * n)(*[_name_bytes(name) for name in names])
        addresses, types = (c_int * n)(), (c_int * n)()
        check(library().ZRN_NamesToAddresses(n, encoded, addresses, types), "resolve names")
        by_name = {name: (addresses[i], types[i]) for i, name in enumerate(names)}
    resolved = []
    for r in registers:
        if isinstance(r, str) and r.__class__ is str:
            address, type_code = by_name[r]
            resolved.append(_Resolved(address, type_code, r))
            continue
        if not _is_register(r):
            raise TypeError(
                "a register is a name, an address or an (address, type) pair, not "
                f"{r!r} ({type(r).__name__})"
            )
        if isinstance(r, str):  # a subclass of str
            resolved.extend(_resolve([str(r)], need_type))
        elif isinstance(r, _INTEGERS):
            address = _address(r)
            found = c_int(-1)
            if need_type:
                check(library().ZRN_AddressToType(address, byref(found)), f"type of {address}")
            resolved.append(_Resolved(address, found.value, str(address)))
        else:
            address = _address(r[0])
            kind_given = coerce(DataType, r[1], "register type")
            resolved.append(_Resolved(address, int(kind_given), f"{address}:{kind_given.name}"))
    return resolved


def _resolve_one(register: Register, need_type: bool = True) -> _Resolved:
    if not _is_register(register):
        raise TypeError(
            "a register is a name, an address or an (address, type) pair, not "
            f"{type(register).__name__}"
        )
    return _resolve([register], need_type)[0]


def _resolve_string(register: Register) -> _Resolved:
    reg = _resolve_one(register)
    if reg.type != DataType.STRING:
        raise ZrnError(
            _constants.ZRNE_FUNCTION_DOES_NOT_SUPPORT_THIS_TYPE,
            context=f"{reg.label} is not a string register",
        )
    return reg


def _count(count: Any) -> int:
    if isinstance(count, bool) or not isinstance(count, _INTEGERS):
        raise TypeError(f"count must be an int, not {type(count).__name__}")
    if not 0 <= count <= 2**31 - 1:
        raise ValueError(f"count must be between 0 and 2**31 - 1, got {count}")
    return int(count)


def _check_out(out: Any, count: Optional[int]) -> np.ndarray:
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != np.float64:
        raise TypeError(f"out must have dtype float64, not {out.dtype}")
    if out.ndim != 1 or not out.flags.c_contiguous:
        raise ValueError(f"out must be a contiguous 1-D array, not of shape {out.shape}")
    if not out.flags.writeable:
        raise ValueError("out must be writable")
    if count is not None and _count(count) != len(out):
        raise ValueError(f"count {count} differs from the length of out ({len(out)})")
    return out


def _address_or_none(error_address: c_int) -> Optional[int]:
    return None if error_address.value == _NO_ADDRESS else error_address.value
