#!/usr/bin/env bash
# Writes into DIR a Kiv package of N units spread over F files. A unit is one of each thing a
# checker meets: a structure with methods, an interface it is boxed into, a guard structure
# moved into a callee, a loop with branches, an arena, a template instance, a channel with
# select, and a call into the unit before it (so calls chain across files).
#   gen.sh DIR N F
set -euo pipefail
dir=${1:?usage: gen.sh DIR N F}
n=${2:?usage: gen.sh DIR N F}
files=${3:?usage: gen.sh DIR N F}
mkdir -p "$dir"
awk -v n="$n" -v files="$files" -v dir="$dir" '
function unit(i, f, out) {
  printf "struct P%d {\n    x int\n    y int\n}\n", i > out
  printf "func (me *P%d) move(d int) {\n    me.x = me.x + d\n    me.y = me.y - d\n}\n", i > out
  printf "func (me P%d) area() int {\n    return me.x * me.y\n}\n", i > out
  printf "struct G%d garde {\n    n int\n    xs []int\n}\n", i > out
  printf "func sink%d(g G%d) int {\n    return g.n + len(g.xs)\n}\n", i, i > out
  printf "func use%d(s Shape%d) int {\n    return s.area()\n}\n", i, f > out
  printf "func loop%d(n int) int {\n", i > out
  printf "    t := 0\n    i := 0\n    for i < n {\n" > out
  printf "        if i %% 3 == 0 {\n            t = t + i\n        } else if i %% 3 == 1 {\n" > out
  printf "            t = t - 1\n        } else {\n            t += 2\n        }\n" > out
  printf "        i += 1\n    }\n" > out
  if (i > 0) printf "    t = t + loop%d(n - 1)\n", i - 1 > out
  printf "    return t\n}\n" > out
  printf "func arena%d(n int) int {\n    t := 0\n    arena a {\n", i > out
  printf "        xs := a.make([]int, n)\n        for k, v in xs {\n            t = t + k + v\n        }\n" > out
  printf "    }\n    return t\n}\n" > out
  printf "func chans%d(c *chan[int]) error {\n    select {\n", i > out
  printf "    case v := c.receive() {\n        v = v + 1\n    }\n    } or return\n" > out
  printf "    e := c.send(%d)\n    return e\n}\n", i > out
  printf "func run%d(c bool) int {\n", i > out
  printf "    p := P%d\n    p.x = %d\n    p.move(3)\n", i, i > out
  printf "    q := id%d[P%d](p)\n", f, i > out
  printf "    g := G%d\n    g.n = q.area()\n    g.xs = g.append(g.xs, q.x)\n", i > out
  printf "    t := use%d(p) + loop%d(4) + arena%d(3)\n", i, i, i > out
  printf "    if c {\n        t = t + 1\n    }\n" > out
  printf "    ch := chan[int](2)\n    if chans%d(ch) != nil {\n        t = t - 1\n    }\n", i > out
  printf "    return t + sink%d(g)\n}\n", i > out
}
BEGIN {
  for (f = 0; f < files; f++) {
    out = sprintf("%s/f%03d.kv", dir, f)
    printf "interface Shape%d {\n    area() int\n}\n", f > out
    printf "func id%d[T](x T) T {\n    return x\n}\n", f > out
    if (f == 0) printf "func main() int {\n    return run0(true) %% 7\n}\n" > out
  }
  for (i = 0; i < n; i++) {
    f = i % files
    unit(i, f, sprintf("%s/f%03d.kv", dir, f))
  }
}'
