"""Errors and warnings: every failing call raises :class:`ZrnError`; warnings (codes 201 to 204,
the operation took place) are issued as :class:`ZrnWarning` through :mod:`warnings`."""

import re
import warnings
from typing import Optional

from . import _constants
from ._library import library, string_buffer

ERROR_STRING_SIZE = 256  # ZRN_ERROR_STRING_SIZE
_NAME = re.compile(r"ZRNE_[A-Z0-9_]+")


def error_text(code: int) -> str:
    """The library's text for a code: its name, with the detail the failing call left, if any.

    The detail is handed out once: asking again for the same code gives the bare name.
    """
    buffer = string_buffer(ERROR_STRING_SIZE)
    library().ZRN_ErrorToString(int(code), buffer)
    return buffer.value.decode("utf-8", errors="replace")


def error_name(code: int, text: str = "") -> str:
    """The ``ZRNE_`` name of a code: from the library's text when it starts with one, else from
    the header's table; "" for a code neither knows (a device's own codes)."""
    match = _NAME.match(text)
    if match:
        return match.group(0)
    return _constants.ERROR_NAMES.get(int(code), "")


class ZrnError(Exception):
    """A failure reported by the library.

    Attributes:
        code: the library's error code (``zrn.ZRNE_INVALID_HANDLE`` and so on; a device's own
            codes pass through unchanged).
        name: the code's ``ZRNE_`` name ("" when unknown).
        text: the library's text for the code, with the detail it left (an unresolved name,
            an unknown address...).
        error_address: the register address a device named when it refused the request, or
            None.
    """

    def __init__(
        self,
        code: int,
        text: Optional[str] = None,
        *,
        context: str = "",
        error_address: Optional[int] = None,
    ) -> None:
        self.code = int(code)
        self.text = error_text(self.code) if text is None else text
        self.name = error_name(self.code, self.text)
        self.error_address = error_address
        self.context = context
        message = f"{self.code}: {self.text or self.name or 'unknown error'}"
        if context:
            message = f"{context}: {message}"
        if error_address is not None:
            message += f" (at address {error_address})"
        super().__init__(message)


class ZrnWarning(UserWarning):
    """A warning code (201 to 204): the operation took place, with a reservation.

    Attributes: ``code``, ``name`` and ``text`` as for :class:`ZrnError`.
    """

    def __init__(self, code: int, text: str) -> None:
        self.code = int(code)
        self.text = text
        self.name = error_name(self.code, text)
        super().__init__(f"{self.code}: {text or self.name}")


def is_warning(code: int) -> bool:
    """Codes 201 to 204: the operation took place."""
    return 201 <= code <= 204


def check(code: int, context: str = "", error_address: Optional[int] = None) -> int:
    """Turns a returned code into Python: 0 passes, a warning is issued, anything else raises.

    Returns the code (0 or the warning's).
    """
    if code == 0:
        return 0
    if is_warning(code):
        warnings.warn(ZrnWarning(code, error_text(code)), stacklevel=3)
        return code
    raise ZrnError(code, context=context, error_address=error_address)
