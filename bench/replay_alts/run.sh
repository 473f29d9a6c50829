#!/usr/bin/env bash
# Times `kiv check` on N calls of a callee that re-points its parameter's *Node field on one path
# only, Node holding k pointers to itself and a *chan[int], for k = 1 to 4 and N doubling, and
# prints each time over the time of the step before (and, for k > 1, over k = 1 at the same N):
# the alternative is kept once and matched against paths when asked, so neither walks every
# path of pointers through Node. It measures only; it asserts nothing.
#   bench/replay_alts/run.sh [path/to/kiv] [first N, default 200] [steps, default 4]
. "$(dirname "$0")/../lib.sh" 200 "$@"

gen() { # dir n k
  mkdir -p "$1"
  {
    echo "struct Node {"
    for ((j = 1; j <= $3; j++)); do echo "  n$j *Node"; done
    echo "  c *chan[int]"
    echo "}"
    echo "struct Hold {"
    echo "  node *Node"
    echo "}"
    echo "func maybe(h *Hold, q *Hold, c bool) {"
    echo "  if c {"
    echo "    h.node = q.node"
    echo "  }"
    echo "}"
    echo "func main() {"
    echo "  a := Node"
    echo "  b := Node"
    echo "  ha := Hold"
    echo "  ha.node = a"
    echo "  hb := Hold"
    echo "  hb.node = b"
    for ((i = 0; i < $2; i++)); do echo "  maybe(ha, hb, true)"; done
    echo "}"
  } >"$1/main.kv"
}

printf '%3s %8s %10s %6s %6s\n' k N "check ms" x "x k=1"
declare -A base
for ((k = 1; k <= 4; k++)); do
  prev=0
  n=$first
  for ((s = 0; s < steps; s++)); do
    pkg=$work/alts$k-$n
    gen "$pkg" "$n" "$k"
    t0=$(now)
    "$kiv" check "$pkg" >/dev/null 2>"$work/err" || { echo "check failed: $(head -c 200 "$work/err")"; break; }
    t=$(($(now) - t0))
    [ "$k" = 1 ] && base[$n]=$t
    printf '%3d %8d %10d %6s %6s\n' "$k" "$n" $((t / 1000000)) "$(ratio $t $prev)" "$(ratio $t "${base[$n]:-0}")"
    prev=$t
    rm -rf "$pkg"
    n=$((n * 2))
  done
done
