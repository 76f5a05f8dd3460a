# Sourced by musl.sh and musl_py.sh after common.sh: zig's compiler wrappers
# for 32-bit ARM hard-float Linux with musl (arm-linux-musleabihf), and the
# static, position-independent libraries the project links there: PCRE2
# (with JIT), oneTBB and ICU's common library built from Debian 12's sources,
# once; GoogleTest; Boost's headers from Debian 12's package.
# CPU: the ARMv7-A baseline Debian's armhf uses (Thumb-2, VFPv3-D16, no NEON),
# chosen here since zig's default for the triple differs between releases.
# Set ZIG_CPU to choose another.
TRIPLE=arm-linux-musleabihf
ZIG_CPU=${ZIG_CPU:-generic+v7a+vfp3d16-neon-d32}
P=$W/musl/prefix          # the static dependencies
B=$W/musl/build
D=$W/musl/sources
# llvm-14: llvm-strip, which strips ARM objects (binutils' strip here knows
# x86 only, and zig has no strip).
host_pkgs qemu-user python3-venv binutils xz-utils llvm-14
tool_venv

# Compiler wrappers for the toolchain file.
ZIG=$("$W/venv/bin/python" -c 'import ziglang, os; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')
Z=$W/musl/zig
mkdir -p "$Z" "$P" "$B" "$D"
for t in cc c++; do
  printf '#!/bin/sh\nexec "%s" %s -target %s -mcpu=%s "$@"\n' "$ZIG" $t $TRIPLE "$ZIG_CPU" >"$Z/$t.new"
done
for t in ar ranlib; do printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$ZIG" $t >"$Z/$t.new"; done
printf '#!/bin/sh\nexec llvm-strip-14 "$@"\n' >"$Z/strip.new"
for t in cc c++ ar ranlib strip; do
  chmod +x "$Z/$t.new"
  # unchanged wrappers keep their times, so builds stay up to date
  cmp -s "$Z/$t.new" "$Z/$t" && rm "$Z/$t.new" || mv "$Z/$t.new" "$Z/$t"
done
TC=(-DCMAKE_TOOLCHAIN_FILE="$TOP/cmake/arm-musleabihf-zig.cmake" -DQUORVEL_ZIG_BIN="$Z" -DQUORVEL_PREFIX="$P")

# Debian 12's sources: orig tarballs of pcre2, onetbb and icu; googletest's
# and Boost's packages.
if [ ! -f "$D/.done" ]; then
  rm -rf "$D" && mkdir -p "$D"
  (
    private_apt bookworm-src "bookworm bookworm-updates" "deb deb-src"
    cd "$D"
    stamp "Debian 12 sources of pcre2, onetbb, icu, googletest, boost headers"
    apt-get source -qq --download-only pcre2 onetbb icu >/dev/null
    apt-get download -qq googletest libboost1.81-dev >/dev/null
  )
  for t in "$D"/pcre2_*.orig.tar.* "$D"/onetbb_*.orig.tar.* "$D"/icu_*.orig.tar.*; do
    case $t in *.asc) ;; *) tar -C "$D" -xf "$t" ;; esac
  done
  for d in "$D"/googletest_*.deb "$D"/libboost1.81-dev_*.deb; do dpkg -x "$d" "$D/root"; done
  touch "$D/.done"
fi

dep() { # name source-dir cmake-args...
  local name=$1 src=$2; shift 2
  # built once, and again only for another CPU
  [ "$(cat "$B/$name.done" 2>/dev/null)" = "$ZIG_CPU" ] && return 0
  stamp "build $name for $TRIPLE"
  rm -rf "$B/dep-$name"
  { cmake -S "$src" -B "$B/dep-$name" -G Ninja "${TC[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$P" -DBUILD_SHARED_LIBS=OFF -DCMAKE_POLICY_VERSION_MINIMUM=3.5 "$@" &&
    cmake --build "$B/dep-$name" -j "$JOBS" && cmake --install "$B/dep-$name"; } >"$B/dep-$name.log" 2>&1 ||
    { tail -30 "$B/dep-$name.log"; exit 1; }
  echo "$ZIG_CPU" >"$B/$name.done"
}
dep pcre2 "$(find "$D" -maxdepth 1 -type d -name 'pcre2-*' | head -1)" \
  -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2GREP=OFF \
  -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBZ=OFF \
  -DPCRE2_SUPPORT_LIBEDIT=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF
dep onetbb "$(find "$D" -maxdepth 1 -type d -iname 'onetbb-*' | head -1)" \
  -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF \
  -DTBB_DISABLE_HWLOC_AUTOMATIC_SEARCH=ON
dep icu-uc "$TOP/cmake/icu-uc" -DICU_SRC="$D/icu/source"
dep googletest "$D/root/usr/src/googletest" -DBUILD_GMOCK=OFF
# Boost's headers and CMake package, laid out so that the package's relative
# include path (three levels up from its directory) is $P/include.
BOOST_DIR=$P/lib/boost/cmake/Boost-1.81.0
if [ ! -d "$BOOST_DIR" ]; then
  mkdir -p "$P/lib/boost/cmake" "$P/include"
  cp -a "$D"/root/usr/lib/*/cmake/Boost-1.81.0 "$D"/root/usr/lib/*/cmake/boost_headers-1.81.0 "$P/lib/boost/cmake/"
  ln -sfn "$D/root/usr/include/boost" "$P/include/boost"
fi
"$Z/cc" -O2 -c "$TOP/scripts/target/qemu_stack_shim.c" -o "$P/lib/qemu_stack_shim.o"

