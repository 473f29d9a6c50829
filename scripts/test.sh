#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the normal build, then the unit tests and
# fixture cases again with kiv built under address and undefined-behaviour sanitizers. In that
# pass every kiv run case also builds its program with tests/tools/cc-asan (the program under
# the same sanitizers) and tests/tools/cc-O0 (differential: -O0 gives the status and output
# of the normal -O2 build). Then the fuzz targets run, and the format check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j"$jobs")
# The sanitized kiv is built by clang, in the tree that also holds the fuzz targets.
"$root/scripts/build.sh" "$root/build-fuzz" -DKIV_SANITIZE=ON -DKIV_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# ASAN_OPTIONS reaches the programs that kiv run starts too, so their leak checks are off here
# as well; the pass below checks them.
(cd "$root/build-fuzz" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  KIV_CASE_CC="asan O0" ctest --output-on-failure -j"$jobs" -E '^rt/')
# The run cases' programs under ASan with leak checks, built by the plain kiv.
(cd "$root/build" && KIV_CASE_CC=asan ctest --output-on-failure -j"$jobs" -R '^case/(run|cli/run)/')
# Each front-end stage fuzzed for a bounded time; any finding fails.
"$root/scripts/fuzz.sh" "${KIV_FUZZ_SECONDS:-45}"
"$root/scripts/format.sh" --check
