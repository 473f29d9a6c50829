#!/usr/bin/env bash
# Times lex+parse (in-process, bench/check/measure.cpp against the build's libraries) and the
# whole `kiv check` on the packages of gen.sh, for 1, 8 and 64 files, N units doubling, and prints
# lines per second of each, each check time over the one before (linear shows as about 2), and
# the peak resident memory of the check per source line. Each parse and check time is the best of
# REPS runs (default 3). It measures only; it asserts nothing.
#   [FILES="1 8 64"] [REPS=3] bench/check/run.sh [path/to/kiv] [first N, default 512] [steps, default 5]
. "$(dirname "$0")/../lib.sh" 512 "$@"

build=$(cd "$(dirname "$kiv")" && pwd)
here=$root/bench/check
# With kiv's own allocator, as kiv check runs: the C library's, with the one arena kiv asks of
# it, makes the side-by-side parse wait on one lock.
g++ -std=c++20 -O2 -I"$root/src" "$here/measure.cpp" "$root/cmd/kiv/alloc.cpp" "$build/libkiv_kv.a" \
  "$build/libkiv_msg.a" -lpthread -o "$work/measure"

rate() { awk -v l="$1" -v t="$2" 'BEGIN { printf "%.0f", l / (t / 1e9) }'; }

printf '%5s %6s %8s %12s %12s %6s %9s\n' files N lines "parse l/s" "check l/s" x "B/line"
for files in ${FILES:-1 8 64}; do
  n=$first
  prev=0
  for ((s = 0; s < steps; s++)); do
    pkg=$work/p$files.$n
    "$here/gen.sh" "$pkg" "$n" "$files"
    # The best of REPS parses, each in a process of its own, as the check's runs are: one
    # parse of a small package is a few milliseconds, which another job can double.
    tp=0
    for ((r = 0; r < ${REPS:-3}; r++)); do
      read -r lines t < <("$work/measure" parse "$pkg")
      if ((tp == 0 || t < tp)); then tp=$t; fi
    done
    read -r _ tc rss < <("$work/measure" run "$kiv" "$pkg")
    printf '%5d %6d %8d %12s %12s %6s %9s\n' "$files" "$n" "$lines" "$(rate "$lines" "$tp")" \
      "$(rate "$lines" "$tc")" "$(ratio "$tc" "$prev")" "$(awk -v r="$rss" -v l="$lines" 'BEGIN { printf "%.0f", r * 1024 / l }')"
    prev=$tc
    rm -rf "$pkg"
    n=$((n * 2))
  done
done
