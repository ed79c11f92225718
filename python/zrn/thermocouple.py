"""Thermocouple conversion, vectorised over NumPy arrays."""

import math
from ctypes import byref, c_double
from typing import Any, Union, overload

import numpy as np

from ._library import library
from .enums import TCType, coerce
from .errors import ZrnError, check

ArrayLike = Any


@overload
def tc_volts_to_temp(
    tc_type: Union[TCType, int, str], volts: float, cj_temp_k: float, *, errors: str = ...
) -> float: ...


@overload
def tc_volts_to_temp(
    tc_type: Union[TCType, int, str], volts: ArrayLike, cj_temp_k: ArrayLike, *, errors: str = ...
) -> Union[float, np.ndarray]: ...


def tc_volts_to_temp(
    tc_type: Union[TCType, int, str],
    volts: ArrayLike,
    cj_temp_k: ArrayLike,
    *,
    errors: str = "raise",
) -> Union[float, np.ndarray]:
    """Hot-junction temperature in kelvin from thermocouple volts and the cold-junction
    temperature in kelvin.

    ``volts`` and ``cj_temp_k`` may be numbers or arrays (broadcast together, as NumPy does);
    two numbers give a float, anything else an array of float64 of the broadcast shape.

    Args:
        tc_type: "K", TCType.K, zrn.ZRN_ttK (6004)...
        errors: "raise" (default): a value outside the type's range raises :class:`ZrnError`
            (ZRNE_VOLTAGE_OUT_OF_RANGE or ZRNE_TEMPERATURE_OUT_OF_RANGE) naming its index;
            "nan": such values become NaN and the rest are converted, which suits a stream
            in which an open thermocouple reads out of range now and then.
    """
    kind = int(coerce(TCType, tc_type, "tc_type"))
    if errors not in ("raise", "nan"):
        raise ValueError(f"errors must be 'raise' or 'nan', not {errors!r}")
    v, c = np.asarray(volts), np.asarray(cj_temp_k)
    for name, array in (("volts", v), ("cj_temp_k", c)):
        if array.dtype.kind not in "biuf":
            raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    v_b, c_b = np.broadcast_arrays(v.astype(np.float64), c.astype(np.float64))
    out = np.empty(v_b.shape, dtype=np.float64)
    convert = library().ZRN_TCVoltsToTemp
    result = c_double()
    flat_out = out.reshape(-1)
    for i, (tv, cj) in enumerate(zip(v_b.flat, c_b.flat)):
        code = convert(kind, tv, cj, byref(result))
        if code == 0:
            flat_out[i] = result.value
        elif errors == "nan" and code != 1255:
            flat_out[i] = math.nan
        elif out.ndim == 0:
            check(code, f"tc_volts_to_temp({tv!r} V, {cj!r} K)")
        else:
            index = np.unravel_index(i, out.shape)
            raise ZrnError(code, context=f"tc_volts_to_temp at index {index}: {tv!r} V, {cj!r} K")
    return float(out) if out.ndim == 0 else out
