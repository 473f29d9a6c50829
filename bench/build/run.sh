#!/usr/bin/env bash
# Times `kiv build` on the run and build fixture packages and on generated packages, split
# into the host compiler's time (measured through a CC wrapper) and kiv's own work (the rest:
# load, check, C generation, files). It measures only; it asserts nothing.
#   bench/build/run.sh [path/to/kiv] [N for the generated package, default 400]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kiv=${1:-$root/build/kiv}
n=${2:-400}
[ -x "$kiv" ] || { echo "no kiv binary at $kiv (build it first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The wrapper adds each compiler run's wall time, in nanoseconds, to a log.
real_cc=$(command -v "${CC:-cc}")
cat >"$work/timecc" <<SH
#!/usr/bin/env bash
t0=\$(date +%s%N)
"$real_cc" "\$@"
st=\$?
echo \$(( \$(date +%s%N) - t0 )) >>"$work/cc.ns"
exit \$st
SH
chmod +x "$work/timecc"

ms() { echo $(( $1 / 1000000 )); }

measure() {
  local name=$1 dir=$2 lines
  lines=$(find "$dir" -name '*.kv' -exec cat {} + | wc -l)
  rm -f "$work/cc.ns"
  local t0 t1 cc=0
  t0=$(date +%s%N)
  if ! CC=$work/timecc "$kiv" build "$dir" >/dev/null 2>"$work/err"; then
    printf '%-28s %7s lines  build failed: %s\n' "$name" "$lines" "$(head -c 200 "$work/err")"
    return
  fi
  t1=$(date +%s%N)
  [ -f "$work/cc.ns" ] && cc=$(awk '{s += $1} END {printf "%.0f\n", s}' "$work/cc.ns")
  local total=$(( t1 - t0 ))
  printf '%-28s %7s lines  total %6s ms  host cc %6s ms  kiv %6s ms\n' \
    "$name" "$lines" "$(ms $total)" "$(ms $cc)" "$(ms $(( total - cc )))"
}

for area in run build; do
  for c in "$root"/tests/cases/$area/*/*/; do
    [ -f "$c/expect" ] || continue
    name=$area/$(basename "$(dirname "$c")")/$(basename "$c")
    cp -r "$c" "$work/pkg"
    rm -f "$work/pkg/expect"
    measure "$name" "$work/pkg"
    rm -rf "$work/pkg"
  done
done

for size in $((n / 4)) "$n"; do
  "$root/bench/build/gen.sh" "$work/gen$size" "$size"
  measure "generated ($size functions)" "$work/gen$size"
done
