#!/usr/bin/env bash
# The native library and its GoogleTest suite as a static program for 32-bit
# ARM hard-float Linux with musl libc (arm-linux-musleabihf), run under
# qemu-arm. The compiler is zig (PyPI's ziglang: clang with libc++ and musl
# for the target); the libraries come from musl_deps.sh.
# Extra arguments go to the test program (e.g. --gtest_filter=...).
. "$(dirname "$0")/common.sh"
. "$(dirname "$0")/musl_deps.sh"

stamp "build workbook_tests for $TRIPLE (cpu $ZIG_CPU)"
cmake -S "$TOP" -B "$B/native" -G Ninja "${TC[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DQUORVEL_BENCHMARKS=OFF -DQUORVEL_PYTHON=OFF -DBoost_DIR="$BOOST_DIR" \
  -DCMAKE_CXX_FLAGS="${QUORVEL_TARGET_CXXFLAGS:-}" \
  -DCMAKE_EXE_LINKER_FLAGS="-static -Wl,--wrap=pthread_getattr_np $P/lib/qemu_stack_shim.o" >/dev/null
cmake --build "$B/native" -j "$JOBS" --target workbook_tests >"$B/native.log" 2>&1 ||
  { tail -40 "$B/native.log"; exit 1; }
readelf -hA "$B/native/workbook_tests" | grep -E 'Machine|Tag_CPU_arch:|Tag_FP_arch|Tag_Advanced_SIMD' | tr -s ' ' | paste -sd';'

# The suite in JOBS shards side by side, each a whole process under qemu-arm.
stamp "native suite under qemu-arm, $JOBS shards"
logs=$B/native-shards
rm -rf "$logs" && mkdir -p "$logs"
pids=()
for ((i = 0; i < JOBS; i++)); do
  GTEST_TOTAL_SHARDS=$JOBS GTEST_SHARD_INDEX=$i qemu-arm "$B/native/workbook_tests" --gtest_brief=1 "$@" \
    >"$logs/$i.log" 2>&1 &
  pids+=($!)
done
status=0
for ((i = 0; i < JOBS; i++)); do
  wait "${pids[$i]}" || { status=1; echo "-- shard $i failed:"; tail -50 "$logs/$i.log"; }
done
cat "$logs"/*.log | awk -v t="$TRIPLE" '
  /^\[  PASSED  \] [0-9]+ test/ { p += $4 }
  /^\[  SKIPPED \] [0-9]+ test/ { s += $4 }
  /^\[  FAILED  \] [A-Za-z_]/ { if (!($4 in failed)) { failed[$4]; f++ } }
  END { printf "native suite (%s, qemu-arm): %d passed, %d skipped, %d failed\n", t, p, s, f }'
stamp "native suite done"
exit $status
