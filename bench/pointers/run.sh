#!/usr/bin/env bash
# Times `kiv check` on one body with N pointer stores into fields of distinct structures and N
# element aliases of one slice parameter (gen.sh), N doubling from 1000, and prints each time
# over the time of the step before: a cost linear in N shows as about 2. It measures only.
#   bench/pointers/run.sh [path/to/kiv] [first N, default 1000] [steps, default 5]
. "$(dirname "$0")/../lib.sh" 1000 "$@"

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
