#!/usr/bin/env bash
# Runs the Python benchmarks under bench/python against the default python3.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
scripts=("$top"/bench/python/*.py)
[ ${#scripts[@]} -gt 0 ] || exit 0
QUORVEL_DEFAULT_PYTHON_ONLY=1 "$top/scripts/py_test.sh" --co -q >/dev/null
ver=$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
for s in "${scripts[@]}"; do
  echo "== $s"
  PYTHONPATH="$top/build/py$ver/stage" python3 "$s"
done
