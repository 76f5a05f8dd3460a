#!/usr/bin/env bash
# Installs what the build and the tests need, idempotently: Debian packages by
# apt-get, Python packages by pip for every interpreter the tests run on.
# Quick when everything is present.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

debs=(g++ make cmake ninja-build pkg-config libpcre2-dev libtbb-dev libboost1.81-dev libicu-dev
      libgtest-dev libbenchmark-dev
      python3-dev python3-pip python3-venv  # a fresh Debian's python3 has none of them
      clang)  # checks the lock annotations (make check-locks)
# The 32-bit compile check needs the multilib toolchain, which x86_64 has.
[ "$(uname -m)" = x86_64 ] && debs+=(g++-multilib)
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

for py in $("$here/pythons.sh"); do
  if ! "$py" -c 'import pytest, hypothesis, numpy, scikit_build_core, cmake, ninja' 2>/dev/null; then
    echo "deps: installing Python packages for $py"
    pkgs=(pytest hypothesis numpy scikit-build-core cmake ninja)
    # A distribution's own interpreter may refuse plain installs (externally
    # managed); the user site then takes them.
    "$py" -m pip install -q --disable-pip-version-check "${pkgs[@]}" 2>/dev/null ||
      "$py" -m pip install -q --disable-pip-version-check --user \
        --break-system-packages "${pkgs[@]}"
  fi
done
