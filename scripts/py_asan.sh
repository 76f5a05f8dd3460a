#!/usr/bin/env bash
# Runs the Python tests against an extension built with AddressSanitizer and
# UndefinedBehaviorSanitizer (no recovery), on the default python3. The
# interpreter itself is not instrumented, so the ASan runtime is preloaded and
# leak checks are off (the interpreter keeps memory until exit by design).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
py=$(command -v python3)
build="$top/build/py-asan"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUORVEL_SANITIZE=address,undefined -DQUORVEL_NATIVE_TESTS=OFF \
  -DQUORVEL_BENCHMARKS=OFF -DPython_EXECUTABLE="$py" >/dev/null
cmake --build "$build" --target _quorvel
stage="$build/stage"
rm -rf "$stage" && mkdir -p "$stage/quorvel"
cp "$top"/python/quorvel/*.py "$stage/quorvel/"
cp "$build"/_quorvel*.so "$stage/quorvel/"
# libstdc++ is preloaded too: ASan resolves its exception interceptors when it
# starts, before the interpreter loads any C++ library.
preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
cd "$top"
LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 PYTHONPATH="$stage" \
  "$py" -m pytest -q -p no:cacheprovider "$@" tests/python
