#!/usr/bin/env bash
# Times `kiv check` on one body with N pointer stores into fields of distinct structures and N
# element aliases of one slice parameter (gen.sh), N doubling from 1000, and prints each time
# over the time of the step before: a cost linear in N shows as about 2. It measures only.
#   bench/pointers/run.sh [path/to/kiv] [first N, default 1000] [steps, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kiv=${1:-$root/build/kiv}
first=${2:-1000}
steps=${3:-5}
[ -x "$kiv" ] || { echo "no kiv binary at $kiv (build it first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

printf '%8s %10s %6s\n' N "check ms" x
prev=0
n=$first
for ((s = 0; s < steps; s++)); do
  pkg=$work/ptrs$n
  "$root/bench/pointers/gen.sh" "$pkg" "$n"
  t0=$(now)
  "$kiv" check "$pkg" >/dev/null 2>"$work/err" || { echo "check failed: $(head -c 200 "$work/err")"; break; }
  t=$((($(now) - t0) / 1000000))
  printf '%8d %10d %6s\n' "$n" "$t" "$(ratio "$t" "$prev")"
  prev=$t
  rm -rf "$pkg"
  n=$((n * 2))
done
