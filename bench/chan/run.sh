#!/usr/bin/env bash
# Times built Kiv programs' channels in one run: an unbuffered round trip between two threads,
# the same through select, buffered throughput on chan[int](64), and 10,000 threads started and
# joined, beside a round trip over two C semaphores. The program is built twice, with the
# runtime header of a base revision (before) and with the one kiv embeds (after); the two run
# in turn (five times, or RUNS) and each measure's median is printed. It measures only; it asserts nothing.
#   bench/chan/run.sh [path/to/kiv] [base revision]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kiv=${1:-$root/build/kiv}
base=${2:-bb9d7fb}
runs=${RUNS:-5}
[ -x "$kiv" ] || { echo "no kiv binary at $kiv (build it first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sides="after"
mkdir -p "$work/after/chan"
cp "$root/bench/chan/main.kv" "$root/bench/chan/sem.c" "$work/after/chan/"
"$kiv" build "$work/after/chan" >/dev/null
if git -C "$root" show "$base:src/driver/runtime/kiv_rt.h" >"$work/kiv_rt_before.h" 2>/dev/null; then
  # kiv writes its header beside the unit and runs cc there: the wrapper puts the old one in.
  cat >"$work/cc-before" <<WRAP
#!/bin/sh
[ -f kiv_rt.h ] && cp "$work/kiv_rt_before.h" kiv_rt.h
exec "\${KIV_REAL_CC:-cc}" "\$@"
WRAP
  chmod +x "$work/cc-before"
  mkdir -p "$work/before/chan"
  cp "$root/bench/chan/main.kv" "$root/bench/chan/sem.c" "$work/before/chan/"
  CC="$work/cc-before" "$kiv" build "$work/before/chan" >/dev/null
  sides="before after"
else
  echo "no header at revision $base: the after column only" >&2
fi
for run in $(seq "$runs"); do
  for side in $sides; do "$work/$side/chan/chan.kx" | sed "s/^/$side $run /" >>"$work/out.txt"; done
done
echo "online processors: $(getconf _NPROCESSORS_ONLN), load: $(cut -d' ' -f1-3 /proc/loadavg)"
# Items per run: unbuffered and semaphore 100000, select 10000, buffered 2000000, threads 10000.
awk '
  { k = $1 SUBSEP $3; c = ++cnt[k]; ns[k, c] = $4 }
  function med(side, k,   key, n, i, j, a, t) {
    key = side SUBSEP k; n = cnt[key]
    if (n == 0) return -1
    for (i = 1; i <= n; i++) a[i] = ns[key, i] + 0
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function cell(t, n) { return t < 0 ? sprintf("%12s %12s", "-", "-") : sprintf("%12.1f %12.0f", t / n, t > 0 ? n / (t / 1e9) : 0) }
  END {
    printf "%-12s %12s %12s %12s %12s\n", "", "before", "", "after", ""
    printf "%-12s %12s %12s %12s %12s\n", "bench", "ns per item", "items/s", "ns per item", "items/s"
    split("unbuffered 100000 select 10000 buffered 2000000 threads 10000 semaphore 100000", w, " ")
    for (i = 1; i < 10; i += 2) {
      n = w[i + 1]
      printf "%-12s %s %s\n", w[i], cell(med("before", w[i]), n), cell(med("after", w[i]), n)
    }
    split("before after", sd, " ")
    for (j = 1; j <= 2; j++) {
      s = med(sd[j], "semaphore")
      if (s > 0 && med(sd[j], "unbuffered") >= 0)
        printf "%-6s unbuffered / semaphore: %.2fx, select / semaphore: %.2fx\n", sd[j], med(sd[j], "unbuffered") / s, med(sd[j], "select") * 10 / s
    }
  }' "$work/out.txt"
