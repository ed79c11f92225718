#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds a consumer with find_package and
# with pkg-config against it, and runs both.
set -euo pipefail
build="$1"
source_dir="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
export ZRN_LIBRARY_DIR="$work/libdir/"
mkdir -p "$ZRN_LIBRARY_DIR"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/share/Corvane/ZRN/zrn_constants.json" || { echo "data files not installed"; exit 1; }
test -f "$work/prefix/lib/udev/rules.d/70-zrn.rules" || { echo "udev rule not installed"; exit 1; }
cmake -S "$source_dir/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" "$work/consumer/consumer"
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" \
  cc -o "$work/pc_consumer" "$source_dir/consumer/consumer.c" $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs CorvaneM)
LD_LIBRARY_PATH="$work/prefix/lib" "$work/pc_consumer"
