#!/usr/bin/env bash
# Times POST /run of a one-line fragment on a real `kiv play`, with one client and with two at
# once, beside `kiv run` of the same file, in one run. It measures only; it asserts nothing.
# What to look for: one client's p50 near `kiv run`'s (the server adds little), two clients'
# p50 near twice one client's at most (compiles take turns under the catalogue's lock).
#   bench/play/run.sh [path/to/kiv] [requests per client, default 20]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kiv=${1:-$root/build/kiv}
n=${2:-20}
[ -x "$kiv" ] || { echo "no kiv binary at $kiv (build it first)" >&2; exit 1; }
command -v curl >/dev/null || { echo "bench/play needs curl" >&2; exit 1; }
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/frag" "$work/tmp"
printf 'func main() int {\n  return 42\n}\n' >"$work/frag/main.kv"

TMPDIR=$work/tmp "$kiv" play 127.0.0.1:0 >"$work/url" &
pid=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.05; done
url=$(head -n1 "$work/url")

# Milliseconds of each request, one a line, into $1.
client() {
  for _ in $(seq "$n"); do
    curl -s -o /dev/null -w '%{time_total}\n' --data-binary @"$work/frag/main.kv" "$url/run"
  done | awk '{ printf "%.1f\n", $1 * 1000 }' >"$1"
}
runs() {
  for _ in $(seq "$n"); do
    s=$(date +%s%N)
    "$kiv" run "$work/frag" >/dev/null 2>&1 || true
    echo "$(( ($(date +%s%N) - s) / 100000 ))" | awk '{ printf "%.1f\n", $1 / 10 }'
  done >"$1"
}
# p50 and p95 of a file of numbers.
pct() { sort -n "$1" | awk '{ v[NR] = $1 } END { i50 = int((NR + 1) * 0.50); i95 = int(NR * 0.95); if (i95 < 1) i95 = 1; printf "%s %s", v[i50], v[i95] }'; }

client "$work/warm" # first compiles warm the disk caches
runs "$work/run"
client "$work/one"
client "$work/two_a" &
other=$!
client "$work/two_b"
wait "$other"
cat "$work/two_a" "$work/two_b" >"$work/two"

read -r r50 r95 <<<"$(pct "$work/run")"
read -r o50 o95 <<<"$(pct "$work/one")"
read -r t50 t95 <<<"$(pct "$work/two")"
printf '%-22s %8s %8s\n' "" "p50 ms" "p95 ms"
printf '%-22s %8s %8s\n' "kiv run" "$r50" "$r95"
printf '%-22s %8s %8s\n' "/run, one client" "$o50" "$o95"
printf '%-22s %8s %8s\n' "/run, two clients" "$t50" "$t95"
awk -v r="$r50" -v o="$o50" -v t="$t50" 'BEGIN {
  printf "one client / kiv run: %.2fx (aim: at most 1.25x)\n", o / r
  printf "two clients / one:    %.2fx (aim: at most 2.2x)\n", t / o }'
