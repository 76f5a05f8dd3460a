#!/usr/bin/env bash
# Compiles the native library and the extension with Clang's thread-safety
# analysis, warnings as errors. Only Clang checks the lock annotations
# (src/workbook/thread_annotations.h); GCC, which builds everything else,
# ignores them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if ! command -v clang++ >/dev/null; then
  echo "lock check: clang++ not found (make deps installs it)" >&2
  exit 1
fi
build=build/locks
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror" \
  -DQUORVEL_NATIVE_TESTS=OFF -DQUORVEL_BENCHMARKS=OFF >/dev/null
cmake --build "$build"
echo "lock check: library and extension compile cleanly with clang++ -Wthread-safety"
