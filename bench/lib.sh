# The start the doubling benchmarks share. Sourced as
#   . "$(dirname "$0")/../lib.sh" DEFAULT_FIRST_N "$@"
# it sets root, kiv (argument 1), first (argument 2) and steps (argument 3, default 5), makes a
# scratch directory $work removed at exit, and defines now (nanoseconds) and ratio A B (A/B).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_first=$1
shift
kiv=${1:-$root/build/kiv}
first=${2:-$bench_first}
steps=${3:-5}
[ -x "$kiv" ] || { echo "no kiv binary at $kiv (build it first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

# checkDoubling LABEL GEN [ARGS...]: for N from first, doubling steps times, writes a package
# with GEN DIR N ARGS..., times `kiv check` on it and prints LABEL, N, the time in ms and its
# ratio to the step before (about 2 for a cost linear in N). A refusal ends the loop unless
# refusedOk is set (a package refused on purpose, timed all the same).
checkDoubling() {
  local label=$1 gen=$2 prev=0 n=$first s t t0 pkg
  shift 2
  for ((s = 0; s < steps; s++)); do
    pkg=$work/pkg$n
    "$gen" "$pkg" "$n" "$@"
    t0=$(now)
    "$kiv" check "$pkg" >/dev/null 2>"$work/err" || [ -n "${refusedOk:-}" ] ||
      { echo "check failed: $(head -c 200 "$work/err")"; break; }
    t=$(($(now) - t0))
    printf '%-6s %8d %10d %6s\n' "$label" "$n" $((t / 1000000)) "$(ratio $t $prev)"
    prev=$t
    rm -rf "$pkg"
    n=$((n * 2))
  done
}
