"""Finding and loading libCorvaneM.so, and the C prototypes of the calls the package makes.

The library is loaded on first use, not at import, so that ``import zrn`` (and ``help(zrn)``)
works on a machine without it; the first call then raises :class:`LibraryNotFoundError`
naming every place that was tried.
"""

import ctypes
import ctypes.util
import os
import threading
from ctypes import (
    CFUNCTYPE,
    POINTER,
    c_char,
    c_char_p,
    c_double,
    c_int,
    c_uint,
    c_ulonglong,
    c_void_p,
)
from typing import Any, Dict, List, Optional, Sequence, Tuple

#: Environment variable naming the library file, or a directory holding it (a build tree's
#: ``build/src``, or its top, ``build``).
LIBRARY_ENV = "ZRN_SHARED_LIBRARY"
LIBRARY_FILE = "libCorvaneM.so"

c_int_p = POINTER(c_int)
c_double_p = POINTER(c_double)
#: void (*)(void*): the stream callback, called from a library thread.
STREAM_CALLBACK = CFUNCTYPE(None, c_void_p)

# name: (result type, argument types). Calls missing from the loaded library (an older build)
# are left unbound and reported when used.
_PROTOTYPES: Dict[str, Tuple[Any, Sequence[Any]]] = {
    # handles and opening
    "ZRN_Open": (c_int, [c_int, c_int, c_char_p, c_int_p]),
    "ZRN_OpenS": (c_int, [c_char_p, c_char_p, c_char_p, c_int_p]),
    "ZRN_Close": (c_int, [c_int]),
    "ZRN_CloseAll": (c_int, []),
    "Internal_ZRN_SetOpenMode": (c_int, [c_int, c_int]),
    "ZRN_GetHandleInfo": (c_int, [c_int, c_int_p, c_int_p, c_int_p, c_int_p, c_int_p, c_int_p]),
    "ZRN_ListAllS": (
        c_int,
        [c_char_p, c_char_p, c_int_p, c_int_p, c_int_p, c_int_p, c_int_p],
    ),
    # registers
    "ZRN_eReadName": (c_int, [c_int, c_char_p, c_double_p]),
    "ZRN_eWriteName": (c_int, [c_int, c_char_p, c_double]),
    "ZRN_eReadAddress": (c_int, [c_int, c_int, c_int, c_double_p]),
    "ZRN_eWriteAddress": (c_int, [c_int, c_int, c_int, c_double]),
    "ZRN_eAddresses": (
        c_int,
        [c_int, c_int, c_int_p, c_int_p, c_int_p, c_int_p, c_double_p, c_int_p],
    ),
    "ZRN_eReadAddressArray": (c_int, [c_int, c_int, c_int, c_int, c_void_p, c_int_p]),
    "ZRN_eWriteAddressArray": (c_int, [c_int, c_int, c_int, c_int, c_void_p, c_int_p]),
    "ZRN_eReadAddressByteArray": (c_int, [c_int, c_int, c_int, c_void_p, c_int_p]),
    "ZRN_eWriteAddressByteArray": (c_int, [c_int, c_int, c_int, c_char_p, c_int_p]),
    "ZRN_eReadAddressString": (c_int, [c_int, c_int, c_void_p]),
    "ZRN_eWriteAddressString": (c_int, [c_int, c_int, c_char_p]),
    # streams
    "ZRN_eStreamStart": (c_int, [c_int, c_int, c_int, c_int_p, c_double_p]),
    "ZRN_eStreamRead": (c_int, [c_int, c_void_p, c_int_p, c_int_p]),
    "ZRN_eStreamReadNoWait": (c_int, [c_int, c_int, c_void_p, c_int_p, c_int_p, c_int_p]),
    "ZRN_eStreamStop": (c_int, [c_int]),
    "ZRN_StreamBurst": (c_int, [c_int, c_int, c_int_p, c_double_p, c_uint, c_void_p]),
    "ZRN_StreamRestart": (c_int, [c_int]),
    "ZRN_SetStreamCallback": (c_int, [c_int, STREAM_CALLBACK, c_void_p]),
    "ZRN_GetStreamTCPReceiveBufferStatus": (c_int, [c_int, POINTER(c_uint), POINTER(c_uint)]),
    # constants and errors
    "ZRN_NamesToAddresses": (c_int, [c_int, POINTER(c_char_p), c_int_p, c_int_p]),
    "ZRN_AddressToType": (c_int, [c_int, c_int_p]),
    "ZRN_ErrorToString": (None, [c_int, c_void_p]),
    # configuration and log
    "ZRN_WriteLibraryConfigS": (c_int, [c_char_p, c_double]),
    "ZRN_WriteLibraryConfigStringS": (c_int, [c_char_p, c_char_p]),
    "ZRN_ReadLibraryConfigS": (c_int, [c_char_p, c_double_p]),
    "ZRN_ReadLibraryConfigStringS": (c_int, [c_char_p, c_void_p]),
    "ZRN_LoadConfigurationFile": (c_int, [c_char_p]),
    "ZRN_Log": (c_int, [c_int, c_char_p]),
    "ZRN_ResetLog": (c_int, []),
    # conversion
    "ZRN_TCVoltsToTemp": (c_int, [c_int, c_double, c_double, c_double_p]),
    "ZRN_NumberToIP": (c_int, [c_uint, c_void_p]),
    "ZRN_GetHostTick": (c_ulonglong, []),
}


class LibraryNotFoundError(OSError):
    """libCorvaneM.so could not be found or loaded; the message lists what was tried."""


class _Library:
    """The loaded library with its prototypes bound; one per process."""

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.cdll = cdll
        self.path = path
        self.missing: List[str] = []
        for name, (restype, argtypes) in _PROTOTYPES.items():
            try:
                function = getattr(cdll, name)
            except AttributeError:
                self.missing.append(name)
                continue
            function.restype = restype
            function.argtypes = list(argtypes)
            setattr(self, name, function)

    def __getattr__(self, name: str) -> Any:
        """Only reached for a call that was not bound: this build of the library lacks it."""
        if name.startswith(("ZRN_", "Internal_ZRN_")):
            raise NotImplementedError(
                f"{name} is not exported by {self.path}: this build of the library "
                "does not have it"
            )
        raise AttributeError(name)

    def function(self, name: str) -> Any:
        """A bound call, or :class:`NotImplementedError` when this build lacks it."""
        return getattr(self, name)


_lock = threading.Lock()
_library: Optional[_Library] = None


def _candidates() -> List[str]:
    """Where to look, in order: the environment variable, then the system's search."""
    found: List[str] = []
    named = os.environ.get(LIBRARY_ENV)
    if named:
        if os.path.isdir(named):
            found += [os.path.join(named, LIBRARY_FILE), os.path.join(named, "src", LIBRARY_FILE)]
        else:
            found.append(named)
        return found  # a named library is the only one wanted: never fall back silently
    system = ctypes.util.find_library("CorvaneM")
    if system:
        found.append(system)
    # LD_LIBRARY_PATH and the loader cache, then the default install prefix, which the cache
    # misses until ldconfig has run.
    found += [LIBRARY_FILE, "/usr/local/lib/" + LIBRARY_FILE]
    return found


def library() -> _Library:
    """The loaded library, loading it on first use."""
    global _library
    loaded = _library
    if loaded is not None:
        return loaded
    with _lock:
        if _library is None:
            _library = _load()
        return _library


def _load() -> _Library:
    tried: List[str] = []
    for path in _candidates():
        if os.sep in path and not os.path.exists(path):
            tried.append(f"{path}: no such file")
            continue
        try:
            return _Library(ctypes.CDLL(path), path)
        except OSError as error:
            tried.append(f"{path}: {error}")
    raise LibraryNotFoundError(
        "libCorvaneM.so could not be loaded. Install the library (cmake --install build), "
        f"or set {LIBRARY_ENV} to the library file or to a build tree. Tried:\n  "
        + "\n  ".join(tried)
    )


def string_buffer(size: int) -> "ctypes.Array[c_char]":
    """A zero-filled byte buffer for the calls that write text."""
    return ctypes.create_string_buffer(size)
