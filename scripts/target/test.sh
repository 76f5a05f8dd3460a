#!/usr/bin/env bash
# make test-target: the deployed target, 32-bit ARM hard-float, under
# qemu-arm: the whole Python suite on armhf CPython 3.14 (glibc); the native
# suite as a static arm-linux-musleabihf program; the whole Python suite on a
# musl CPython, against the wheel built for it and installed with pip.
# Installs what it needs on the host (qemu-user, python3-venv, the tools the
# cross builds run); downloads and builds stay under build/target, but for
# the musl interpreter, kept between runs in ~/.cache/quorvel. Every part
# runs; the exit status says if any failed.
. "$(dirname "$0")/common.sh"
status=0
echo "== target: Python suite, CPython 3.14 armhf (glibc), qemu-arm"
bash "$TOP/scripts/target/py314.sh" || status=1
echo "== target: native suite, arm-linux-musleabihf (static), qemu-arm"
bash "$TOP/scripts/target/musl.sh" || status=1
echo "== target: Python suite, musl CPython armhf (arm-linux-musleabihf), qemu-arm, from the wheel"
bash "$TOP/scripts/target/musl_py.sh" || status=1
stamp "target: done, status $status"
exit $status
