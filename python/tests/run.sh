#!/usr/bin/env bash
# Installs the zrn package with pip into a virtual environment of the build tree and runs its
# tests (or the ones named after the build and source directories) against that build.
#
# The environment sees Debian's packages (numpy, pytest, matplotlib) through
# --system-site-packages, and pip installs offline (--no-index) with the system's setuptools
# (--no-build-isolation), so nothing is fetched and nothing is installed into the system.
#
# usage: run.sh BUILD_DIR SOURCE_DIR install | types | PYTEST_ARGS...
set -euo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(cd "$2" && pwd)"
shift 2
python="${ZRN_PYTHON:-/usr/bin/python3}"
venv="$build/python-venv"

if [ -n "${ZRN_PYTHON_SKIP:-}" ]; then
  echo "skipped: $ZRN_PYTHON_SKIP"
  exit 77
fi

if [ "${1:-}" = "install" ]; then
  # pip itself runs without the sanitizer runtime.
  unset LD_PRELOAD
  rm -rf "$venv" "$build/python-package"
  "$python" -m venv --system-site-packages "$venv"
  # pip builds in the directory it is given: build from a copy so that the source tree stays
  # clean, and so that two build trees never share build files.
  mkdir -p "$build/python-package"
  cp -r "$source_dir/python/pyproject.toml" "$source_dir/python/README.md" \
        "$source_dir/python/zrn" "$build/python-package/"
  "$venv/bin/python" -m pip install --quiet --no-index --no-build-isolation --no-deps \
    --disable-pip-version-check "$build/python-package"
  exit 0
fi

if [ "${1:-}" = "types" ]; then
  # Type hints throughout: every function annotated, and the annotations hold.
  unset LD_PRELOAD
  "$python" -m mypy --version >/dev/null 2>&1 || { echo "skipped: no mypy"; exit 77; }
  exec "$python" -m mypy --cache-dir "$build/python-mypy-cache" --ignore-missing-imports \
    --disallow-untyped-defs --disallow-incomplete-defs --warn-unused-ignores \
    "$source_dir/python/zrn"
fi

export ZRN_SHARED_LIBRARY="$build/src/libCorvaneM.so"
export ZRN_SIM="$build/sim/zrn-sim"
export ZRN_SOURCE_DIR="$source_dir"
export ZRN_EXAMPLES_DIR="$build/examples"
# Tests import the installed package, never the source copy: run from the build tree.
cd "$build"
exec "$venv/bin/python" -m pytest -q -p no:cacheprovider --rootdir "$source_dir/python/tests" \
  "$@"
