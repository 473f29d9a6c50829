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
