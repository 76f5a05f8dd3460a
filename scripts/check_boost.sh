#!/usr/bin/env bash
# Builds every target (library, native tests, benchmarks, Python extension)
# against the newest Boost headers Debian's unstable suite serves, with the
# project's warnings, so that a newer Boost cannot break the build unnoticed;
# then runs the native tests on that build. The headers package comes through
# the private apt configuration of scripts/target/common.sh (the host's apt
# sources stay as they are) and is unpacked with dpkg -x into
# build/boost-newest/root, once per package version; the build goes to
# build/boost-newest/build. It proves which headers the compiles used: the
# BOOST_VERSION a compile with the library's own flags sees, and the headers
# every object was compiled from (ninja's dependency log).
set -euo pipefail
shopt -s inherit_errexit
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
t0=$(date +%s)

if [ "$(dpkg --print-architecture)" != amd64 ]; then
  echo "newest Boost check: not an amd64 host, skipped"
  exit 0
fi
bash scripts/deps.sh
. scripts/target/common.sh
stamp() { echo "[boost $(($(date +%s) - t0))s] $*"; }
host_pkgs debian-archive-keyring gpgv  # apt's signature check of the suite

B=$top/build/boost-newest
ROOT=$B/root
mkdir -p "$B"

# The highest libboost1.NN-dev for amd64, its newest version the mirror
# actually serves (a snapshot's index may name files it no longer has), is
# unpacked into $ROOT unless it already is. Prints "PACKAGE VERSION".
found=$(
  private_apt sid sid deb >&2
  for p in $(apt-cache pkgnames libboost1. | grep -E '^libboost1\.[0-9]+-dev$' | sort -rV); do
    for v in $(apt-cache madison "$p:amd64" | awk -F'|' '$3 ~ / amd64 / {gsub(/ /, "", $2); print $2}' | sort -urV); do
      if [ "$(cat "$ROOT.stamp" 2>/dev/null)" = "$p $v" ]; then
        stamp "$p $v already unpacked" >&2
        echo "$p $v"; exit 0
      fi
      rm -rf "$B/debs" && mkdir -p "$B/debs"
      if (cd "$B/debs" && apt-get download -qq "$p:amd64=$v" >/dev/null 2>&1); then
        stamp "unpacking $p $v" >&2
        rm -rf "$ROOT" "$ROOT.stamp"
        dpkg -x "$B"/debs/*.deb "$ROOT"
        rm -rf "$B/debs"
        echo "$p $v" >"$ROOT.stamp"
        echo "$p $v"; exit 0
      fi
      stamp "$p $v is in the index but could not be downloaded; trying older ones" >&2
    done
  done
  exit 1
) || { echo "newest Boost check: FAILED, no libboost1.NN-dev for amd64 could be fetched"; exit 1; }

cm=$ROOT/usr/lib/x86_64-linux-gnu/cmake
ver=$(cd "$cm" && ls -d Boost-*.*.* | sed 's/^Boost-//')
[[ $ver =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || { echo "no single Boost-X.Y.Z config in $cm: $ver"; exit 1; }
want_num=$((BASH_REMATCH[1] * 100000 + BASH_REMATCH[2] * 100 + BASH_REMATCH[3]))
want_lib=${BASH_REMATCH[1]}_${BASH_REMATCH[2]}
[ "${BASH_REMATCH[3]}" = 0 ] || want_lib+=_${BASH_REMATCH[3]}
stamp "newest Boost here: $found (Boost $ver)"

stamp "configure $B/build"
cmake -S . -B "$B/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBoost_DIR="$cm/Boost-$ver" -Dboost_headers_DIR="$cm/boost_headers-$ver" >"$B/configure.log" ||
  { cat "$B/configure.log"; exit 1; }
for v in Boost boost_headers; do
  d=$(sed -n "s/^${v}_DIR:[A-Z]*=//p" "$B/build/CMakeCache.txt")
  echo "CMake: ${v}_DIR=$d"
  [ "$d" = "$cm/$v-$ver" ] || { echo "newest Boost check: FAILED, CMake took another Boost"; exit 1; }
done

# A compile with the command line of a target that uses Boost (the
# benchmarks: its include flags, standard and warnings) and a probe for a
# source: which version.hpp, which version.
mapfile -t cmd < <(python3 - "$B/build/compile_commands.json" <<'EOF'
import json, shlex, sys
for e in json.load(open(sys.argv[1])):
    if "/bench/" in e["file"] and e["file"].endswith("_bench.cc"):
        a = shlex.split(e["command"])
        i = a.index("-o"); del a[i:i + 2]
        i = a.index("-c"); del a[i:i + 2]
        print(e["directory"]); print("\n".join(a)); break
EOF
)
printf '#include <boost/version.hpp>\nquorvel_boost_version BOOST_VERSION BOOST_LIB_VERSION\n' >"$B/probe.cc"
seen=$(cd "${cmd[0]}" && "${cmd[@]:1}" -E -P "$B/probe.cc" | awk '$1 == "quorvel_boost_version" {print $2, $3}')
from=$(cd "${cmd[0]}" && "${cmd[@]:1}" -M "$B/probe.cc" | tr ' \\' '\n\n' | grep '/boost/version\.hpp$')
echo "compile sees BOOST_VERSION=${seen% *} BOOST_LIB_VERSION=${seen#* } from $from"
if [ "$seen" != "$want_num \"$want_lib\"" ] || [ "$from" != "$ROOT/usr/include/boost/version.hpp" ]; then
  echo "newest Boost check: FAILED, the compile does not see Boost $ver ($want_num \"$want_lib\") from $ROOT"
  exit 1
fi

stamp "build all targets with Boost $ver (-j$JOBS)"
built=1
cmake --build "$B/build" -j "$JOBS" || built=0

# Every Boost header any object was compiled from must be the unpacked one;
# one from /usr/include would mean a mix of two Boost versions.
deps=$(ninja -C "$B/build" -t deps)
others=$(grep -E '^ +/.*/boost/' <<<"$deps" | grep -vF " $ROOT/usr/include/boost/" | sort -u || true)
if [ -n "$others" ]; then
  echo "$others" | head -20
  echo "newest Boost check: FAILED, some objects were compiled from other Boost headers (above)"
  exit 1
fi
objects=$(awk -v r="$ROOT/usr/include/boost/" '/^[^ ]/ {o=$1} /^ / && index($1, r) == 1 {print o}' <<<"$deps" | sort -u | wc -l)
echo "objects compiled with Boost $ver headers (and no other Boost): $objects"
if [ "$objects" -eq 0 ] && [ $built = 1 ]; then
  echo "newest Boost check: FAILED, no object includes Boost: the check checks nothing"
  exit 1
fi

if [ $built = 0 ]; then
  echo "newest Boost check: FAILED, the build breaks with Boost $ver ($found), $(($(date +%s) - t0)) s"
  exit 1
fi
stamp "native tests on the Boost $ver build"
if ! "$B/build/workbook_tests" --gtest_brief=1; then
  echo "newest Boost check: FAILED, native tests fail with Boost $ver ($found), $(($(date +%s) - t0)) s"
  exit 1
fi
echo "newest Boost check: all targets build with Boost $ver ($found) and the native tests pass, $(($(date +%s) - t0)) s"
