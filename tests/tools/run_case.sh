#!/usr/bin/env bash
# Runs one fixture package through the real binary in English and in French and compares
# the exit status, stderr and (when the expect file has it) stdout with its expect file.
# KIV_UPDATE=1 rewrites the expect file from the actual output instead, for review in the diff.
#
# expect format:
#   # what the case shows      (first line; the runner skips it and update mode keeps it)
#   run: kiv check pkg          (the tool, kiv or front, then its arguments; the package is ./pkg)
#   status: 1
#   --- stderr en               (then the exact lines)
#   --- stderr fr
#   --- stdout                  (optional: the same in both languages; or "stdout en"/"stdout fr")
# Absolute paths below the scratch directory print as $TMP/pkg/...
# For kiv check and kiv build, the package's .kv files carry a trailing "// ERROR <text>" or
# "// WARN <text>" marker for each positioned French diagnostic (see markers.sh); update mode
# never writes them.
set -u
case_dir=$1 kiv=$2 front=$3
expect=$case_dir/expect
[ -f "$expect" ] || { echo "no expect file in $case_dir"; exit 1; }

runline=$(sed -n 's/^run: //p' "$expect" | head -n1)
want_status=$(sed -n 's/^status: //p' "$expect" | head -n1)
[ -n "$runline" ] || { echo "$expect: no run: line"; exit 1; }
read -r -a words <<<"$runline"
tool=${words[0]}
args=("${words[@]:1}")
case $tool in
  kiv) bin=$kiv ;;
  front) bin=$front ;;
  *) echo "$expect: unknown tool $tool"; exit 1 ;;
esac

# section NAME: prints the lines of one "--- NAME" section.
section() {
  awk -v want="--- $1" '
    /^--- / { on = ($0 == want); next }
    on { print }' "$expect"
}
has_section() { grep -qx -- "--- $1" "$expect"; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
declare -A got_err got_out got_status
for lang in en fr; do
  work=$tmp/$lang
  mkdir -p "$work"
  cp -r "$case_dir" "$work/pkg"
  # Links to shared files (the print sidecar) become copies; a dangling link stays as it is.
  (cd "$case_dir" && find . -type l) | while read -r l; do
    [ -f "$case_dir/$l" ] && cp --remove-destination "$case_dir/$l" "$work/pkg/$l"
  done
  rm -f "$work/pkg/expect"
  if [ $lang = en ]; then locale=C; else locale=fr_FR.UTF-8; fi
  (cd "$work" && env -u LC_ALL -u LC_MESSAGES LANG=$locale timeout 120 "$bin" "${args[@]}" \
      >"$tmp/$lang.out" 2>"$tmp/$lang.err" </dev/null)
  got_status[$lang]=$?
  # Absolute paths into the scratch directory vary from run to run: show them as $TMP.
  sed -i "s|$work|\$TMP|g" "$tmp/$lang.out" "$tmp/$lang.err"
  got_err[$lang]=$(cat "$tmp/$lang.err"; echo x)
  got_out[$lang]=$(cat "$tmp/$lang.out"; echo x)
done

if [ "${KIV_UPDATE:-}" = 1 ]; then
  {
    head -n1 "$expect" | grep '^# ' || true
    echo "run: $runline"
    echo "status: ${got_status[en]}"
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

for lang in en fr; do
  if [ "${got_status[$lang]}" != "$want_status" ]; then
    echo "[$lang] status: got ${got_status[$lang]}, want $want_status"; fail=1
  fi
  want_err=$(section "stderr $lang"; echo x)
  if [ "${got_err[$lang]}" != "$want_err" ]; then
    echo "[$lang] stderr differs:"
    diff <(printf '%s' "${want_err%x}") <(printf '%s' "${got_err[$lang]%x}") | sed 's/^/  /'
    fail=1
  fi
  out_name=
  if has_section "stdout $lang"; then out_name="stdout $lang"; elif has_section stdout; then out_name=stdout; fi
  if [ -n "$out_name" ]; then
    want_out=$(section "$out_name"; echo x)
    if [ "${got_out[$lang]}" != "$want_out" ]; then
      echo "[$lang] stdout differs:"
      diff <(printf '%s' "${want_out%x}") <(printf '%s' "${got_out[$lang]%x}") | sed 's/^/  /'
      fail=1
    fi
  fi
done
# Markers against the French diagnostics, for the commands that check the package.
if [ "$tool" = kiv ] && { [ "${args[0]:-}" = check ] || [ "${args[0]:-}" = build ]; }; then
  if ! report=$(bash "$(dirname "$0")/markers.sh" "$tmp/fr" "$tmp/fr.err" "${got_status[fr]}"); then
    echo "markers differ from the French diagnostics:"
    printf '%s\n' "$report" | sed 's/^/  /'
    fail=1
  fi
fi
exit $fail
