#!/usr/bin/env bash
# Builds the fuzz targets with clang under address and undefined-behaviour sanitizers (in
# build-fuzz/, or $KIV_FUZZ_BUILD) and runs each for $1 seconds (default 60), two at a time
# ($KIV_FUZZ_JOBS); fails on any finding. A finding's input is left in <build>/fuzz/findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
dir=${KIV_FUZZ_BUILD:-$root/build-fuzz}
par=${KIV_FUZZ_JOBS:-2}
targets=(lex parse check emit body reply)

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKIV_SANITIZE=ON -DKIV_FUZZ=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzz_dict "${targets[@]/#/fuzz_}"

work=$dir/fuzz
rm -rf "$work/seed" "$work/findings" "$work/logs"
mkdir -p "$work/seed" "$work/findings" "$work/logs"
# Seeds: every .kv of the cases and the examples, named after its path.
while IFS= read -r f; do
  rel=${f#"$root"/}
  cp "$f" "$work/seed/${rel//\//_}"
done < <(find "$root/tests/cases" "$root/examples" -name '*.kv' -type f | sort)
"$dir/tests/fuzz/fuzz_dict" >"$work/kiv.dict"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run() {
  local t=$1
  mkdir -p "$work/corpus/$t" "$work/findings/$t"
  "$dir/tests/fuzz/fuzz_$t" -max_total_time="$secs" -timeout=10 -dict="$work/kiv.dict" \
    -artifact_prefix="$work/findings/$t/" -print_final_stats=1 \
    "$work/corpus/$t" "$work/seed" >"$work/logs/$t.log" 2>&1
}

declare -A pids
failed=()
start=$SECONDS
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$par" ]; do wait -n || true; done
  run "$t" &
  pids[$t]=$!
done
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    echo "fuzz $t: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$work/logs/$t.log" | grep -o '[0-9]*$') runs, no finding"
  else
    failed+=("$t")
    echo "fuzz $t: FINDING" >&2
    tail -n 60 "$work/logs/$t.log" >&2
    ls "$work/findings/$t" >&2
  fi
done
echo "fuzz: ${#targets[@]} targets, ${secs}s each, $((SECONDS - start))s in all"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs in $work/findings/)" >&2
  exit 1
fi
