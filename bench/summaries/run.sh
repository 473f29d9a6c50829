#!/usr/bin/env bash
# Times `kiv check` on a chain of N relays declared callers first (gen.sh), N doubling from
# 250, and prints each time over the time of the step before: a cost linear in N shows as
# about 2. It measures only; it asserts nothing.
#   bench/summaries/run.sh [path/to/kiv] [first N, default 250] [steps, default 5]
. "$(dirname "$0")/../lib.sh" 250 "$@"

printf '%-6s %8s %10s %6s\n' "" N "check ms" x
checkDoubling relays "$root/bench/summaries/gen.sh"
