#!/usr/bin/env bash
# Times `kiv check` on a chain of d functions, each calling the one before it twice on one
# pointer with the guard filled again between the calls, d doubling, and prints each time over
# the time of the step before: a caller's log that kept every replayed move would double at each
# level; it stays one move, so the ratio stays about 2. It measures only; it asserts nothing.
#   bench/replay_chain/run.sh [path/to/kiv] [first d, default 10] [steps, default 4]
. "$(dirname "$0")/../lib.sh" 10 "$@"

gen() { # dir d
  mkdir -p "$1"
  {
    echo "struct G garde {"
    echo "  n int"
    echo "}"
    echo "struct H {"
    echo "  g G"
    echo "}"
    echo "func mk(n int) G {"
    echo "  g := G"
    echo "  g.n = n"
    echo "  return g"
    echo "}"
    echo "func sink(g G) int {"
    echo "  return g.n"
    echo "}"
    echo "func f0(h *H) int {"
    echo "  return sink(h.g)"
    echo "}"
    for ((i = 1; i <= $2; i++)); do
      echo "func f$i(h *H) int {"
      echo "  a := f$((i - 1))(h)"
      echo "  h.g = mk(a)"
      echo "  return a + f$((i - 1))(h)"
      echo "}"
    done
    echo "func main() int {"
    echo "  h := H"
    echo "  h.g = mk(1)"
    echo "  return f$2(h)"
    echo "}"
  } >"$1/main.kv"
}

printf '%-6s %8s %10s %6s\n' "" d "check ms" x
checkDoubling chain gen
