#!/usr/bin/env bash
# Builds the extension _quorvel against one interpreter (default python3) and
# lays out the package quorvel around it in build/py<version>/stage. Prints
# that directory on stdout, for PYTHONPATH; build messages go to stderr.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
py=${1:-$(command -v python3)}
ver=$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
build="$top/build/py$ver"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUORVEL_NATIVE_TESTS=OFF -DQUORVEL_BENCHMARKS=OFF \
  -DPython_EXECUTABLE="$py" >/dev/null
cmake --build "$build" --target _quorvel >&2
stage="$build/stage"
rm -rf "$stage" && mkdir -p "$stage/quorvel"
cp "$top"/python/quorvel/*.py "$stage/quorvel/"
cp "$build"/_quorvel*.so "$stage/quorvel/"
echo "$stage"
