#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the normal build, then the unit tests and
# fixture cases again with kiv built under address and undefined-behaviour sanitizers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j"$jobs")
"$root/scripts/build.sh" "$root/build-asan" -DKIV_SANITIZE=ON
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" -E '^rt/')
