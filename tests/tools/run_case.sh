#!/usr/bin/env bash
# Runs one fixture package through the real binary in English and in French and compares
# the exit status, stderr and (when the expect file has it) stdout with its expect file.
# KIV_UPDATE=1 rewrites the expect file from the actual output instead, for review in the diff.
#
# expect format:
#   # what the case shows      (first line; the runner skips it and update mode keeps it)
#   run: kiv check pkg          (the tool, kiv or front, then its arguments; the package is ./pkg)
#   cc: asan tsan pool1         (optional: run again with CC=tests/tools/cc-<name>, same expectations)
#   env: CC=nosuchcc CXX=x      (optional: NAME=VALUE words added to the command's environment)
#   hide: c++ fltk-config       (optional: these programs are taken off PATH)
#   dir: pkg                    (optional: run the command there instead of beside ./pkg)
#   mkfifo: pipe                (optional: FIFOs made at these names in the copied package)
#   status: 1
#   --- stderr en               (then the exact lines)
#   --- stderr fr
#   --- stdout                  (optional: the same in both languages; or "stdout en"/"stdout fr")
# Absolute paths below the scratch directory print as $TMP/pkg/...
# For kiv check and kiv build, the package's .kv files carry a trailing "// ERROR <text>" or
# "// WARN <text>" marker for each positioned French diagnostic (see markers.sh); update mode
# never writes them.
# KIV_CASE_CC="asan O0" adds those wrapper passes to every kiv run case whose expect sets no
# compiler of its own (no CC in env:, no hide:), each in one language, the languages taken in
# turn: the C program is the same in both. KIV_CASE_CC=none drops every wrapper pass, the
# expect's own included.
set -u
case_dir=$1 kiv=$2 front=$3
tools=$(cd "$(dirname "$0")" && pwd)
expect=$case_dir/expect
[ -f "$expect" ] || { echo "no expect file in $case_dir"; exit 1; }

key() { sed -n "s/^$1: //p" "$expect" | head -n1; }
runline=$(key run)
want_status=$(key status)
[ -n "$runline" ] || { echo "$expect: no run: line"; exit 1; }
read -r -a words <<<"$runline"
read -r -a wrappers <<<"$(key cc)"
read -r -a envs <<<"$(key env)"
read -r -a hidden <<<"$(key hide)"
read -r -a fifos <<<"$(key mkfifo)"
rundir=$(key dir)
tool=${words[0]}
args=("${words[@]:1}")
case $tool in
  kiv) bin=$kiv ;;
  front) bin=$front ;;
  *) echo "$expect: unknown tool $tool"; exit 1 ;;
esac
for w in "${wrappers[@]}"; do
  [ -x "$tools/cc-$w" ] || { echo "$expect: no wrapper tests/tools/cc-$w"; exit 1; }
done
for e in "${envs[@]}"; do
  [[ $e == *=* ]] || { echo "$expect: env: wants NAME=VALUE, got $e"; exit 1; }
done
declare -A wrapper_langs
for w in "${wrappers[@]}"; do wrapper_langs[$w]="en fr"; done
if [ "${KIV_CASE_CC:-}" = none ]; then
  wrappers=()
elif [ -n "${KIV_CASE_CC:-}" ] && [ "$tool" = kiv ] && [ "${args[0]:-}" = run ] && [ ${#hidden[@]} = 0 ] &&
   ! printf '%s\n' "${envs[@]}" | grep -q '^CC='; then
  turn=(en fr) i=0
  for w in $KIV_CASE_CC; do
    if [[ " ${wrappers[*]} " != *" $w "* ]]; then
      wrappers+=("$w")
      wrapper_langs[$w]=${turn[$((i++ % 2))]}
    fi
  done
fi

# section NAME: prints the lines of one "--- NAME" section.
section() {
  awk -v want="--- $1" '
    /^--- / { on = ($0 == want); next }
    on { print }' "$expect"
}
has_section() { grep -qx -- "--- $1" "$expect"; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

path=$PATH
if [ ${#hidden[@]} -gt 0 ]; then
  # Each PATH directory that holds a hidden program is replaced by a mirror of links without it.
  path=
  IFS=: read -r -a dirs <<<"$PATH"
  for i in "${!dirs[@]}"; do
    d=${dirs[$i]:-.}
    for n in "${hidden[@]}"; do
      if [ -e "$d/$n" ]; then
        m=$tmp/path$i
        if [ ! -d "$m" ]; then
          mkdir "$m"
          ln -s "$d"/* "$m"/ 2>/dev/null
        fi
        rm -f "$m/$n"
        d=$m
      fi
    done
    path=${path:+$path:}$d
  done
fi

declare -A got_err got_out got_status
# run_once NAME LANG [WRAPPER]: runs the command on a fresh copy of the case in $tmp/NAME.
run_once() {
  local name=$1 lang=$2 wrapper=${3:-} work=$tmp/$1 locale extra=()
  mkdir -p "$work"
  cp -r "$case_dir" "$work/pkg"
  # Links to shared files (the print sidecar) become copies; a dangling link stays as it is.
  (cd "$case_dir" && find . -type l) | while read -r l; do
    [ -f "$case_dir/$l" ] && cp --remove-destination "$case_dir/$l" "$work/pkg/$l"
  done
  rm -f "$work/pkg/expect"
  for f in "${fifos[@]}"; do mkfifo "$work/pkg/$f"; done
  if [ "$lang" = en ]; then locale=C; else locale=fr_FR.UTF-8; fi
  [ -n "$wrapper" ] && extra=("CC=$tools/cc-$wrapper")
  (cd "$work/$rundir" && env -u LC_ALL -u LC_MESSAGES LANG=$locale PATH="$path" "${envs[@]}" "${extra[@]}" \
      timeout 120 "$bin" "${args[@]}" >"$tmp/$name.out" 2>"$tmp/$name.err" </dev/null)
  got_status[$name]=$?
  # Absolute paths into the scratch directory vary from run to run: show them as $TMP.
  sed -i "s|$work|\$TMP|g" "$tmp/$name.out" "$tmp/$name.err"
  # A sanitized kiv notes a throw through more than 64 MiB of stack (refused deep nesting) on
  # stderr; the frames it skips are cleared by kiv itself, so the note is not kiv's output.
  sed -i -E '/^==[0-9]+==WARNING: ASan is ignoring requested __asan_handle_no_return/{N;N;/\nFalse positive error reports may follow\nFor details see /d}' "$tmp/$name.err"
  got_err[$name]=$(cat "$tmp/$name.err"; echo x)
  got_out[$name]=$(cat "$tmp/$name.out"; echo x)
}

for lang in en fr; do run_once $lang $lang; done

if [ "${KIV_UPDATE:-}" = 1 ]; then
  {
    # The lines before the first section, in their order, with the new status.
    awk -v st="${got_status[en]}" '/^--- /{exit} /^status: /{print "status: " st; next} {print}' "$expect"
    echo "--- stderr en"; printf '%s' "${got_err[en]%x}"
    echo "--- stderr fr"; printf '%s' "${got_err[fr]%x}"
    if has_section "stdout en" || has_section "stdout fr"; then
      echo "--- stdout en"; printf '%s' "${got_out[en]%x}"
      echo "--- stdout fr"; printf '%s' "${got_out[fr]%x}"
    elif has_section stdout; then
      echo "--- stdout"; printf '%s' "${got_out[en]%x}"
    fi
  } >"$expect.new"
  mv "$expect.new" "$expect"
  echo "updated $expect"
  exit 0
fi

fail=0
# compare NAME LANG: the run NAME against the expectations for LANG.
compare() {
  local name=$1 lang=$2 tag="[$1]" want_err want_out out_name=
  if [ "${got_status[$name]}" != "$want_status" ]; then
    echo "$tag status: got ${got_status[$name]}, want $want_status"; fail=1
  fi
  want_err=$(section "stderr $lang"; echo x)
  if [ "${got_err[$name]}" != "$want_err" ]; then
    echo "$tag stderr differs:"
    diff <(printf '%s' "${want_err%x}") <(printf '%s' "${got_err[$name]%x}") | head -n 40 | sed 's/^/  /'
    fail=1
  fi
  if has_section "stdout $lang"; then out_name="stdout $lang"; elif has_section stdout; then out_name=stdout; fi
  if [ -n "$out_name" ]; then
    want_out=$(section "$out_name"; echo x)
    if [ "${got_out[$name]}" != "$want_out" ]; then
      echo "$tag stdout differs:"
      diff <(printf '%s' "${want_out%x}") <(printf '%s' "${got_out[$name]%x}") | head -n 40 | sed 's/^/  /'
      fail=1
    fi
  fi
}

for lang in en fr; do compare $lang $lang; done
for w in "${wrappers[@]}"; do
  for lang in ${wrapper_langs[$w]}; do
    run_once "cc-$w-$lang" $lang "$w"
    compare "cc-$w-$lang" $lang
  done
done

# Markers against the French diagnostics, for the commands that check the package.
if [ "$tool" = kiv ] && { [ "${args[0]:-}" = check ] || [ "${args[0]:-}" = build ]; }; then
  if ! report=$(bash "$tools/markers.sh" "$tmp/fr" "$tmp/fr.err" "${got_status[fr]}"); then
    echo "markers differ from the French diagnostics:"
    printf '%s\n' "$report" | sed 's/^/  /'
    fail=1
  fi
fi
exit $fail
