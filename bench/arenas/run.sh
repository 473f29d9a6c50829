#!/usr/bin/env bash
# Times appends to arena slices in a Kiv program beside the same appends in hand-written C
# (arenas.c), for N and 2N elements (M and 2M for the two alternating slices), and prints each
# time and the cost of doubling. It measures only; it asserts nothing.
#   bench/arenas/run.sh [path/to/kiv] [N, default 4000000] [M, default 1000000]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kiv=${1:-$root/build/kiv}
n=${2:-4000000}
m=${3:-1000000}
[ -x "$kiv" ] || { echo "no kiv binary at $kiv (build it first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in "$n" $((2 * n)); do
  alt=$((size == n ? m : 2 * m))
  "$root/bench/arenas/gen.sh" "$work/k$size" "$size" "$alt"
  cp "$root/bench/loops/clock.c" "$work/k$size/"
  "$kiv" build "$work/k$size" >/dev/null
  "$work/k$size/k$size.kx" >"$work/kiv$size.txt"
  ${CC:-cc} -std=c11 -fwrapv -fno-strict-aliasing -O2 -DN="$size" -DM="$alt" \
    "$root/bench/arenas/arenas.c" "$root/bench/loops/clock.c" -o "$work/c$size"
  "$work/c$size" >"$work/c$size.txt"
done

printf '%-10s %10s %12s %12s %8s\n' append count "kiv ms" "C ms" ratio
for size in "$n" $((2 * n)); do
  alt=$((size == n ? m : 2 * m))
  paste -d" " "$work/kiv$size.txt" "$work/c$size.txt" | while read -r name kns kcheck _ cns ccheck; do
    [ "$kcheck" = "$ccheck" ] || echo "$name: checksums differ ($kcheck, $ccheck)" >&2
    count=$size
    [ "$name" = alternate ] && count=$alt
    awk -v n="$name" -v s="$count" -v k="$kns" -v c="$cns" \
      'BEGIN { printf "%-10s %10d %12.1f %12.1f %8.2f\n", n, s, k / 1e6, c / 1e6, (c > 0 ? k / c : 0) }'
  done
done
paste -d" " "$work/kiv$n.txt" "$work/kiv$((2 * n)).txt" | while read -r name k1 _ _ k2 _; do
  awk -v n="$name" -v a="$k1" -v b="$k2" 'BEGIN { printf "kiv %-10s doubling the count costs %.2fx\n", n, (a > 0 ? b / a : 0) }'
done
