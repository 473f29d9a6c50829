#!/usr/bin/env bash
# Prints the size of the C unit and kiv's own time for one function with N guard locals and N
# or return exits (bench/guards/gen.sh), N doubling from 100 to 1600. Each exit writes the
# releases of every guard open at that point, so the C text grows as N squared by design; the
# column x is kiv's time over that of the step before (4 for a cost that follows the C text).
# The host compiler is replaced by a stand-in that only measures the unit: its time is not
# kiv's, and compiling tens of megabytes of C says nothing about kiv. It measures only; it
# asserts nothing.
#   bench/guards/run.sh [path/to/kiv] [first N, default 100] [steps, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kiv=${1:-$root/build/kiv}
first=${2:-100}
steps=${3:-5}
[ -x "$kiv" ] || { echo "no kiv binary at $kiv (build it first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in compiler records the unit's size and writes an empty output file.
cat >"$work/sizecc" <<SH
#!/usr/bin/env bash
out=
while [ \$# -gt 0 ]; do
  case "\$1" in
    -o) out=\$2; shift ;;
    *unit.c) wc -c <"\$1" >"$work/bytes" ;;
  esac
  shift
done
[ -n "\$out" ] && : >"\$out"
exit 0
SH
chmod +x "$work/sizecc"

now() { date +%s%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

printf '%6s %12s %6s %10s %6s\n' N "C bytes" x "kiv ms" x
prevBytes=0 prevKiv=0
n=$first
for ((s = 0; s < steps; s++)); do
  pkg=$work/guards$n
  "$root/bench/guards/gen.sh" "$pkg" "$n"
  rm -f "$work/bytes"
  t0=$(now)
  CC=$work/sizecc "$kiv" build "$pkg" >/dev/null 2>"$work/err" || { echo "build failed: $(head -c 200 "$work/err")"; break; }
  t1=$(now)
  bytes=$(cat "$work/bytes" 2>/dev/null || echo 0)
  own=$((t1 - t0))
  printf '%6d %12d %6s %10d %6s\n' "$n" "$bytes" "$(ratio "$bytes" "$prevBytes")" $((own / 1000000)) \
    "$(ratio $own $prevKiv)"
  prevBytes=$bytes prevKiv=$own
  rm -rf "$pkg"
  n=$((n * 2))
done
