#!/usr/bin/env bash
# Writes the Kiv side of the arena benchmark into DIR/main.kv: N ints appended to one arena
# slice, then M appended alternately to two slices of one arena.
#   gen.sh DIR N M
set -euo pipefail
dir=${1:?usage: gen.sh DIR N M}
n=${2:?usage: gen.sh DIR N M}
m=${3:?usage: gen.sh DIR N M}
mkdir -p "$dir"
cat >"$dir/main.kv" <<KV
extern func now() int
extern func report(name string, ns int, check int)
func main() {
    seed := now() % 1
    t0 := now()
    sum := 0
    arena a {
        xs := a.make([]int, 0)
        i := 0
        for i < $n {
            xs = a.append(xs, seed + i)
            i += 1
        }
        for x in xs {
            sum += x
        }
    }
    report("one", now() - t0, sum)
    t0 = now()
    sum = 0
    arena b {
        xs := b.make([]int, 0)
        ys := b.make([]int, 0)
        i := 0
        for i < $m {
            xs = b.append(xs, seed + i)
            ys = b.append(ys, seed + 2 * i)
            i += 2
        }
        for x in xs {
            sum += x
        }
        for y in ys {
            sum += y
        }
    }
    report("alternate", now() - t0, sum)
}
KV
