#!/usr/bin/env bash
# Times `kiv check` on N sequential if blocks over N guard pointer parameters, N doubling, and
# prints each time over the time of the step before: joins, pruning and repeat tests that look
# entries up by slot show about 2. Two forms: each if moves the guard behind its own parameter
# ("moves", the body's own log grows by one maybe-move per if), or calls a callee that moves it
# ("calls", the same once the callee's log is replayed at its call sites). It measures only;
# it asserts nothing.
#   bench/oplog/run.sh [path/to/kiv] [first N, default 500] [steps, default 5]
. "$(dirname "$0")/../lib.sh" 500 "$@"

gen() { # dir n form
  mkdir -p "$1"
  {
    echo "struct G garde {"
    echo "  n int"
    echo "}"
    echo "func grab(p *G) G {"
    echo "  return *p"
    echo "}"
    printf 'func f(b bool'
    for ((i = 0; i < $2; i++)); do printf ', g%d *G' "$i"; done
    echo ") int {"
    echo "  t := 0"
    for ((i = 0; i < $2; i++)); do
      echo "  if b {"
      if [ "$3" = moves ]; then echo "    x := *g$i"; else echo "    x := grab(g$i)"; fi
      echo "    t = t + x.n"
      echo "  }"
    done
    echo "  return t"
    echo "}"
    echo "func main() {"
    echo "  a := G"
    printf '  n := f(true'
    for ((i = 0; i < $2; i++)); do printf ', a'; done
    echo ")"
    echo "}"
  } >"$1/main.kv"
}

printf '%-6s %8s %10s %6s\n' form N "check ms" x
for form in moves calls; do
  prev=0
  n=$first
  for ((s = 0; s < steps; s++)); do
    pkg=$work/ifs$n
    gen "$pkg" "$n" "$form"
    t0=$(now)
    # The caller passes one guard for every parameter: only the timing counts.
    "$kiv" check "$pkg" >/dev/null 2>&1 || true
    t=$(($(now) - t0))
    printf '%-6s %8d %10d %6s\n' "$form" "$n" $((t / 1000000)) "$(ratio $t $prev)"
    prev=$t
    rm -rf "$pkg"
    n=$((n * 2))
  done
done
