"""ZRN: the K-series data-acquisition devices (K4, K7, K8) from Python.

A thin, typed layer over the C library libCorvaneM.so (through ctypes)::

    import zrn

    with zrn.open("K7", "TCP", "192.168.1.207") as dev:
        print(dev.read("AIN0"))
        dev.write(DAC0=2.5)
        print(dev.read(["AIN0", "AIN1", "UNIT_SERIAL_NUMBER"]))

Every failure raises :class:`ZrnError` (``.code``, ``.name``, ``.text``); warnings of the
library are issued as :class:`ZrnWarning`. The library is found installed, or through the
environment variable ``ZRN_SHARED_LIBRARY`` (the library file or a build tree).
"""

from ._constants import *  # noqa: F401,F403 - the header's ZRNE_ codes
from ._library import LIBRARY_ENV, LibraryNotFoundError
from .config import (
    ConfigKeyError,
    LibraryConfig,
    config,
    log,
    log_level,
    log_mode,
    reset_log,
    set_log_level,
    set_log_mode,
)
from .device import DEMO, STRING_CHARS, Device, DeviceInfo, Register, close_all, open
from .enums import ConnectionType, DataType, DeviceType, LogLevel, LogMode, TCType
from .errors import ZrnError, ZrnWarning, error_text
from .stream import DUMMY_VALUE, Stream, StreamCallback, dummy_scans
from .thermocouple import tc_volts_to_temp

__version__ = "1.2304"

__all__ = [
    "DEMO",
    "DUMMY_VALUE",
    "LIBRARY_ENV",
    "STRING_CHARS",
    "ConfigKeyError",
    "ConnectionType",
    "DataType",
    "Device",
    "DeviceInfo",
    "DeviceType",
    "LibraryConfig",
    "LibraryNotFoundError",
    "LogLevel",
    "LogMode",
    "Register",
    "Stream",
    "StreamCallback",
    "TCType",
    "ZrnError",
    "ZrnWarning",
    "close_all",
    "config",
    "dummy_scans",
    "error_text",
    "log",
    "log_level",
    "log_mode",
    "open",
    "reset_log",
    "set_log_level",
    "set_log_mode",
    "tc_volts_to_temp",
]
