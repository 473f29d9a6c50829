#!/usr/bin/env bash
# Times `kiv check` on a chain of N relays declared callers first (gen.sh), N doubling from
# 250, and prints each time over the time of the step before: a cost linear in N shows as
# about 2. It measures only; it asserts nothing.
#   bench/summaries/run.sh [path/to/kiv] [first N, default 250] [steps, default 5]
. "$(dirname "$0")/../lib.sh" 250 "$@"

printf '%8s %10s %6s\n' N "check ms" x
prev=0
n=$first
for ((s = 0; s < steps; s++)); do
  pkg=$work/relays$n
  "$root/bench/summaries/gen.sh" "$pkg" "$n"
  t0=$(now)
  "$kiv" check "$pkg" >/dev/null 2>"$work/err" || { echo "check failed: $(head -c 200 "$work/err")"; break; }
  t=$((($(now) - t0) / 1000000))
  printf '%8d %10d %6s\n' "$n" "$t" "$(ratio "$t" "$prev")"
  prev=$t
  rm -rf "$pkg"
  n=$((n * 2))
done
