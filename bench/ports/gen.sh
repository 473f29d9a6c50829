#!/usr/bin/env bash
# Writes a Kiv package into DIR with a structure nine levels deep whose every level has F
# fields of the level below, F ports at the bottom: F^9 ports in one value. The value is copied
# into a slice, returned and handed to a thread, each of which walks its ports.
set -euo pipefail
dir=${1:?usage: gen.sh DIR [F]}
f=${2:-10}
mkdir -p "$dir"
{
  echo "struct W0 {"
  for ((i = 0; i < f; i++)); do echo "  p$i entree[int]"; done
  echo "}"
  for ((l = 1; l <= 8; l++)); do
    echo "struct W$l {"
    for ((i = 0; i < f; i++)); do echo "  f$i W$((l - 1))"; done
    echo "}"
  done
  echo "func worker(w W8) {"
  echo "}"
  echo "func copied(w W8) {"
  echo "  v := []W8{w}"
  echo "}"
  echo "func returned(w W8) W8 {"
  echo "  return w"
  echo "}"
  echo "func threaded(w W8) {"
  echo "  thread worker(w)"
  echo "}"
} >"$dir/main.kv"
