#!/usr/bin/env bash
# Formats the C++ sources with clang-format; `scripts/format.sh --check` only reports the files
# that differ and fails if there are any.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files 'cmd/*.cpp' 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' \
  | grep -v -e '^src/driver/runtime/' -e '^tests/rt/' -e '^tests/cases/')
if [ "${1:-}" = --check ]; then
  bad=0
  for f in "${files[@]}"; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then echo "format: $f differs"; bad=1; fi
  done
  [ $bad = 0 ] || { echo "format: run scripts/format.sh"; exit 1; }
else
  clang-format --style=file -i "${files[@]}"
fi
