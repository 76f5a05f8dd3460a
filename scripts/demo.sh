#!/usr/bin/env bash
# Runs the demos: the native value demo, then the Python one against the
# extension built for python3.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/build/native/cell_values_demo"
echo
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! stage=$("$top/scripts/stage.sh" "$(command -v python3)" 2>"$log"); then
  cat "$log" >&2
  exit 1
fi
PYTHONPATH="$stage" python3 "$top/examples/demo.py"
