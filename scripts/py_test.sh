#!/usr/bin/env bash
# Builds the extension against each interpreter of pythons.sh (warnings are
# errors) and runs the Python tests on it. Extra arguments go to pytest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
here="$top/scripts"
status=0
for py in $("$here/pythons.sh"); do
  ver=$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  build="$top/build/py$ver"
  echo "== Python $ver ($py)"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUORVEL_NATIVE_TESTS=OFF -DQUORVEL_BENCHMARKS=OFF \
    -DPython_EXECUTABLE="$py" >/dev/null
  cmake --build "$build" --target _quorvel
  stage="$build/stage"
  rm -rf "$stage" && mkdir -p "$stage/quorvel"
  cp "$top"/python/quorvel/*.py "$stage/quorvel/"
  cp "$build"/_quorvel*.so "$stage/quorvel/"
  (cd "$top" && PYTHONPATH="$stage" "$py" -m pytest -q -p no:cacheprovider "$@" tests/python) || status=1
done
exit $status
