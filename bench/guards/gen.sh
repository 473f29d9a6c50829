#!/usr/bin/env bash
# Writes a Kiv package into DIR whose one function declares N guard locals, each followed by an
# or return: every exit releases all the guards declared before it.
set -euo pipefail
dir=${1:?usage: gen.sh DIR [N]}
n=${2:-100}
mkdir -p "$dir"
{
  echo "struct G garde {"
  echo "    n int"
  echo "}"
  echo "func f(n int) (int, error) {"
  echo "    if n < 0 {"
  echo "        return error(\"négatif\")"
  echo "    }"
  echo "    return n % 7"
  echo "}"
  echo "func big(x int) (int, error) {"
  echo "    t := 0"
  for ((i = 0; i < n; i++)); do
    echo "    g$i := G"
    echo "    g$i.n = t"
    echo "    v$i := f(x + g$i.n) or return"
    echo "    t = t + v$i"
  done
  echo "    return t"
  echo "}"
  echo "func run() error {"
  echo "    t := big(1) or return"
  echo "    if t < 0 {"
  echo "        return error(\"négatif\")"
  echo "    }"
  echo "    return nil"
  echo "}"
  echo "func main() int {"
  echo "    if run() != nil {"
  echo "        return 1"
  echo "    }"
  echo "    return 0"
  echo "}"
} >"$dir/main.kv"
