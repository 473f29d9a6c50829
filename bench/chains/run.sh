#!/usr/bin/env bash
# Times `kiv check` and `kiv build` on one long operator chain (bench/chains/gen.sh) whose
# length doubles at each step, for "+" and "&&" chains, and prints each time over the time of
# the step before: a cost linear in the chain's length shows as about 2. The build's time is
# split into the host compiler's (measured through a CC wrapper) and kiv's own. It measures
# only; it asserts nothing.
#   bench/chains/run.sh [path/to/kiv] [first N, default 4000] [steps, default 5]
. "$(dirname "$0")/../lib.sh" 4000 "$@"

real_cc=$(command -v "${CC:-cc}")
# The host compiler recurses once per operator: give it room, or cc1 runs out of stack on
# long chains.
cat >"$work/timecc" <<SH
#!/usr/bin/env bash
ulimit -s unlimited 2>/dev/null || ulimit -s 1048576 2>/dev/null || true
t0=\$(date +%s%N)
"$real_cc" "\$@"
st=\$?
echo \$(( \$(date +%s%N) - t0 )) >>"$work/cc.ns"
exit \$st
SH
chmod +x "$work/timecc"

printf '%-4s %8s %10s %6s %10s %10s %10s %6s\n' op N "check ms" x "build ms" "host cc ms" "kiv ms" x
for op in + '&&'; do
  prevCheck=0 prevKiv=0
  n=$first
  for ((s = 0; s < steps; s++)); do
    pkg=$work/chain$n
    "$root/bench/chains/gen.sh" "$pkg" "$n" "$op"
    t0=$(now)
    "$kiv" check "$pkg" >/dev/null 2>"$work/err" || { echo "check failed: $(head -c 200 "$work/err")"; break; }
    t1=$(now)
    rm -f "$work/cc.ns"
    CC=$work/timecc "$kiv" build "$pkg" >/dev/null 2>"$work/err" || { echo "build failed: $(head -c 200 "$work/err")"; break; }
    t2=$(now)
    cc=$(awk '{s += $1} END {printf "%.0f\n", s}' "$work/cc.ns")
    check=$((t1 - t0)) build=$((t2 - t1)) own=$((t2 - t1 - cc))
    printf '%-4s %8d %10d %6s %10d %10d %10d %6s\n' "$op" "$n" $((check / 1000000)) "$(ratio $check $prevCheck)" \
      $((build / 1000000)) $((cc / 1000000)) $((own / 1000000)) "$(ratio $own $prevKiv)"
    prevCheck=$check prevKiv=$own
    rm -rf "$pkg"
    n=$((n * 2))
  done
done
