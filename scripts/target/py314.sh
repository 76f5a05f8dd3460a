#!/usr/bin/env bash
# The whole Python suite on CPython 3.14 (GIL build) for 32-bit ARM hard-float
# (armhf, glibc), under qemu-arm. Debian 12 has no 3.14: the interpreter, its
# headers and numpy come from Debian unstable's armhf packages in a sysroot of
# their own. The extension is built by Debian 12's cross compiler against a
# Debian 12 armhf sysroot (glibc 2.36, libstdc++ 12, PCRE2, oneTBB, ICU 72,
# Boost) plus the 3.14 headers; the three libraries it links are copied into
# the unstable sysroot, whose newer glibc and libstdc++ load it. pytest comes
# from PyPI as pure-Python wheels for linux_armv7l.
# Extra arguments go to pytest.
. "$(dirname "$0")/common.sh"
BW=$W/armhf/bookworm      # build sysroot
SID=$W/armhf/sid          # run sysroot: python3.14
B=$W/armhf/py314
CROSS=$W/armhf/cross      # the cross compiler
# qemu-user, and the host libraries the cross compiler runs on
host_pkgs qemu-user python3-venv patchelf libmpc3 libmpfr6 libgmp10 libisl23 libjansson4 libzstd1 zlib1g
tool_venv

if [ ! -f "$BW.done" ]; then
  (
    private_apt bookworm "bookworm bookworm-updates" deb
    unpack_closure "$BW" '^(dpkg|install-info|tar|perl.*|libperl.*|debconf.*|python3.*|libpython.*):' \
      libpcre2-dev:armhf libtbb-dev:armhf libicu-dev:armhf libboost1.81-dev:armhf libstdc++-12-dev:armhf
    # Debian 12's cross compiler, unpacked here rather than installed: its
    # packages conflict with g++-multilib, which the host's 32-bit compile
    # check needs. GCC finds its parts relative to its own place.
    stamp "Debian 12's arm-linux-gnueabihf cross compiler into $CROSS"
    rm -rf "$CROSS" "$CROSS.debs" && mkdir -p "$CROSS.debs"
    (cd "$CROSS.debs" && apt-get download -qq binutils-arm-linux-gnueabihf cpp-12-arm-linux-gnueabihf \
      gcc-12-arm-linux-gnueabihf g++-12-arm-linux-gnueabihf gcc-12-cross-base libgcc-12-dev-armhf-cross \
      libstdc++-12-dev-armhf-cross libc6-dev-armhf-cross libc6-armhf-cross linux-libc-dev-armhf-cross \
      libgcc-s1-armhf-cross libstdc++6-armhf-cross libatomic1-armhf-cross >/dev/null)
    for d in "$CROSS.debs"/*.deb; do dpkg -x "$d" "$CROSS"; done
    # The unpacked assembler and linker need their own libbfd, libopcodes and
    # libctf, which lie beside them, not where the host's loader looks: each
    # binary is told where they are, relative to itself (DT_RPATH, which the
    # libraries' own dependencies follow too).
    for f in "$CROSS"/usr/bin/arm-linux-gnueabihf-* "$CROSS"/usr/lib/x86_64-linux-gnu/lib*-armhf.so*; do
      [ -L "$f" ] || ! head -c4 "$f" | grep -q ELF || patchelf --force-rpath --set-rpath '$ORIGIN/../lib/x86_64-linux-gnu:$ORIGIN' "$f"
    done
    # glibc's linker scripts (libc.so and the like) name their libraries by
    # the absolute paths the packages install to; here they lie under $CROSS.
    for f in "$CROSS"/usr/arm-linux-gnueabihf/lib/*.so; do
      [ -L "$f" ] || ! grep -q 'GNU ld script' "$f" || sed -i "s| /usr/arm-linux-gnueabihf/| $CROSS/usr/arm-linux-gnueabihf/|g" "$f"
    done
    ln -sf arm-linux-gnueabihf-gcc-12 "$CROSS/usr/bin/arm-linux-gnueabihf-gcc"
    ln -sf arm-linux-gnueabihf-g++-12 "$CROSS/usr/bin/arm-linux-gnueabihf-g++"
  )
  touch "$BW.done"
fi
if [ ! -f "$SID.done" ]; then
  (
    private_apt sid sid deb
    unpack_closure "$SID" '^(dpkg|install-info|tar|perl.*|libperl.*|debconf.*|libblis.*|libopenblas.*|libatlas.*|libc6-dev|libc-dev-bin|linux-libc-dev|libcrypt-dev|libexpat1-dev|zlib1g-dev|python3-numpy-dev|python3-dev|libpython3-dev|python3.14-dev|libjs-.*):' \
      python3.14:armhf libpython3.14-dev:armhf python3-numpy:armhf
  )
  # dpkg -x runs no maintainer scripts: the BLAS and LAPACK alternatives
  # numpy loads.
  m=$SID/usr/lib/arm-linux-gnueabihf
  [ -e "$m/blas/libblas.so.3" ] && ln -sf blas/libblas.so.3 "$m/libblas.so.3"
  [ -e "$m/lapack/liblapack.so.3" ] && ln -sf lapack/liblapack.so.3 "$m/liblapack.so.3"
  touch "$SID.done"
fi
# The Debian 12 libraries the extension links, for the run sysroot.
for l in libpcre2-8.so.0 libtbb.so.12 libicuuc.so.72 libicudata.so.72; do
  cp -a "$BW"/usr/lib/arm-linux-gnueabihf/$l* "$SID/usr/lib/arm-linux-gnueabihf/"
done

# sys.executable is this wrapper, so subprocess tests re-enter the emulator.
# PYTHONHOME keeps the prefix inside the sysroot: qemu -L redirects opens but
# not stat(), and the host's own Python library would be found otherwise.
PY=$W/armhf/python3.14
cat >"$PY" <<EOS
#!/bin/sh
QUORVEL_TEST_UNDER_QEMU=1 PYTHONHOME="$SID/usr" exec qemu-arm -L "$SID" -0 "\$0" "$SID/usr/bin/python3.14" "\$@"
EOS
chmod +x "$PY"
SITE=$W/armhf/site314
if [ ! -f "$SITE.done" ]; then
  stamp "pytest for CPython 3.14 on linux_armv7l from PyPI"
  rm -rf "$SITE"
  "$W/venv/bin/pip" install -q --disable-pip-version-check --only-binary=:all: --platform linux_armv7l \
    --python-version 3.14 --implementation cp --abi cp314 --target "$SITE" pytest
  touch "$SITE.done"
fi

stamp "build the extension for armhf CPython 3.14"
# FindPython asks the target interpreter through the emulator (CMP0190). Its
# headers lie outside the build sysroot, so they are named; the multiarch
# pyconfig.h is searched after the sysroot's own headers.
cmake -S "$TOP" -B "$B" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOP/cmake/armhf-gnueabihf.cmake" \
  -DQUORVEL_SYSROOT="$BW" -DQUORVEL_CROSS_BIN="$CROSS/usr/bin" -DCMAKE_BUILD_TYPE=Release \
  -DQUORVEL_NATIVE_TESTS=OFF -DQUORVEL_BENCHMARKS=OFF -DCMAKE_POLICY_DEFAULT_CMP0190=NEW \
  -DPython_CROSSCOMPILING_EMULATOR="qemu-arm;-L;$SID" \
  -DPython_EXECUTABLE="$SID/usr/bin/python3.14" -DPython_INCLUDE_DIR="$SID/usr/include/python3.14" \
  -DCMAKE_CXX_FLAGS="-idirafter $SID/usr/include ${QUORVEL_TARGET_CXXFLAGS:-}" >/dev/null
cmake --build "$B" --target _quorvel -j "$JOBS" >"$B.log" 2>&1 || { tail -40 "$B.log"; exit 1; }
stage=$B/stage
rm -rf "$stage" && mkdir -p "$stage/quorvel"
cp "$TOP"/python/quorvel/*.py "$stage/quorvel/"
cp "$B"/_quorvel*.so "$stage/quorvel/"

bash "$TOP/scripts/check_exports.sh" "$stage"/quorvel/_quorvel*.so

export PYTHONPATH=$stage:$SITE
"$PY" "$TOP/scripts/target/about.py"
stamp "Python suite on armhf CPython 3.14 under qemu-arm"
cd "$TOP"
"$PY" -m pytest -q -p no:cacheprovider "$@" tests/python
