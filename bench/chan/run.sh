#!/usr/bin/env bash
# Times built Kiv programs' channels in one run: an unbuffered round trip between two threads,
# the same through select, buffered throughput on chan[int](64), and 10,000 threads started and
# joined, beside a round trip over two C semaphores. It measures only; it asserts nothing.
#   bench/chan/run.sh [path/to/kiv]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kiv=${1:-$root/build/kiv}
[ -x "$kiv" ] || { echo "no kiv binary at $kiv (build it first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/chan"
cp "$root/bench/chan/main.kv" "$root/bench/chan/sem.c" "$work/chan/"
"$kiv" build "$work/chan" >/dev/null
"$work/chan/chan.kx" >"$work/out.txt"
# Items per run: unbuffered and semaphore 100000, select 10000, buffered 2000000, threads 10000.
awk '
  { ns[$1] = $2 }
  END {
    printf "%-12s %14s %14s\n", "bench", "ns per item", "items/s"
    split("unbuffered 100000 select 10000 buffered 2000000 threads 10000 semaphore 100000", w, " ")
    for (i = 1; i < 10; i += 2) {
      n = w[i + 1]; t = ns[w[i]]
      printf "%-12s %14.1f %14.0f\n", w[i], t / n, (t > 0 ? n / (t / 1e9) : 0)
    }
    if (ns["semaphore"] > 0) {
      printf "unbuffered / semaphore: %.2fx\n", ns["unbuffered"] / ns["semaphore"]
      printf "select / semaphore:     %.2fx\n", ns["select"] * 10 / ns["semaphore"]
    }
  }' "$work/out.txt"
