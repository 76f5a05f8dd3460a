#!/usr/bin/env bash
# Runs the demo: the native value demo for now.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/build/native/cell_values_demo"
