#!/usr/bin/env bash
# kiv stopped from outside leaves nothing behind: `kiv run` of an endless loop passes SIGTERM,
# SIGHUP and SIGINT on to the program and waits for it; `kiv build` stopped while the C
# compiler runs ends the compiler and removes its kiv-* directory.
# usage: stop_test.sh <kiv> <print.c>
set -u
kiv=$(realpath "$1") print=$(realpath "$2")
tmp=$(mktemp -d)
fail=0
# Job control: background jobs get their own group and keep SIGINT as it was.
set -m

# The pids of processes whose command line names our scratch directory (our children only).
leftovers() { ps -eo pid=,args= | awk -v t="$tmp" 'index($0, t) && !/awk/ { print $1 }'; }
cleanup() {
  for p in $(leftovers); do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# wait_for FILE PID: until the file is not empty, while the process lives, at most a minute.
wait_for() {
  for _ in $(seq 600); do
    [ -s "$1" ] && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# gone PID: the process has ended, within ten seconds (kiv only has to wait for its child).
gone() {
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

mkdir -p "$tmp/loop" "$tmp/tmpdir"
cp "$print" "$tmp/loop/print.c"
cat >"$tmp/loop/main.kv" <<'KV'
extern func put(n int)
func spin(n int) bool {
    return n >= 0
}
func main() {
    put(1)
    i := 0
    for spin(i) {
        i = (i + 1) % 1000
    }
}
KV

for sig in TERM HUP INT; do
  rm -f "$tmp/out" "$tmp/err"
  (cd "$tmp" && LANG=C exec "$kiv" run loop >"$tmp/out" 2>"$tmp/err" </dev/null) &
  pid=$!
  if ! wait_for "$tmp/out" "$pid"; then
    echo "run $sig: the program did not start"; fail=1
  fi
  kill -s "$sig" "$pid" 2>/dev/null
  if ! gone "$pid"; then
    echo "run $sig: kiv did not end"; fail=1
  fi
  wait "$pid"
  st=$?
  [ "$st" = 1 ] || { echo "run $sig: status $st, want 1"; fail=1; }
  grep -qx "program killed by signal SIG$sig" "$tmp/err" || { echo "run $sig: stderr:"; cat "$tmp/err"; fail=1; }
  sleep 0.2
  if [ -n "$(leftovers)" ]; then
    echo "run $sig: left running:"; ps -o pid=,args= -p "$(leftovers | tr '\n' ',' | sed 's/,$//')"; fail=1
  fi
done

# timeout, as a script or CI would stop it.
(cd "$tmp" && LANG=C timeout 5 "$kiv" run loop >"$tmp/out" 2>"$tmp/err" </dev/null)
st=$?
[ "$st" = 124 ] || { echo "timeout run: status $st, want 124"; fail=1; }
sleep 0.2
[ -z "$(leftovers)" ] || { echo "timeout run: left running: $(leftovers)"; fail=1; }

# A C compiler that never ends, noting that it started.
cat >"$tmp/slowcc" <<'SH'
#!/bin/sh
echo started >>"$SLOWCC_MARK"
while :; do sleep 0.1; done
SH
chmod +x "$tmp/slowcc"
for lang in C fr_FR.UTF-8; do
  rm -f "$tmp/mark" "$tmp/err"
  (cd "$tmp" && LANG=$lang SLOWCC_MARK="$tmp/mark" CC="$tmp/slowcc" TMPDIR="$tmp/tmpdir" \
     exec "$kiv" build loop >/dev/null 2>"$tmp/err" </dev/null) &
  pid=$!
  wait_for "$tmp/mark" "$pid" || { echo "build: the compiler did not start"; fail=1; }
  kill -TERM "$pid" 2>/dev/null
  gone "$pid" || { echo "build: kiv did not end"; fail=1; }
  wait "$pid"
  st=$?
  [ "$st" = 1 ] || { echo "build: status $st, want 1"; fail=1; }
  if [ $lang = C ]; then want="interrupted by signal SIGTERM"; else want="interrompu par le signal SIGTERM"; fi
  grep -qx "$want" "$tmp/err" || { echo "build: stderr:"; cat "$tmp/err"; fail=1; }
  sleep 0.2
  [ -z "$(leftovers)" ] || { echo "build: left running: $(leftovers)"; fail=1; }
  left=$(ls "$tmp/tmpdir")
  [ -z "$left" ] || { echo "build: left behind in TMPDIR: $left"; fail=1; }
done

[ $fail = 0 ] && echo "stop test passed"
exit $fail
