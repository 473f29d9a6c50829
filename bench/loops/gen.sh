#!/usr/bin/env bash
# Writes the Kiv side of the loop benchmark into DIR/main.kv: a slice of N integers summed R
# times (for-in and indexed), then L lookups in a 16-entry map with int keys and L in one
# with string keys, then I calls through an interface, then B and 2B boxings into a variable
# kept across the turns. The data depends on a run-time seed (always 0) so that nothing folds.
#   gen.sh DIR [N] [R] [L] [I] [B]
set -euo pipefail
dir=${1:?usage: gen.sh DIR [N] [R] [L] [I] [B]}
n=${2:-1000}
r=${3:-100000}
l=${4:-20000000}
calls=${5:-20000000}
boxes=${6:-2000000}
mkdir -p "$dir"
{
  echo "extern func now() int"
  echo "extern func report(name string, ns int, check int)"
  cat <<'KV'
interface Shape {
    add(k int) int
}
struct T {
    n int
}
func (me T) add(k int) int {
    return me.n + k
}
func calls(sh Shape, n int) int {
    sum := 0
    k := 0
    for k < n {
        sum += sh.add(k)
        k += 1
    }
    return sum
}
func boxes(n int, seed int) int {
    t := T
    keep := Shape
    k := 0
    for k < n {
        t.n = seed + k
        keep = t
        k += 1
    }
    return keep.add(0)
}
KV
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
    t := T
    t.n = seed + 1
    t0 = now()
    sum = calls(t, $calls)
    report("iface_call", now() - t0, sum)
    // A first unreported run warms the allocator, so both timed runs find the same memory.
    sum = boxes($boxes * 2, seed)
    t0 = now()
    sum = boxes($boxes, seed)
    report("iface_box", now() - t0, sum)
    t0 = now()
    sum = boxes($boxes * 2, seed)
    report("iface_box2x", now() - t0, sum)
}
KV
} >"$dir/main.kv"
