#!/usr/bin/env bash
# Times a slice-summing loop, map lookup loops, calls through an interface and boxing into a
# kept variable in a Kiv program beside the same algorithms in hand-written C (loops.c), both
# built with the flags kiv gives generated units, and prints Kiv's time over C's for each loop,
# then what doubling the number of boxes costs. It measures only; it asserts nothing.
#   bench/loops/run.sh [path/to/kiv] [N elements, default 1000] [R rounds over the slice,
#   default 100000] [L map lookups, default 20000000] [I interface calls, default 20000000]
#   [B boxes, default 2000000]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kiv=${1:-$root/build/kiv}
n=${2:-1000}
r=${3:-100000}
l=${4:-20000000}
calls=${5:-20000000}
boxes=${6:-2000000}
[ -x "$kiv" ] || { echo "no kiv binary at $kiv (build it first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$root/bench/loops/gen.sh" "$work/loops" "$n" "$r" "$l" "$calls" "$boxes"
cp "$root/bench/loops/clock.c" "$work/loops/"
"$kiv" build "$work/loops" >/dev/null
"$work/loops/loops.kx" >"$work/kiv.txt"

${CC:-cc} -std=c11 -fwrapv -fno-strict-aliasing -O2 -DN="$n" -DR="$r" -DL="$l" -DI="$calls" -DB="$boxes" \
  "$root/bench/loops/loops.c" "$root/bench/loops/clock.c" -o "$work/c_loops"
"$work/c_loops" >"$work/c.txt"

printf '%-12s %12s %12s %8s\n' loop "kiv ms" "C ms" ratio
paste -d" " "$work/kiv.txt" "$work/c.txt" | while read -r name kns kcheck _ cns ccheck; do
  [ "$kcheck" = "$ccheck" ] || echo "$name: checksums differ ($kcheck, $ccheck)" >&2
  awk -v n="$name" -v k="$kns" -v c="$cns" \
    'BEGIN { printf "%-12s %12.1f %12.1f %8.2f\n", n, k / 1e6, c / 1e6, (c > 0 ? k / c : 0) }'
done
awk '$1 == "iface_box" { one = $2 } $1 == "iface_box2x" { two = $2 }
  END { if (one > 0) printf "doubling the boxes costs %.2fx in kiv\n", two / one }' "$work/kiv.txt"
