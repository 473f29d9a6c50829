#!/usr/bin/env bash
# Times `kiv check` on N sequential if blocks that each declare and move a guard (gen.sh), N
# doubling from 1000 to 16000, for blocks that reuse one name and blocks with names of their
# own, and prints each time over the time of the step before: a cost linear in the number of
# blocks shows as about 2. It measures only; it asserts nothing.
#   bench/flow/run.sh [path/to/kiv] [first N, default 1000] [steps, default 5]
. "$(dirname "$0")/../lib.sh" 1000 "$@"

printf '%-6s %8s %10s %6s\n' names N "check ms" x
for names in same own; do
  checkDoubling "$names" "$root/bench/flow/gen.sh" "$names"
done
