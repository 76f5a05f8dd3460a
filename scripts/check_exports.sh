#!/usr/bin/env bash
# check_exports.sh SO...: fails unless each extension module exports exactly
# one dynamic symbol, its init function PyInit__quorvel. readelf reads any
# ELF, so the same check serves the host, armhf and musl builds.
set -euo pipefail
status=0
for so in "$@"; do
  defined=$(readelf --dyn-syms -W "$so" |
    awk '$7 != "UND" && $7 != "Ndx" && ($5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE") {print $8}' |
    sed 's/@.*//' | sort -u | paste -sd' ')
  if [ "$defined" = PyInit__quorvel ]; then
    echo "exports of $(basename "$so"): PyInit__quorvel only"
  else
    echo "exports of $(basename "$so"): expected PyInit__quorvel only, found: ${defined:0:400}" >&2
    status=1
  fi
done
exit $status
