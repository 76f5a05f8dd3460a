#!/usr/bin/env bash
# Compiles the native library and the extension with Clang's thread-safety
# analysis, warnings as errors. Only Clang checks the lock annotations
# (include/workbook/system/thread_annotations.h); GCC, which builds
# everything else, ignores them.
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

# The checker must still reject each known fault; a case that compiles means
# the annotations have stopped checking.
expect=(
  ""                                  # cases count from 1
  "already held"                      # 1: second lock of a held holder
  "while mutex .* is held"            # 2: a self-locking call under the lock
  "not held on every path"            # 3: a lock left held
  "requires holding mutex"            # 4: guarded data without its lock
  "private member|requires holding"   # 5: the value past the guards
)
status=0
for ((n = 1; n < ${#expect[@]}; n++)); do
  if out=$(clang++ -std=c++20 -Iinclude -Isrc -fsyntax-only -Wthread-safety -Werror -DCASE=$n \
             tests/locks/must_warn.cc 2>&1); then
    echo "lock check: fault case $n of tests/locks/must_warn.cc compiles" >&2
    status=1
  elif ! grep -Eq "error: .*(${expect[$n]})" <<<"$out"; then
    echo "lock check: fault case $n fails for another reason:" >&2
    echo "$out" >&2
    status=1
  fi
done
[ $status -eq 0 ] || exit 1
echo "lock check: library and extension compile cleanly with clang++ -Wthread-safety;" \
  "$((${#expect[@]} - 1)) lock faults rejected"
