#!/usr/bin/env bash
# Builds the runtime benchmark with the flags of generated units, once against the header of a
# base revision (before) and once against the working tree's (after), runs the two in turn
# (five times, or RUNS) and prints each measure's median side by side. It only prints.
# Usage: bench/rt/run.sh [scale] [base revision]
#   scale multiplies the iteration counts (default 1); the base defaults to the revision the
#   header's spinning wake-ups and bump allocation were measured against.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scale=${1:-1}
base=${2:-bb9d7fb}
runs=${RUNS:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
build() {
  ${CC:-cc} -std=c11 -fwrapv -fno-strict-aliasing -O2 -pthread -Wall -Wextra \
    -I "$1" "$root/bench/rt/rt_bench.c" -o "$2"
}
mkdir -p "$tmp/before"
sides="after"
if git -C "$root" show "$base:src/driver/runtime/kiv_rt.h" >"$tmp/before/kiv_rt.h" 2>/dev/null; then
  build "$tmp/before" "$tmp/rt_before"
  sides="before after"
else
  echo "no header at revision $base: the after column only" >&2
fi
build "$root/src/driver/runtime" "$tmp/rt_after"
for run in $(seq "$runs"); do
  for side in $sides; do "$tmp/rt_$side" "$scale" | sed "s/^/$side $run /" >>"$tmp/all.txt"; done
done
echo "online processors: $(getconf _NPROCESSORS_ONLN), load: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v runs="$runs" '
  { k = $1 SUBSEP $3; c = ++cnt[k]; v[k, c] = $4; if (!($3 in seen)) { seen[$3] = 1; keys[++nk] = $3 } }
  function med(side, k,   key, n, i, j, a, t) {
    key = side SUBSEP k; n = cnt[key]
    if (n == 0) return ""
    for (i = 1; i <= n; i++) a[i] = v[key, i] + 0
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    printf "%-32s %12s %12s %8s\n", "measure (ns, median of " runs ")", "before", "after", "ratio"
    for (i = 1; i <= nk; i++) {
      k = keys[i]; b = med("before", k); a = med("after", k)
      r = (b != "" && b > 0) ? sprintf("%.2fx", a / b) : "-"
      printf "%-32s %12s %12s %8s\n", k, b, a, r
    }
  }' "$tmp/all.txt"
