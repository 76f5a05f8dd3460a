#!/usr/bin/env bash
# Runs the Python benchmarks under bench/python against the default python3.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
scripts=("$top"/bench/python/*_bench.py)
[ ${#scripts[@]} -gt 0 ] || exit 0
stage=$("$top/scripts/stage.sh" "$(command -v python3)" 2>/dev/null)
for s in "${scripts[@]}"; do
  echo "== $s"
  PYTHONPATH="$stage" python3 "$s"
done
