"""The header's codes as Python enumerations; every call also takes the plain numbers, and most
take the names as text ("K7", "ETHERNET", "FLOAT32", "TRACE")."""

import enum
from typing import Type, TypeVar, Union

E = TypeVar("E", bound=enum.IntEnum)


class DeviceType(enum.IntEnum):
    """Device types (``ZRN_dt*``)."""

    ANY = 0
    R3 = 3
    K4 = 4
    R6 = 6
    K7 = 7
    K8 = 8
    RX9 = 9
    KSERIES = 84
    TALLY = 200
    QRB = 204
    AIRNODE_BRIDGE = 1000
    DEMO = -4  # what an open demo device reports as its type


class ConnectionType(enum.IntEnum):
    """Public connection types (``ZRN_ct*``)."""

    ANY = 0
    USB = 1
    TCP = 2
    ETHERNET = 3
    WIFI = 4
    NETWORK_UDP = 5
    ETHERNET_UDP = 6
    WIFI_UDP = 7
    NETWORK_ANY = 8
    ETHERNET_ANY = 9
    WIFI_ANY = 10
    ANY_UDP = 11


class DataType(enum.IntEnum):
    """Register data types (``ZRN_UINT16`` ...)."""

    UINT16 = 0
    UINT32 = 1
    INT32 = 2
    FLOAT32 = 3
    UINT64 = 4
    STRING = 98
    BYTE = 99


class LogLevel(enum.IntEnum):
    """Log levels: an entry is kept when its level is at least the configured one."""

    STREAM_PACKET = 1
    TRACE = 2
    DEBUG = 4
    INFO = 6
    PACKET = 7
    WARNING = 8
    USER = 9
    ERROR = 10
    FATAL = 12


class LogMode(enum.IntEnum):
    """Log modes: NEVER (default) writes nothing, CONTINUOUS writes entries as they come,
    ON_ERROR writes the buffered entries once an ERROR entry arrives."""

    NEVER = 1
    CONTINUOUS = 2
    ON_ERROR = 3


class TCType(enum.IntEnum):
    """Thermocouple types (``ZRN_tt*``)."""

    B = 6001
    E = 6002
    J = 6003
    K = 6004
    N = 6005
    R = 6006
    S = 6007
    T = 6008
    C = 6009


def coerce(kind: Type[E], value: Union[int, str, E], what: str) -> E:
    """A member of ``kind`` from a member, its number or its name (any case, with or without
    a ``ZRN_`` prefix and the header's family tag, e.g. "ZRN_ttK" or "k").

    Raises TypeError for another type and ValueError for an unknown value.
    """
    if isinstance(value, kind):
        return value
    if isinstance(value, bool):
        raise TypeError(f"{what} must be a {kind.__name__}, a number or a name, not bool")
    if isinstance(value, int):
        try:
            return kind(value)
        except ValueError:
            raise ValueError(f"{value} is not a {kind.__name__}") from None
    if isinstance(value, str):
        name = value.strip().upper()
        for prefix in ("ZRN_DEBUG_LOG_MODE_", "ZRN_DT", "ZRN_CT", "ZRN_TT", "ZRN_"):
            if name.startswith(prefix) and name[len(prefix) :] in kind.__members__:
                name = name[len(prefix) :]
                break
        if name in kind.__members__:
            return kind[name]
        if name.lstrip("-").isdigit():
            return coerce(kind, int(name), what)
        raise ValueError(
            f"{value!r} is not a {kind.__name__}: one of {', '.join(kind.__members__)}"
        )
    raise TypeError(
        f"{what} must be a {kind.__name__}, a number or a name, not {type(value).__name__}"
    )
