#!/usr/bin/env bash
# Times `kiv build` on the run and build fixture packages and on generated packages, split
# into the host compiler's time and kiv's own work (the rest: start-up, load, check, C
# generation, files, spawning and waiting). It measures only; it asserts nothing.
#   bench/build/run.sh [path/to/kiv ...] [N for the generated package, default 400]
# With several binaries, each package is built by each in turn (REPS rounds, default 3, the
# median kept), so that the figures sit side by side in one run.
# Both times come from a small compiled timer (timer.c): one around kiv, one as the wrapper
# around each real compiler: as CC, and as the c++ that kiv finds for C++ sidecars (first on
# PATH, or as CXX when that is set), so that no compiler's time counts as kiv's. The wrapper's
# own start and exit (measured once around a compiler that does nothing) are taken off kiv's
# wall time, since a build without it has none. kiv's CPU time is the CPU time of kiv and all
# it waited for, less what each wrapper reports for itself and its compiler (the few system
# calls kiv's child makes before it starts the wrapper fall on the wrapper's side).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kivs=() n=400
for a in "$@"; do
  if [[ $a =~ ^[0-9]+$ ]]; then n=$a; else kivs+=("$a"); fi
done
[ ${#kivs[@]} -gt 0 ] || kivs=("$root/build/kiv")
for k in "${kivs[@]}"; do [ -x "$k" ] || { echo "no kiv binary at $k (build it first)" >&2; exit 1; }; done
reps=${REPS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

hostcc=$(command -v "${CC:-cc}")
timer=$work/timer
"$hostcc" -O2 -static -o "$timer" "$root/bench/build/timer.c" 2>/dev/null ||
  "$hostcc" -O2 -o "$timer" "$root/bench/build/timer.c"
export TIMECC_REAL=$hostcc TIMECC_LOG=$work/cc.ns
mkdir "$work/bin"
ln -s "$timer" "$work/bin/c++"
if [ -n "${CXX:-}" ]; then
  TIMECC_REAL_CXX=$(command -v "$CXX" || true)
  [ -z "$TIMECC_REAL_CXX" ] || export CXX=$work/bin/c++
else
  TIMECC_REAL_CXX=$(command -v c++ || true)
  [ -z "$TIMECC_REAL_CXX" ] || export PATH=$work/bin:$PATH
fi
export TIMECC_REAL_CXX

# sum FILE [COLUMN]: the sum of a column of a timer log (1: wall, 2: CPU).
sum() { [ -f "$1" ] && awk -v c="${2:-1}" '{s += $c} END {printf "%.0f\n", s}' "$1" || echo 0; }
median() { sort -n | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : 0}'; }

# The wrapper's cost per compiler run: its time seen from outside less its own figure.
: >"$work/calib"
for ((i = 0; i < 21; i++)); do
  rm -f "$work/cc.ns" "$work/outer.ns"
  TIMECC_REAL=/bin/true "$timer" --outer "$work/outer.ns" "$timer"
  echo $(($(sum "$work/outer.ns") - $(sum "$work/cc.ns"))) >>"$work/calib"
done
overhead=$(median <"$work/calib")
printf 'wrapper cost per compiler run: %d us (taken off kiv'"'"'s share)\n' $((overhead / 1000))
# The floor under kiv's share: any program's start and exit here, which stays in it.
: >"$work/bare"
for ((i = 0; i < 21; i++)); do
  rm -f "$work/outer.ns"
  "$timer" --outer "$work/outer.ns" /bin/true
  cat "$work/outer.ns" >>"$work/bare"
done
bwall=$(awk '{print $1}' "$work/bare" | median)
bcpu=$(awk '{print $2}' "$work/bare" | median)
printf 'a bare program start and exit (/bin/true): %d us wall, %d us CPU (left in kiv'"'"'s share)\n' \
  $((bwall / 1000)) $((bcpu / 1000))

printf '%-34s %6s' package lines
for k in "${kivs[@]}"; do printf ' | %-37s' "$(basename "$(dirname "$k")")/$(basename "$k")"; done
printf '\n%-34s %6s' '' ''
for k in "${kivs[@]}"; do printf ' | %7s %7s %6s %6s %6s' 'total' 'cc' 'kiv' 'kiv%' 'cpu%'; done
echo

# measure NAME DIR: one row; kiv's time and the total are kept per binary for the summary.
measure() {
  local name=$1 dir=$2 lines
  lines=$(find "$dir" -name '*.kv' -exec cat {} + | wc -l)
  local row failed=""
  row=$(printf '%-34s %6s' "$name" "$lines")
  for ((b = 0; b < ${#kivs[@]}; b++)); do : >"$work/t$b" && : >"$work/k$b" && : >"$work/c$b"; done
  for ((r = 0; r < reps; r++)); do
    for ((b = 0; b < ${#kivs[@]}; b++)); do
      rm -f "$work/cc.ns" "$work/outer.ns"
      if ! CC=$timer "$timer" --outer "$work/outer.ns" "${kivs[$b]}" build "$dir" >/dev/null 2>"$work/err"; then
        failed=$(head -c 200 "$work/err")
        break 2
      fi
      local total cc calls
      total=$(sum "$work/outer.ns")
      cc=$(sum "$work/cc.ns")
      calls=$([ -f "$work/cc.ns" ] && wc -l <"$work/cc.ns" || echo 0)
      echo "$total" >>"$work/t$b"
      echo $((total - cc - calls * overhead)) >>"$work/k$b"
      # CPU: kiv's own, and everything's, for its share.
      local cpu cccpu
      cpu=$(sum "$work/outer.ns" 2)
      cccpu=$(sum "$work/cc.ns" 2)
      echo "$((cpu - cccpu)) $cpu" >>"$work/c$b"
    done
  done
  if [ -n "$failed" ]; then
    printf '%s  build failed: %s\n' "$row" "$failed"
    return
  fi
  for ((b = 0; b < ${#kivs[@]}; b++)); do
    local t k c
    t=$(median <"$work/t$b")
    k=$(median <"$work/k$b")
    c=$(awk '{print 100 * $1 / $2}' "$work/c$b" | median)
    row+=$(awk -v t="$t" -v k="$k" -v c="$c" 'BEGIN {printf " | %7.1f %7.1f %6.1f %5.1f%% %5.1f%%", t / 1e6, (t - k) / 1e6, k / 1e6, 100 * k / t, c}')
    # One word per name, so that the summary's columns stay in place.
    echo "${name// /_} $t $k $c" >>"$work/all$b"
  done
  echo "$row"
}

for area in run build; do
  for c in "$root"/tests/cases/$area/*/*/; do
    [ -f "$c/expect" ] || continue
    name=$area/$(basename "$(dirname "$c")")/$(basename "$c")
    # The fixtures share files through relative links: copy what they point at.
    cp -rL "$c" "$work/pkg"
    rm -f "$work/pkg/expect"
    measure "$name" "$work/pkg"
    rm -rf "$work/pkg"
  done
done

for size in $((n / 4)) "$n"; do
  "$root/bench/build/gen.sh" "$work/gen$size" "$size"
  measure "generated ($size functions)" "$work/gen$size"
done

echo
for ((b = 0; b < ${#kivs[@]}; b++)); do
  [ -f "$work/all$b" ] || continue
  med=$(awk '{print 100 * $3 / $2}' "$work/all$b" | median)
  awk -v who="${kivs[$b]}" -v med="$med" '
    { t += $2; k += $3; s = 100 * $3 / $2; if (NR == 1 || s > max) { max = s; at = $1 }; if (s <= 2) ok++ }
    END {
      printf "%s: %d packages, kiv %.1f%% of all build time, median share %.1f%%, worst %.1f%% (%s), %d at or under 2%%\n",
        who, NR, 100 * k / t, med, max, at, ok
    }' "$work/all$b"
  cmed=$(awk '{print $4}' "$work/all$b" | median)
  awk -v who="${kivs[$b]}" -v med="$cmed" '
    { if (NR == 1 || $4 > max) { max = $4; at = $1 }; if ($4 <= 2) ok++ }
    END { printf "%s: CPU: median share %.1f%%, worst %.1f%% (%s), %d at or under 2%%\n", who, med, max, at, ok }' "$work/all$b"
done
