#!/usr/bin/env bash
# Times `kiv check` on the template packages of bench/templates/gen.sh (N distinct instances;
# a template making N calls of an N-statement template) as N doubles, and prints each time over
# the time of the step before: a cost linear in N shows as about 2. It measures only.
#   [KINDS="distinct calls"] bench/templates/run.sh [path/to/kiv] [first N, default 1000] [steps, default 5]
. "$(dirname "$0")/../lib.sh" 1000 "$@"

for kind in ${KINDS:-distinct calls}; do
  echo "kiv check, $kind:"
  n=$first
  prev=
  for ((i = 0; i < steps; i++)); do
    pkg=$work/$kind$n
    bash "$root/bench/templates/gen.sh" "$pkg" "$n" "$kind"
    t0=$(now)
    "$kiv" check "$pkg" >/dev/null 2>&1 || { echo "  N=$n: kiv check failed" >&2; exit 1; }
    t1=$(now)
    t=$(echo "($t1 - $t0) / 1000000000" | bc -l)
    if [ -n "$prev" ]; then
      printf '  N=%-7d %8.3f s  x%.2f\n' "$n" "$t" "$(echo "$t / $prev" | bc -l)"
    else
      printf '  N=%-7d %8.3f s\n' "$n" "$t"
    fi
    prev=$t
    n=$((n * 2))
  done
done
