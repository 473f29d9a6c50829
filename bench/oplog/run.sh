#!/usr/bin/env bash
# Times `kiv check` on N sequential if blocks that each call a callee moving the channel of its
# pointer argument's field, N doubling, and prints each time over the time of the step before:
# joins, pruning and repeat tests that look entries up by slot show about 2. It measures only;
# it asserts nothing.
#   bench/oplog/run.sh [path/to/kiv] [first N, default 500] [steps, default 5]
. "$(dirname "$0")/../lib.sh" 500 "$@"

gen() { # dir n
  mkdir -p "$1"
  {
    echo "struct S {"
    echo "  c chan[int]"
    echo "}"
    echo "func take(s *S) {"
    echo "  old := s.c"
    echo "  s.c = chan[int](1)"
    echo "}"
    echo "func f(s *S, b bool) {"
    for ((i = 0; i < $2; i++)); do echo "  if b {"; echo "    take(s)"; echo "  }"; done
    echo "}"
    echo "func main() {"
    echo "  s := S"
    echo "  s.c = chan[int](1)"
    echo "  f(&s, true)"
    echo "}"
  } >"$1/main.kv"
}

printf '%8s %10s %6s\n' N "check ms" x
prev=0
n=$first
for ((s = 0; s < steps; s++)); do
  pkg=$work/ifs$n
  gen "$pkg" "$n"
  t0=$(now)
  "$kiv" check "$pkg" >/dev/null 2>"$work/err" || { echo "check failed: $(head -c 200 "$work/err")"; break; }
  t=$(($(now) - t0))
  printf '%8d %10d %6s\n' "$n" $((t / 1000000)) "$(ratio $t $prev)"
  prev=$t
  rm -rf "$pkg"
  n=$((n * 2))
done
