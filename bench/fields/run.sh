#!/usr/bin/env bash
# Times `kiv check` on `m := n` copies of a Node whose k pointer fields (k = 1 to 4) all point to
# Node, with and without a channel beside them (the channel by value is refused, but the check
# must still end), and prints each time over the time for k = 1: a walk that does not multiply
# its paths with k shows about 1. It measures only; it asserts nothing.
#   bench/fields/run.sh [path/to/kiv] [copies, default 2000]
. "$(dirname "$0")/../lib.sh" 2000 "$@"

gen() { # dir k chan
  mkdir -p "$1"
  {
    echo "struct Node {"
    for ((i = 0; i < $2; i++)); do echo "  p$i *Node"; done
    echo "  n int"
    [ "$3" = yes ] && echo "  c chan[int]"
    echo "}"
    echo "func f(n Node) int {"
    echo "  t := 0"
    for ((i = 0; i < first; i++)); do echo "  m$i := n"; echo "  t = t + m$i.n"; done
    echo "  return t"
    echo "}"
    echo "func main() {"
    echo "  n := Node"
    echo "  x := f(n)"
    echo "}"
  } >"$1/main.kv"
}

printf '%-5s %2s %10s %6s\n' chan k "check ms" x
for c in no yes; do
  base=0
  for k in 1 2 3 4; do
    pkg=$work/node$c$k
    gen "$pkg" "$k" "$c"
    t0=$(now)
    "$kiv" check "$pkg" >/dev/null 2>&1 || true
    t=$(($(now) - t0))
    [ "$k" = 1 ] && base=$t
    printf '%-5s %2d %10d %6s\n' "$c" "$k" $((t / 1000000)) "$(ratio $t $base)"
    rm -rf "$pkg"
  done
done
