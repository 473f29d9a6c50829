#!/usr/bin/env bash
# Writes into DIR a Kiv package whose function f holds N sequential if blocks, each declaring a
# guard and moving it. NAMES "same" names every block's guard g; "own" gives block i the guard gi.
#   gen.sh DIR N [same|own]
set -euo pipefail
dir=${1:?usage: gen.sh DIR N [same|own]}
n=${2:?usage: gen.sh DIR N [same|own]}
names=${3:-same}
mkdir -p "$dir"
{
  echo "struct G garde {"
  echo "    n int"
  echo "}"
  echo "func sink(g G) int {"
  echo "    return g.n"
  echo "}"
  echo "func f(c bool) int {"
  echo "    t := 0"
  awk -v n="$n" -v names="$names" 'BEGIN {
    for (i = 0; i < n; i++) {
      g = names == "own" ? "g" i : "g"
      printf "    if c {\n        %s := G\n        t = t + sink(%s)\n    }\n", g, g
    }
  }'
  echo "    return t"
  echo "}"
  echo "func main() {"
  echo "    n := f(true)"
  echo "}"
} >"$dir/main.kv"
