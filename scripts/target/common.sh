# Shared by the scripts of the deployed-target tests (sourced, not run).
# Everything they fetch or build stays under build/target; the host's apt
# sources, dpkg architectures and Python are left as they are: target
# packages come through a private apt configuration and are unpacked with
# dpkg -x, and the tools from PyPI live in their own venv.
set -euo pipefail
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
W=$TOP/build/target
JOBS=${JOBS:-$(nproc)}
mkdir -p "$W"
export ZIG_GLOBAL_CACHE_DIR=$W/zig-cache ZIG_LOCAL_CACHE_DIR=$W/zig-cache
# Seconds since the outermost target script started.
: "${QUORVEL_TARGET_T0:=$(date +%s)}"
export QUORVEL_TARGET_T0
stamp() { echo "[target $(($(date +%s) - QUORVEL_TARGET_T0))s] $*"; }

# The mirror the host's apt already uses.
mirror() {
  local m=
  [ -f /etc/apt/sources.list.d/debian.sources ] &&
    m=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  [ -n "$m" ] || m=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
  echo "${DEBIAN_MIRROR:-${m:-http://deb.debian.org/debian}}"
}

# Host packages (amd64 or all), installed once.
host_pkgs() {
  local missing=() p sudo=
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  stamp "apt-get install ${missing[*]}"
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# PyPI tools in build/target/venv: CMake 4.1 or later (policy CMP0190 lets
# FindPython ask the target interpreter through the emulator), ninja, zig.
tool_venv() {
  if ! "$W/venv/bin/python" -c 'import cmake, ninja, ziglang' 2>/dev/null; then
    stamp "PyPI tools into $W/venv"
    "${HOST_PYTHON:-python3}" -m venv --clear "$W/venv"
    "$W/venv/bin/pip" install -q --disable-pip-version-check 'cmake>=4.1,<5' 'ninja>=1.11' 'ziglang==0.17.1'
  fi
  export PATH="$W/venv/bin:$PATH"
}

# private_apt NAME SUITES TYPES: an apt configuration of our own under
# build/target/apt-NAME (amd64 + armhf); exports APT_CONFIG for the caller's
# subshell. Updated once a day at most.
private_apt() {
  local name=$1 suites=$2 types=$3 dir=$W/apt-$1 m
  m=$(mirror)
  mkdir -p "$dir/sources" "$dir/lists/partial" "$dir/cache/archives/partial"
  cat >"$dir/sources/main.sources" <<EOS
Types: $types
URIs: $m
Suites: $suites
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOS
  cat >"$dir/apt.conf" <<EOS
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$dir/sources";
Dir::State::Lists "$dir/lists";
Dir::State::status "$dir/status";
Dir::Cache "$dir/cache";
APT::Architectures { "amd64"; "armhf"; };
APT::Sandbox::User "root";
// The mirror may be a frozen snapshot whose Release files are past their
// Valid-Until date (seen with unstable); their signatures are still checked.
Acquire::Check-Valid-Until "false";
EOS
  touch "$dir/status"
  export APT_CONFIG=$dir/apt.conf
  if [ -z "$(find "$dir/lists" -maxdepth 1 -name '*Packages*' -mmin -1440 2>/dev/null | head -1)" ]; then
    stamp "apt-get update ($name)"
    apt-get update -qq
  fi
}

# unpack_closure DIR EXCLUDE PKG...: downloads PKG... (armhf names) with their
# armhf dependency closure minus the packages EXCLUDE (a regex) matches, and
# unpacks them into DIR. Needs private_apt first.
unpack_closure() {
  local dir=$1 exclude=$2; shift 2
  local debs=$dir.debs d
  rm -rf "$dir" && mkdir -p "$debs" "$dir"
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
      --no-breaks --no-replaces --no-enhances "$@" 2>/dev/null |
    grep -E '^[a-z0-9].*:armhf$' | grep -vE "$exclude" | sort -u >"$debs/list"
  stamp "download $(wc -l <"$debs/list") armhf packages for $(basename "$dir")"
  (cd "$debs" && xargs apt-get download -qq <list >/dev/null)
  for d in "$debs"/*.deb; do dpkg -x "$d" "$dir"; done
  # Merged-/usr suites ship the loader under usr/lib only.
  [ -e "$dir/lib" ] || ln -s usr/lib "$dir/lib"
}
