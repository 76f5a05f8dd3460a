#!/usr/bin/env bash
# make test-target: the deployed target, 32-bit ARM hard-float, under
# qemu-arm: the whole Python suite on armhf CPython 3.14, then the native
# suite as a static arm-linux-musleabihf program (and the extension compiled
# and linked for musl). Installs what it needs (host packages: qemu-user,
# python3-venv); every download and build stays under build/target, the
# cross compilers included. Both parts run; the exit status says if either failed.
. "$(dirname "$0")/common.sh"
status=0
echo "== target: Python suite, CPython 3.14 armhf (glibc), qemu-arm"
bash "$TOP/scripts/target/py314.sh" || status=1
echo "== target: native suite, arm-linux-musleabihf (static), qemu-arm"
bash "$TOP/scripts/target/musl.sh" || status=1
stamp "target: done, status $status"
exit $status
