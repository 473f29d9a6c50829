#!/usr/bin/env bash
# Writes into DIR a Kiv package with a chain of N relays declared callers first: main calls
# r0, each r<i> passes its two parameters on to r<i+1>, and the last one calls store, which
# keeps its slice in its structure. The sink has to climb the whole chain.
#   gen.sh DIR N
set -euo pipefail
dir=${1:?usage: gen.sh DIR N}
n=${2:?usage: gen.sh DIR N}
mkdir -p "$dir"
{
  echo "struct Hold {"
  echo "    xs []int"
  echo "}"
  echo "func main() int {"
  echo "    h := Hold"
  echo "    arena a {"
  echo "        h2 := Hold"
  echo "        xs := a.make([]int, 1)"
  echo "        r0(h2, xs)"
  echo "    }"
  echo "    return len(h.xs)"
  echo "}"
  awk -v n="$n" 'BEGIN {
    for (i = 0; i < n; i++) {
      next_ = (i + 1 < n) ? sprintf("r%d(d, s)", i + 1) : "store(d, s)"
      printf "func r%d(d *Hold, s []int) {\n    %s\n}\n", i, next_
    }
  }'
  echo "func store(d *Hold, s []int) {"
  echo "    d.xs = s"
  echo "}"
} >"$dir/main.kv"
