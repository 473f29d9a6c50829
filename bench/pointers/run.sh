#!/usr/bin/env bash
# Times `kiv check` on one body with N pointer stores into fields of distinct structures and N
# element aliases of one slice parameter (gen.sh), N doubling from 1000, and prints each time
# over the time of the step before: a cost linear in N shows as about 2. It measures only.
#   bench/pointers/run.sh [path/to/kiv] [first N, default 1000] [steps, default 5]
. "$(dirname "$0")/../lib.sh" 1000 "$@"

printf '%-6s %8s %10s %6s\n' "" N "check ms" x
checkDoubling stores "$root/bench/pointers/gen.sh"
