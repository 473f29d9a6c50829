#!/usr/bin/env bash
# Writes into DIR a Kiv package whose function f takes a pointer parameter and makes N
# structure locals, stores the parameter's channel pointer into a field of each (a pointer
# store into a distinct structure), and declares N slices aliasing the parameter slice xs.
#   gen.sh DIR N
set -euo pipefail
dir=${1:?usage: gen.sh DIR N}
n=${2:?usage: gen.sh DIR N}
mkdir -p "$dir"
{
  echo "struct H {"
  echo "    q *chan[int]"
  echo "    n int"
  echo "}"
  echo "func f(p *H, xs []*H) int {"
  awk -v n="$n" 'BEGIN {
    for (i = 0; i < n; i++) {
      printf "    s%d := H\n    s%d.q = p.q\n    ys%d := xs\n", i, i, i
    }
  }'
  echo "    return 0"
  echo "}"
  echo "func main() {"
  echo "}"
} >"$dir/main.kv"
