"""The library's configuration as a mapping, and its log."""

import enum
import os
from ctypes import byref, c_double
from typing import Iterator, MutableMapping, Union

from . import _constants
from ._library import library, string_buffer
from .enums import LogLevel, LogMode, coerce
from .errors import ZrnError, check

CONFIG_STRING_SIZE = 256  # ZRN_CONFIG_STRING_SIZE

ConfigValue = Union[float, str]

_STRING_KEYS = {key.upper() for key in _constants.STRING_KEYS}
# Keys that can be written but not read back.
_WRITE_ONLY = {"ZRN_CONSTANTS_FILE"}


class ConfigKeyError(ZrnError, KeyError):
    """An unknown configuration key (code 1299); also a KeyError, as a mapping raises."""

    def __str__(self) -> str:  # KeyError would quote the message
        return Exception.__str__(self)


def _key_bytes(key: str) -> bytes:
    if not isinstance(key, str):
        raise TypeError(f"configuration keys are str, not {type(key).__name__}")
    if "\0" in key:
        raise ValueError("a configuration key contains a NUL character")
    return key.encode("utf-8")


def _check_key(code: int, key: str) -> None:
    if code == _constants.ZRNE_INVALID_CONFIG_NAME:
        raise ConfigKeyError(code, context=f"configuration key {key!r}")
    check(code, f"configuration key {key}")


class LibraryConfig(MutableMapping[str, ConfigValue]):
    """The library's configuration keys (names match ignoring case): ``zrn.config``.

    Number-valued keys read as floats (booleans 0.0 or 1.0) and take numbers (bools and the
    enums included); the file and status keys read and take text. A number-valued key also
    takes a symbolic value or "default" as text: ``zrn.config["ZRN_DEBUG_LOG_LEVEL"] =
    "TRACE"``. ``del zrn.config[key]`` restores the key's default. Iteration lists the keys
    of the header that can be read. Changes last for the process.
    """

    def __getitem__(self, key: str) -> ConfigValue:
        encoded = _key_bytes(key)
        if key.strip().upper() in _STRING_KEYS:
            buffer = string_buffer(CONFIG_STRING_SIZE)
            _check_key(library().ZRN_ReadLibraryConfigStringS(encoded, buffer), key)
            return buffer.value.decode("utf-8", errors="replace")
        value = c_double()
        _check_key(library().ZRN_ReadLibraryConfigS(encoded, byref(value)), key)
        return value.value

    def __setitem__(self, key: str, value: ConfigValue) -> None:
        encoded = _key_bytes(key)
        if isinstance(value, str):
            if "\0" in value:
                raise ValueError(f"the value for {key} contains a NUL character")
            code = library().ZRN_WriteLibraryConfigStringS(encoded, value.encode("utf-8"))
            if code == _constants.ZRNE_UNKNOWN_ERROR and key.strip().upper() not in _STRING_KEYS:
                # What the library answers for text that is neither a symbolic value nor a
                # number: say so rather than report an internal error.
                raise ValueError(f"{value!r} is not a value of {key}") from ZrnError(code)
            _check_key(code, key)
            return
        if isinstance(value, os.PathLike):
            self[key] = os.fspath(value)
            return
        try:
            number = float(value)
        except (TypeError, ValueError):
            raise TypeError(
                f"{key} takes a number or a str, not {type(value).__name__}"
            ) from None
        _check_key(library().ZRN_WriteLibraryConfigS(encoded, number), key)

    def __delitem__(self, key: str) -> None:
        """Restores the key's default."""
        self[key] = "default"

    def __iter__(self) -> Iterator[str]:
        for key in _constants.NUMBER_KEYS + _constants.STRING_KEYS:
            if key not in _WRITE_ONLY:
                yield key

    def __len__(self) -> int:
        return sum(1 for _ in self)

    def __contains__(self, key: object) -> bool:
        if not isinstance(key, str):
            return False
        return any(key.strip().upper() == k for k in self)

    def __repr__(self) -> str:
        return "<zrn.config: the library's configuration keys>"

    def load_file(self, path: Union[str, "os.PathLike[str]"] = "default") -> None:
        """Applies a configuration file of the start-up file's format ("default": the
        start-up file of the library directory). Every valid entry is applied even when some
        are rejected (ZRNE_CONFIG_PARSING_ERROR, whose text lists them)."""
        check(library().ZRN_LoadConfigurationFile(os.fspath(path).encode("utf-8")), "load_file")


config = LibraryConfig()


def set_log_level(level: Union[LogLevel, int, str]) -> None:
    """Sets the lowest level an entry needs to be kept ("TRACE", LogLevel.DEBUG, 4...)."""
    config["ZRN_DEBUG_LOG_LEVEL"] = int(coerce(LogLevel, level, "level"))


def log_level() -> Union[LogLevel, int]:
    """The configured log level."""
    value = int(config["ZRN_DEBUG_LOG_LEVEL"])
    return LogLevel(value) if value in LogLevel._value2member_map_ else value


def set_log_mode(mode: Union[LogMode, int, str]) -> None:
    """Turns the log on or off: "NEVER" (default), "CONTINUOUS" or "ON_ERROR"."""
    config["ZRN_DEBUG_LOG_MODE"] = int(coerce(LogMode, mode, "mode"))


def log_mode() -> Union[LogMode, int]:
    """The configured log mode."""
    value = int(config["ZRN_DEBUG_LOG_MODE"])
    return LogMode(value) if value in LogMode._value2member_map_ else value


def log(text: str, level: Union[LogLevel, int, str] = LogLevel.USER) -> int:
    """Adds an entry to the library's log and returns the log's status: 0 while the file is
    healthy, 204 (ZRNE_DEBUG_LOG_FILE_NOT_OPEN) while the writer has not opened it (always
    the case while the mode is NEVER), 202 (ZRNE_DEBUG_LOG_FAILURE) after a failed write.

    Only 202 is also issued as a :class:`zrn.ZrnWarning`: 204 is the normal state of a log
    that is off or just turned on, and warning on every entry would drown real warnings.
    """
    if not isinstance(text, str):
        raise TypeError(f"text must be a str, not {type(text).__name__}")
    chosen = level if isinstance(level, enum.IntEnum) else coerce(LogLevel, level, "level")
    code = library().ZRN_Log(int(chosen), text.replace("\0", " ").encode("utf-8"))
    if code == _constants.ZRNE_DEBUG_LOG_FILE_NOT_OPEN:
        return code
    return check(code, "log")


def reset_log() -> None:
    """Empties the log file."""
    check(library().ZRN_ResetLog(), "reset_log")
