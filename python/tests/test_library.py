"""What needs no device: configuration, the log, thermocouple conversion, errors and warnings,
and finding the library."""

import math
import os
import re
import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest

import zrn
from conftest import LIBRARY_DIR, SOURCE_DIR, read_text, wait_for


@pytest.fixture
def restore_config():
    """Puts back every configuration key a test changes."""
    saved = {key: zrn.config[key] for key in ("ZRN_DEBUG_LOG_LEVEL", "ZRN_DEBUG_LOG_MODE")}
    saved["ZRN_SEND_RECEIVE_TIMEOUT_MS"] = zrn.config["ZRN_SEND_RECEIVE_TIMEOUT_MS"]
    yield
    for key, value in saved.items():
        zrn.config[key] = value


def test_config_is_a_mapping_of_the_library_keys(restore_config):
    config = zrn.config
    # Every key the header names reads back through the library: the lists agree.
    values = dict(config)
    assert values["ZRN_LIBRARY_VERSION"] == pytest.approx(1.2304)
    assert isinstance(values["ZRN_DEBUG_LOG_FILE"], str)
    assert "zrn_debug_log_level" in config and "ZRN_NO_SUCH_KEY" not in config

    config["zrn_send_receive_timeout_ms"] = 1234  # names match ignoring case
    assert config["ZRN_ETHERNET_SEND_RECEIVE_TIMEOUT_MS"] == 1234  # the key's effect ran
    del config["ZRN_SEND_RECEIVE_TIMEOUT_MS"]
    assert config["ZRN_SEND_RECEIVE_TIMEOUT_MS"] == 4000  # the default
    config["ZRN_DEBUG_LOG_LEVEL"] = "TRACE"  # a symbolic value as text
    assert config["ZRN_DEBUG_LOG_LEVEL"] == zrn.LogLevel.TRACE

    with pytest.raises(KeyError) as caught:
        config["ZRN_NO_SUCH_KEY"]
    assert isinstance(caught.value, zrn.ZrnError)
    assert caught.value.code == zrn.ZRNE_INVALID_CONFIG_NAME
    with pytest.raises(zrn.ConfigKeyError):
        config["ZRN_NO_SUCH_KEY"] = 1
    with pytest.raises(zrn.ZrnError) as caught:
        config["ZRN_STREAM_TRANSFERS_PER_SECOND"] = 0
    assert caught.value.code == zrn.ZRNE_INVALID_VALUE
    with pytest.raises(ValueError):
        config["ZRN_DEBUG_LOG_LEVEL"] = "LOUD"
    with pytest.raises(TypeError):
        config["ZRN_DEBUG_LOG_LEVEL"] = [1]  # type: ignore[assignment]


def test_config_file(tmp_path: Path, restore_config):
    good = tmp_path / "settings.json"
    good.write_text('{"ZRN_CONFIG_VALUES": [{"ZRN_SEND_RECEIVE_TIMEOUT_MS": 2500}]}')
    zrn.config.load_file(good)
    assert zrn.config["ZRN_SEND_RECEIVE_TIMEOUT_MS"] == 2500
    with pytest.raises(zrn.ZrnError) as caught:
        zrn.config.load_file(tmp_path / "missing.json")
    assert caught.value.code == zrn.ZRNE_CONFIG_FILE_NOT_FOUND


def test_log_level_mode_and_entries(restore_config):
    zrn.set_log_level("DEBUG")
    assert zrn.log_level() is zrn.LogLevel.DEBUG
    zrn.set_log_level(zrn.LogLevel.ERROR)
    assert zrn.config["ZRN_DEBUG_LOG_LEVEL"] == 10
    with pytest.raises(ValueError):
        zrn.set_log_level("LOUD")

    zrn.set_log_level("TRACE")
    zrn.set_log_mode("CONTINUOUS")
    assert zrn.log_mode() is zrn.LogMode.CONTINUOUS
    log_file = LIBRARY_DIR / "zrn.log"
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the log starting up is no warning
        zrn.log("entry from the python tests")
    assert wait_for(lambda: "entry from the python tests" in (read_text(log_file) or ""))
    zrn.set_log_mode(zrn.LogMode.NEVER)


def test_tc_volts_to_temp_scalars_and_arrays():
    # 0 V means the hot junction is at the cold junction's temperature.
    assert zrn.tc_volts_to_temp("K", 0.0, 300.0) == pytest.approx(300.0, abs=0.01)
    # Type K gives 4.096 mV at 100 °C (reference table), cold junction at 0 °C.
    assert zrn.tc_volts_to_temp(zrn.TCType.K, 0.004096, 273.15) == pytest.approx(373.15, abs=0.05)

    volts = np.array([[0.0, 0.001], [0.002, 0.004096]])
    temps = zrn.tc_volts_to_temp(6004, volts, 273.15)
    assert temps.shape == (2, 2) and temps.dtype == np.float64
    assert temps[1, 1] == pytest.approx(373.15, abs=0.05)
    assert np.all(np.diff(temps.reshape(-1)) > 0)
    # The cold junction broadcasts too, one per column.
    per_column = zrn.tc_volts_to_temp("k", volts, [273.15, 283.15])
    assert per_column[0, 1] > temps[0, 1]

    out_of_range = [0.001, 1.0, 0.002]
    with pytest.raises(zrn.ZrnError) as caught:
        zrn.tc_volts_to_temp("K", out_of_range, 273.15)
    assert caught.value.code == zrn.ZRNE_VOLTAGE_OUT_OF_RANGE
    assert "index (1,)" in str(caught.value)
    converted = zrn.tc_volts_to_temp("K", out_of_range, 273.15, errors="nan")
    assert math.isnan(converted[1]) and not np.isnan(converted[[0, 2]]).any()

    with pytest.raises(ValueError):
        zrn.tc_volts_to_temp("Q", 0.0, 273.15)
    with pytest.raises(TypeError):
        zrn.tc_volts_to_temp("K", ["a"], 273.15)


def test_errors_and_warnings_carry_code_name_and_text():
    error = zrn.ZrnError(zrn.ZRNE_INVALID_HANDLE)
    assert (error.code, error.name) == (1224, "ZRNE_INVALID_HANDLE")
    assert "1224" in str(error) and "ZRNE_INVALID_HANDLE" in str(error)
    assert zrn.ZrnError(2391).name == ""  # a device's own code has no name here

    with pytest.warns(zrn.ZrnWarning) as caught:
        assert zrn.errors.check(zrn.ZRNE_USING_DEFAULT_CALIBRATION) == 203
    warning = caught[0].message
    assert (warning.code, warning.name) == (203, "ZRNE_USING_DEFAULT_CALIBRATION")


def test_constants_match_the_header():
    header = (SOURCE_DIR / "include" / "CorvaneM.h").read_text()
    header = re.sub(r"\\\n\s*", "", header)
    codes = {name: int(v) for name, v in re.findall(r"^#define (ZRNE_\w+) (\d+)", header, re.M)}
    assert codes == {v: k for k, v in zrn._constants.ERROR_NAMES.items()}
    assert all(getattr(zrn, name) == code for name, code in codes.items())
    keys = re.findall(r'^#define (ZRN_[A-Z0-9_]+) "\1"', header, re.M)
    assert sorted(keys) == sorted(zrn._constants.NUMBER_KEYS + zrn._constants.STRING_KEYS)


def test_a_missing_library_is_a_clear_error(tmp_path: Path):
    script = (
        "import zrn\n"
        "try:\n"
        "    zrn.open(identifier=zrn.DEMO)\n"
        "except zrn.LibraryNotFoundError as error:\n"
        "    print('not found:', error)\n"
    )
    env = dict(os.environ, ZRN_SHARED_LIBRARY=str(tmp_path / "libCorvaneM.so"))
    result = subprocess.run(
        [sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0, result.stderr
    assert "not found:" in result.stdout and str(tmp_path) in result.stdout
