#!/usr/bin/env bash
# Prints kiv check's time on the package of bench/ports/gen.sh for fan-outs F from 2 to 10, in
# one run, and each time over that of F = 4. The walks over ports stop after a fixed budget of
# ports, so the time should level off instead of growing as F^9. It measures only; it asserts
# nothing.
#   bench/ports/run.sh [path/to/kiv]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kiv=${1:-$root/build/kiv}
[ -x "$kiv" ] || { echo "no kiv binary at $kiv (build it first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }

printf '%4s %10s %8s\n' F ms x4
declare -A took
for f in 2 3 4 5 6 7 8 9 10; do
  "$root/bench/ports/gen.sh" "$work/f$f" "$f"
  start=$(now)
  (cd "$work" && "$kiv" check "f$f" >/dev/null 2>&1) || true
  took[$f]=$(($(now) - start))
done
for f in 2 3 4 5 6 7 8 9 10; do
  x=$(awk -v a="${took[$f]}" -v b="${took[4]}" 'BEGIN { printf "%.2f", a / b }')
  printf '%4s %10.1f %8s\n' "$f" "$(awk -v n="${took[$f]}" 'BEGIN { print n / 1e6 }')" "$x"
done
