#!/usr/bin/env bash
# Runs the real totalphys and checks what its callers rely on.
# Environment: TOTALPHYS (the program), EXPECTED (the platform's total in bytes, or a command that
# prints it), RUNNER (optional: the program that runs it, for instance Wine).
set -u
fail=0
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what"
    fail=1
  fi
}
run() { ${RUNNER:+"$RUNNER"} "$TOTALPHYS" "$@"; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

expected=$(eval "$EXPECTED" | tr -d '\r\n')
printf -v want '%15s' "$expected"

run >"$tmp/out" 2>"$tmp/err"
status=$?
check "exit status 0 (got $status)" test "$status" -eq 0
check "the platform's total, right-aligned in 15 columns: got '$(cat "$tmp/out")', want '$want'" \
  test "$(cat "$tmp/out")" = "$want"
check "exactly 15 bytes, no line end (got $(wc -c <"$tmp/out"))" test "$(wc -c <"$tmp/out")" -eq 15
check "nothing on standard error" test ! -s "$tmp/err"

run --help -x 7 "two words" >"$tmp/args" 2>&1
check "arguments change nothing" cmp -s "$tmp/out" "$tmp/args"

run >&- 2>"$tmp/err"
status=$?
check "exit status 0 with standard output closed (got $status)" test "$status" -eq 0

run >/dev/full 2>"$tmp/err"
status=$?
check "exit status 0 with standard output full (got $status)" test "$status" -eq 0

exit $fail
