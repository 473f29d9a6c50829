#!/usr/bin/env bash
# Writes into DIR a Kiv package for the template benchmark, of size N:
#   distinct: N structures and one function declaring Box of each (N distinct instances);
#   calls:    a template making N calls of an N-statement template, instantiated once.
set -euo pipefail
dir=${1:?usage: gen.sh DIR N distinct|calls}
n=${2:?usage: gen.sh DIR N distinct|calls}
kind=${3:?usage: gen.sh DIR N distinct|calls}
mkdir -p "$dir"
case $kind in
  distinct)
    {
      echo "struct Box[T] {"
      echo "    v T"
      echo "}"
      awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "struct S%d {\n    n int\n}\n", i }'
      echo "func main() int {"
      awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "    b%d := Box[S%d]\n", i, i }'
      echo "    return b0.v.n"
      echo "}"
    } >"$dir/main.kv"
    ;;
  calls)
    {
      echo "func long[T](x T) int {"
      echo "    n := 0"
      awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) print "    n = n + 1" }'
      echo "    return n"
      echo "}"
      echo "func many[T](x T) int {"
      echo "    s := 0"
      awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) print "    s = s + long[T](x)" }'
      echo "    return s"
      echo "}"
      echo "func main() int {"
      echo "    return many[int](1) % 100"
      echo "}"
    } >"$dir/main.kv"
    ;;
  *)
    echo "gen.sh: unknown kind $kind" >&2
    exit 1
    ;;
esac
