#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the normal build, whose pass also builds every
# kiv run case's program with tests/tools/cc-asan (the program under address, leak and
# undefined-behaviour sanitizers) and tests/tools/cc-O0 (differential: -O0 gives the status and
# output of the normal -O2 build); then the unit tests and fixture cases again with kiv itself
# built by clang under the sanitizers, beside the fuzz targets; then each front-end stage
# fuzzed for a bounded time, and the format check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
# Line tables only: a failure still points at its lines, and the builds, most of the suite's
# time, take about a third less than with full debug information.
lines=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
"$root/scripts/build.sh" "$root/build" "${lines[@]}"
# The asan/ list repeats the guard and channel cases through cc-asan, which this pass already
# adds to every run case.
(cd "$root/build" && KIV_CASE_CC="asan O0" ctest --output-on-failure -j"$jobs" -E '^asan/')
"$root/scripts/build.sh" "$root/build-fuzz" -DKIV_SANITIZE=ON -DKIV_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${lines[@]}"
# The warning sweep, the stop test and the compiler wrapper passes check the programs kiv
# makes, not kiv: the pass above has run them.
(cd "$root/build-fuzz" && KIV_CASE_CC=none ASAN_OPTIONS=detect_leaks=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" -E '^rt/|FixtureSweep|^tools/stop|^asan/')
"$root/scripts/fuzz.sh" "${KIV_FUZZ_SECONDS:-30}"
"$root/scripts/format.sh" --check
