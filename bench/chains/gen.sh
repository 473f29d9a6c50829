#!/usr/bin/env bash
# Writes into DIR a Kiv package whose main holds one chain of N operands joined by OP:
# "+" gives 1 + 1 + ... (left-deep sums), "&&" gives t && t && ... over a boolean variable.
set -euo pipefail
dir=${1:?usage: gen.sh DIR N [OP]}
n=${2:?usage: gen.sh DIR N [OP]}
op=${3:-+}
mkdir -p "$dir"
case $op in
  +) term=1 ;;
  '&&' | '||') term=t ;;
  *) echo "gen.sh: unknown operator $op" >&2; exit 1 ;;
esac
{
  echo "func main() int {"
  echo "    t := true"
  printf '    x := %s' "$term"
  awk -v n="$n" -v op="$op" -v term="$term" 'BEGIN { for (i = 1; i < n; i++) printf " %s %s", op, term }'
  echo
  if [ "$op" = + ]; then
    echo "    if t {"
    echo "        return x % 100"
    echo "    }"
  else
    echo "    if x {"
    echo "        return 7"
    echo "    }"
  fi
  echo "    return 0"
  echo "}"
} >"$dir/main.kv"
