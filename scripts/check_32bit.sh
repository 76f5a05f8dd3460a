#!/usr/bin/env bash
# Compiles the native library for a 32-bit target (warnings are errors), as a
# stand-in for the 32-bit ARM build: size_t and long are 32 bits there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if ! echo "int main(){}" | g++ -m32 -x c++ -fsyntax-only - 2>/dev/null; then
  echo "32-bit compile check: no 32-bit toolchain here, skipped"
  exit 0
fi
arch_inc=/usr/include/$(gcc -print-multiarch)  # pcre2.h lives here
status=0
while IFS= read -r f; do
  g++ -m32 -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
    -Iinclude -Isrc -I"$arch_inc" "$f" || status=1
done < <(find src/workbook -name '*.cc' | sort)
[ $status -eq 0 ] && echo "32-bit compile check: library compiles cleanly"
exit $status
