#!/usr/bin/env bash
# Times `kiv check` on N sequential if blocks that each move the channel of a pointer
# parameter's field and put a fresh one back, N doubling, and prints each time over the time of
# the step before: joins, pruning and repeat tests that look entries up by slot show about 2.
# Two forms: the body moves the channel itself ("moves": its own log grows by one maybe-move per
# if), or calls a callee that moves it ("calls": the same once callee logs are replayed at call
# sites). The structure holds its channel by value, which the declaration check refuses: only
# the time counts. It measures only; it asserts nothing.
#   bench/oplog/run.sh [path/to/kiv] [first N, default 500] [steps, default 5]
. "$(dirname "$0")/../lib.sh" 500 "$@"

gen() { # dir n form
  mkdir -p "$1"
  {
    echo "struct S {"
    echo "  c chan[int]"
    echo "}"
    echo "func take(s *S) {"
    echo "  old := s.c"
    echo "}"
    echo "func f(s *S, b bool) {"
    for ((i = 0; i < $2; i++)); do
      echo "  if b {"
      if [ "$3" = moves ]; then echo "    old := s.c"; else echo "    take(s)"; fi
      echo "    s.c = chan[int](1)"
      echo "  }"
    done
    echo "}"
    echo "func main() {"
    echo "  s := S"
    echo "  s.c = chan[int](1)"
    echo "  f(s, true)"
    echo "}"
  } >"$1/main.kv"
}

printf '%-6s %8s %10s %6s\n' form N "check ms" x
# Both forms are refused (the channel held by value): only the time counts.
refusedOk=1
for form in moves calls; do checkDoubling "$form" gen "$form"; done
