#!/usr/bin/env bash
# Builds the runtime benchmark with the flags of generated units and runs it; it only prints.
# Usage: bench/rt/run.sh [scale]   (scale multiplies the iteration counts, default 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
${CC:-cc} -std=c11 -fwrapv -fno-strict-aliasing -O2 -pthread -Wall -Wextra \
  -I "$root/src/driver/runtime" "$root/bench/rt/rt_bench.c" -o "$tmp/rt_bench"
"$tmp/rt_bench" "$@"
