#!/usr/bin/env bash
# Prints the CPython interpreters (3.11 or newer) the tests run on: python3
# first, then every other such interpreter that pyenv has, one per version.
set -euo pipefail
seen=" "
emit() {
  local py=$1 ver
  ver=$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2]) if sys.version_info >= (3, 11) and sys.implementation.name == "cpython" else None' 2>/dev/null) || return 0
  [ -n "$ver" ] && [ "$ver" != None ] || return 0
  case "$seen" in *" $ver "*) return 0 ;; esac
  seen="$seen$ver "
  echo "$py"
}
emit "$(command -v python3)"
if command -v pyenv >/dev/null 2>&1; then
  root=$(pyenv root)
  for d in "$root"/versions/3.*; do
    [ -x "$d/bin/python3" ] && emit "$d/bin/python3"
  done
fi
