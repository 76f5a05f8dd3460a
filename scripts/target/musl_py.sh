#!/usr/bin/env bash
# The deployed target as a user meets it: CPython for 32-bit ARM hard-float
# Linux with musl libc (arm-linux-musleabihf), dynamically linked so that it
# loads extension modules, under qemu-arm. The package is built as a wheel
# (quorvel-VERSION-cp3XX-cp3XX-musllinux_1_2_armv7l.whl) by pip and the
# project's build backend running on that interpreter, installed with pip
# into it, and the whole Python suite runs against the installed package.
#
# The interpreter is built from the newest CPython source Debian's pool
# offers (python3.14, else python3.13, from unstable or trixie), with zig's
# clang against Debian's musl:armhf, whose loader it asks for. It does not
# depend on the project's source, so it is kept between runs in
# $QUORVEL_CACHE (default ~/.cache/quorvel) and copied from there; without
# it everything is built from nothing.
# Extra arguments go to pytest.
. "$(dirname "$0")/common.sh"
. "$(dirname "$0")/musl_deps.sh"
host_pkgs gcc make libc6-dev
MP=$W/musl-py
CACHE=${QUORVEL_CACHE:-$HOME/.cache/quorvel}/musl-python-$ZIG_CPU
mkdir -p "$MP" "$CACHE"

# zig wrappers that link dynamically. -dynamic goes to every call, compiles
# included: zig otherwise compiles for a static program, with absolute
# references to libc's data (environ, optind, stdin...), and linking those
# dynamically makes copy relocations against zig's stub libc.so, whose data
# symbols share one address (CPython then dies at start).
ZD=$CACHE/zig-bin
mkdir -p "$ZD"
for t in cc c++; do
  printf '#!/bin/sh\nexec "%s" %s -target %s -mcpu=%s -dynamic "$@"\n' "$ZIG" $t $TRIPLE "$ZIG_CPU" >"$ZD/$t"
done
for t in ar ranlib; do printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$ZIG" $t >"$ZD/$t"; done
cp "$Z/strip" "$ZD/strip"
chmod +x "$ZD"/*

# run LOG CMD...: CMD's output goes to LOG, whose tail is shown on failure.
run() {
  local out=$1; shift
  "$@" >"$out" 2>&1 || { echo "FAILED: $* (log: $out)"; tail -40 "$out"; exit 1; }
}

# The mirror's indexes may name versions whose files it no longer serves
# (404): these try each version, newest first, and print the one they got.
fetch_source() { # PKG, into the current directory
  local v
  for v in $(apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -urV); do
    if apt-get source -qq --download-only "$1=$v" >/dev/null 2>&1; then echo "$v"; return 0; fi
    rm -f ./"$1"_*
  done
  return 1
}
fetch_deb() { # PKG:ARCH, into the current directory
  local v
  for v in $(apt-cache madison "$1" 2>/dev/null | awk -F'|' '{gsub(/ /, "", $2); print $2}' | sort -urV); do
    if apt-get download -qq "$1=$v" >/dev/null 2>&1; then echo "$v"; return 0; fi
  done
  return 1
}

build_python() {
  local dl=$CACHE/downloads v pyv t
  rm -rf "$dl" && mkdir -p "$dl"
  (
    private_apt musl-py "sid trixie" "deb deb-src"
    cd "$dl"
    for v in 3.14 3.13; do
      if got=$(fetch_source "python$v"); then
        echo "$v" >"$dl/series"
        stamp "CPython source: python$v $got"
        break
      fi
      stamp "no source of python$v in Debian's pool here"
    done
    [ -s "$dl/series" ] || { echo "no CPython source found" >&2; exit 1; }
    got=$(fetch_deb musl:armhf) || { echo "no musl:armhf" >&2; exit 1; }
    stamp "musl:armhf $got"
    fetch_source zlib >/dev/null || { echo "no zlib source" >&2; exit 1; }
  )
  pyv=$(cat "$dl/series")
  t=$(ls "$dl"/python"$pyv"_*.orig.tar.xz)
  stamp "CPython $pyv from $(basename "$t"), musl from $(basename "$dl"/musl_*_armhf.deb)"
  tree() { rm -rf "$1" && mkdir -p "$1" && tar -C "$1" --strip-components=1 -xf "$t"; }

  # A host CPython of the very same version: the cross build runs the build
  # machine's python on the new Lib/.
  stamp "host CPython $pyv, for the cross build"
  tree "$CACHE/host-src"
  (cd "$CACHE/host-src" &&
    run "$CACHE/host.configure.log" ./configure --without-ensurepip --disable-test-modules &&
    run "$CACHE/host.make.log" make -j "$JOBS")

  # zlib (static, position-independent), so that the interpreter can read
  # and write wheels.
  stamp "zlib for $TRIPLE"
  rm -rf "$CACHE/zlib-src" "$CACHE/zlib" && mkdir -p "$CACHE/zlib-src"
  tar -C "$CACHE/zlib-src" --strip-components=1 -xf "$(ls "$dl"/zlib_*.orig.tar.* | grep -v '\.asc$' | head -1)"
  (cd "$CACHE/zlib-src" &&
    run "$CACHE/zlib.log" env CC="$ZD/cc" AR="$ZD/ar" RANLIB="$ZD/ranlib" CFLAGS="-O2 -fPIC" \
      ./configure --static --prefix="$CACHE/zlib" &&
    run "$CACHE/zlib.make.log" make -j "$JOBS" install)

  stamp "CPython $pyv for $TRIPLE"
  local s=$CACHE/cross-src b=$CACHE/cross-build sys=$CACHE/sysroot
  tree "$s"
  # Misc/platform_triplet.c tells musl by <stdarg.h> defining
  # __DEFINED_va_list, which clang's own <stdarg.h> does not: the triplet
  # (and so SOABI) would come out empty. musl's <sys/types.h> does the same
  # for size_t; glibc is told apart earlier in that file.
  if grep -q '__DEFINED_va_list' "$s/Misc/platform_triplet.c"; then
    sed -i 's|^#  include <stdarg.h>$|#  include <sys/types.h>|; s|^#  ifdef __DEFINED_va_list$|#  ifdef __DEFINED_size_t|' \
      "$s/Misc/platform_triplet.c"
    grep -q '__DEFINED_size_t' "$s/Misc/platform_triplet.c"
  fi
  rm -rf "$b" "$sys" && mkdir -p "$b/no-pkgconfig" "$sys"
  printf 'ac_cv_file__dev_ptmx=yes\nac_cv_file__dev_ptc=no\nac_cv_buggy_getaddrinfo=no\n' >"$b/config.site"
  # No pkg-config: the host's .pc files would pull x86_64 headers in;
  # modules whose library is missing are left out. zig makes -Wdate-time an
  # error, and getbuildinfo.c uses __DATE__.
  (cd "$b" &&
    run "$b/configure.log" env CONFIG_SITE="$b/config.site" PKG_CONFIG_LIBDIR="$b/no-pkgconfig" PKG_CONFIG_PATH= \
      CC="$ZD/cc" CXX="$ZD/c++" AR="$ZD/ar" RANLIB="$ZD/ranlib" READELF=readelf \
      CFLAGS=-Wno-error=date-time CPPFLAGS="-I$CACHE/zlib/include" LDFLAGS="-L$CACHE/zlib/lib" \
      "$s/configure" --host=$TRIPLE --build=x86_64-pc-linux-gnu --with-build-python="$CACHE/host-src/python" \
      --prefix=/usr --without-ensurepip --disable-test-modules &&
    run "$b/make.log" make -j "$JOBS" &&
    run "$b/install.log" make install DESTDIR="$sys")
  dpkg -x "$dl"/musl_*_armhf.deb "$sys"
  # Merged /usr: the loader lives under usr/lib; programs ask for /lib.
  ln -sfn usr/lib "$sys/lib"
  readelf -lW "$sys/usr/bin/python$pyv" | grep -q 'interpreter: /lib/ld-musl-armhf.so.1'
  if readelf -rW "$sys/usr/bin/python$pyv" | grep -q R_ARM_COPY; then
    echo "copy relocations in python$pyv:"; readelf -rW "$sys/usr/bin/python$pyv" | grep R_ARM_COPY; exit 1
  fi
  echo "$pyv" >"$CACHE/series"
  rm -rf "$s" "$b" "$CACHE/host-src" "$CACHE/zlib-src"
}
if [ ! -f "$CACHE/sysroot.done" ]; then
  build_python
  touch "$CACHE/sysroot.done"
else
  stamp "musl CPython $(cat "$CACHE/series") from $CACHE"
fi
PYV=$(cat "$CACHE/series")
ABI=cp${PYV/./}

# A copy of the interpreter for this run: the package gets installed into it.
SYS=$MP/sysroot
rm -rf "$SYS" && cp -a "$CACHE/sysroot" "$SYS"
"$ZD/cc" -O2 -shared -fPIC -DQEMU_SHIM_PRELOAD "$TOP/scripts/target/qemu_stack_shim.c" -o "$MP/qemu_stack_shim.so"
# The interpreter as a host program. sys.executable is this script (qemu's
# -0 passes its path as argv[0]), so the suite's subprocesses re-enter the
# emulator, and CPython finds its prefix beside it.
PY=$SYS/usr/bin/python$PYV-qemu
cat >"$PY" <<EOS
#!/bin/sh
QUORVEL_TEST_UNDER_QEMU=1 exec qemu-arm -L "$SYS" -E LD_PRELOAD="$MP/qemu_stack_shim.so" -0 "\$0" "$SYS/usr/bin/python$PYV" "\$@"
EOS
chmod +x "$PY"
SITE=$("$PY" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')

# pip, the build backend and pytest: pure-Python wheels from PyPI.
stamp "pip, scikit-build-core and pytest for CPython $PYV on linux_armv7l"
run "$MP/wheels.log" "$W/venv/bin/pip" install --disable-pip-version-check --only-binary=:all: \
  --platform linux_armv7l --python-version "$PYV" --implementation cp --abi "$ABI" --target "$SITE" \
  pip 'scikit-build-core>=0.10' pytest

# The wheel: pip and scikit-build-core run on the musl interpreter; CMake,
# ninja and zig on the host. FindPython asks the interpreter itself, through
# the emulator, for its SOABI and headers. The tag's interpreter and ABI are
# the interpreter's own; its platform is named, since pip's musl probe runs
# the C library's loader as a program, which the emulator cannot (on a board
# pip finds it by itself).
stamp "wheel for CPython $PYV, musllinux armv7l"
DIST=$MP/dist
TAG=$("$PY" -c 'from packaging import tags; t = next(tags.sys_tags()); print(t.interpreter + "-" + t.abi)')-musllinux_1_2_armv7l
rm -rf "$DIST" "$MP/wheel-build"
(cd "$TOP" &&
  run "$MP/wheel.log" "$PY" -m pip wheel --no-deps --no-build-isolation --disable-pip-version-check -w "$DIST" \
    -Cbuild-dir="$MP/wheel-build" -Cwheel.tags="$TAG" \
    -Ccmake.define.CMAKE_TOOLCHAIN_FILE="$TOP/cmake/arm-musleabihf-zig.cmake" \
    -Ccmake.define.QUORVEL_ZIG_BIN="$ZD" -Ccmake.define.QUORVEL_PREFIX="$P" \
    -Ccmake.define.Boost_DIR="$BOOST_DIR" -Ccmake.define.CMAKE_POLICY_DEFAULT_CMP0190=NEW \
    -Ccmake.define.Python_EXECUTABLE="$SYS/usr/bin/python$PYV" \
    -Ccmake.define.Python_CROSSCOMPILING_EMULATOR="qemu-arm;-L;$SYS;-E;LD_PRELOAD=$MP/qemu_stack_shim.so" \
    .)
WHEEL=$(ls "$DIST"/quorvel-*.whl)
case $(basename "$WHEEL") in
  quorvel-*-$ABI-$ABI-musllinux_1_2_armv7l.whl) ;;
  *) echo "unexpected wheel name: $(basename "$WHEEL")" >&2; exit 1 ;;
esac
stamp "built $(basename "$WHEEL"), $(stat -c %s "$WHEEL") bytes"

# Installed with pip into the interpreter's own site-packages.
run "$MP/install.log" "$PY" -m pip install --disable-pip-version-check --no-index --no-deps \
  --platform musllinux_1_2_armv7l --only-binary=:all: --target "$SITE" --upgrade "$WHEEL"
SO=$(ls "$SITE"/quorvel/_quorvel*.so)
needed=$(readelf -dW "$SO" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd' ')
echo "installed $(basename "$SO"), needs: $needed"
[ "$needed" = libc.so ] || { echo "the extension needs more than the C library" >&2; exit 1; }
bash "$TOP/scripts/check_exports.sh" "$SO"

"$PY" "$TOP/scripts/target/about.py"
# The project's own package directory is not on the path: the suite imports
# the installed one.
cd "$TOP"
"$PY" -c 'import quorvel, sys; sys.exit(not quorvel.__file__.startswith(sys.argv[1]))' "$SITE" ||
  { echo "the suite would not import the installed package" >&2; exit 1; }
stamp "Python suite on musl CPython $PYV under qemu-arm, installed from the wheel"
"$PY" -m pytest -q -p no:cacheprovider "$@" tests/python
