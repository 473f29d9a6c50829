#!/usr/bin/env bash
# Times `kiv check` on N sequential if blocks that each declare and move a guard (gen.sh), N
# doubling from 1000 to 16000, for blocks that reuse one name and blocks with names of their
# own, and prints each time over the time of the step before: a cost linear in the number of
# blocks shows as about 2. It measures only; it asserts nothing.
#   bench/flow/run.sh [path/to/kiv] [first N, default 1000] [steps, default 5]
. "$(dirname "$0")/../lib.sh" 1000 "$@"

printf '%-6s %8s %10s %6s\n' names N "check ms" x
for names in same own; do
  prev=0
  n=$first
  for ((s = 0; s < steps; s++)); do
    pkg=$work/guards$n
    "$root/bench/flow/gen.sh" "$pkg" "$n" "$names"
    t0=$(now)
    "$kiv" check "$pkg" >/dev/null 2>"$work/err" || { echo "check failed: $(head -c 200 "$work/err")"; break; }
    t=$(($(now) - t0))
    printf '%-6s %8d %10d %6s\n' "$names" "$n" $((t / 1000000)) "$(ratio $t $prev)"
    prev=$t
    rm -rf "$pkg"
    n=$((n * 2))
  done
done
