#!/usr/bin/env bash
# Writes a generated Kiv package of about N functions (default 400, some 4,000 lines) into DIR:
# structures with methods, loops, branches, error pairs with or return, defer and slices.
set -euo pipefail
dir=${1:?usage: gen.sh DIR [N]}
n=${2:-400}
mkdir -p "$dir"
out=$dir/main.kv
{
  echo "struct Acc {"
  echo "    total int"
  echo "    count int"
  echo "}"
  echo "func (me *Acc) add(n int) int {"
  echo "    me.total = me.total + n"
  echo "    me.count = me.count + 1"
  echo "    return me.total"
  echo "}"
  for ((i = 0; i < n; i++)); do
    prev=$(( i > 0 ? i - 1 : 0 ))
    cat <<KV
func step$i(a *Acc, x int) (int, error) {
    if x < 0 {
        return error("negative")
    }
    xs := []int{x, x + 1, x + 2}
    t := 0
    for k, v in xs {
        t = t + k * v
    }
    i := 0
    for i < 3 && t % 7 != 6 {
        t = t + a.add(i)
        i = i + 1
    }
    defer a.add(1)
    return t / 3 + len(xs)
}
func chain$i(a *Acc, x int) (int, error) {
    v := step$i(a, x) or return
    if v > 1000 {
        return v % 1000
    }
    w := step$prev(a, v % 10) or return
    return v + w
}
KV
  done
  for ((g = 0; g * 50 < n; g++)); do
    echo "func run$g(a *Acc, x int) (int, error) {"
    echo "    t := 0"
    for ((i = g * 50; i < (g + 1) * 50 && i < n; i++)); do
      echo "    v$i := chain$i(a, x + $i) or return"
      echo "    t = t + v$i"
    done
    echo "    return t"
    echo "}"
  done
  echo "func all(a *Acc) error {"
  for ((g = 0; g * 50 < n; g++)); do
    echo "    r$g := run$g(a, $g) or return"
    echo "    a.total = a.total + r$g"
  done
  echo "    return nil"
  echo "}"
  echo "func main() int {"
  echo "    a := Acc"
  echo "    if all(a) != nil {"
  echo "        return 1"
  echo "    }"
  echo "    return a.total % 100"
  echo "}"
} >"$out"
