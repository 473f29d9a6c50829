#!/usr/bin/env bash
# Writes the Kiv side of the loop benchmark into DIR/main.kv: a slice of N integers summed R
# times (for-in and indexed), then L lookups in a 16-entry map with int keys and L in one
# with string keys. The data depends on a run-time seed (always 0) so that nothing folds.
#   gen.sh DIR [N] [R] [L]
set -euo pipefail
dir=${1:?usage: gen.sh DIR [N] [R] [L]}
n=${2:-1000}
r=${3:-100000}
l=${4:-20000000}
mkdir -p "$dir"
{
  echo "extern func now() int"
  echo "extern func report(name string, ns int, check int)"
  echo "func main() {"
  echo "    seed := now() % 1"
  printf "    xs := []int{"
  for ((i = 0; i < n; i++)); do
    (( i > 0 )) && printf ", "
    printf "seed + %d" $(( (i * 7 + 3) % 1000 ))
  done
  echo "}"
  printf "    m := map[int]int{"
  for ((i = 0; i < 16; i++)); do
    (( i > 0 )) && printf ", "
    printf "seed + %d: %d" "$i" $(( i * 3 + 1 ))
  done
  echo "}"
  printf "    sm := map[string]int{"
  for ((i = 0; i < 16; i++)); do
    (( i > 0 )) && printf ", "
    printf '"key%d": %d' "$i" $(( i * 3 + 1 ))
  done
  echo "}"
  printf "    keys := []string{"
  for ((i = 0; i < 16; i++)); do
    (( i > 0 )) && printf ", "
    printf '"key%d"' "$i"
  done
  echo "}"
  cat <<KV
    t0 := now()
    sum := 0
    k := 0
    for k < $r {
        for x in xs {
            sum += x
        }
        k += 1
    }
    report("slice_forin", now() - t0, sum)
    t0 = now()
    sum = 0
    k = 0
    for k < $r {
        i := 0
        for i < len(xs) {
            sum += xs[i]
            i += 1
        }
        k += 1
    }
    report("slice_index", now() - t0, sum)
    t0 = now()
    sum = 0
    k = 0
    j := 0
    for k < $l {
        sum += m[seed + j]
        j += 1
        if j == 16 {
            j = 0
        }
        k += 1
    }
    report("map_int", now() - t0, sum)
    t0 = now()
    sum = 0
    k = 0
    j = 0
    for k < $l {
        sum += sm[keys[j]]
        j += 1
        if j == 16 {
            j = 0
        }
        k += 1
    }
    report("map_string", now() - t0, sum)
}
KV
} >"$dir/main.kv"
