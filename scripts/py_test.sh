#!/usr/bin/env bash
# Builds the extension against each interpreter of pythons.sh (warnings are
# errors) and runs the Python tests on it. Extra arguments go to pytest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
here="$top/scripts"
status=0
for py in $("$here/pythons.sh"); do
  ver=$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  echo "== Python $ver ($py)"
  stage=$("$here/stage.sh" "$py")
  bash "$here/check_exports.sh" "$stage"/quorvel/_quorvel*.so || status=1
  (cd "$top" && PYTHONPATH="$stage" "$py" -m pytest -q -p no:cacheprovider "$@" tests/python) || status=1
done
exit $status
