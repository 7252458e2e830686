#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# A host's view of real calls: the last error the call leaves, and the lines already in the host's
# output file when the call returns (the host counts them before it unloads the library or exits).
# Natively: also a broken pipe on standard output, a file-size limit and an output file already at
# it, with the probe's SIGPIPE and SIGXFSZ at their defaults, which must cost the host nothing but
# the lines or the copy.
# Arguments: RUNNER ("native", or wine-run.sh for the Windows build) PROBE LAUNCHER SETUP LIBRARY
set -u
runner=${1#native} probe=$2 launcher=$3 setup=$4 library=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../script_checks.sh"

if [ -n "$runner" ]; then
  no_setup=1168 # ERROR_NOT_FOUND
else
  no_setup=3 # ESRCH
fi

# A path as the program under test takes it.
. "$(dirname "$0")/../wine_path.sh"
arg() {
  if [ -n "$runner" ]; then
    windows_path "$1"
  else
    printf '%s' "$1"
  fi
}

# probe ARGS...: runs the probe; "launched" first runs it under the launcher, beside a running
# Setup.exe of $work/build. Standard output goes to $out, appended to it when $append is set.
# Leaves the probe's report in $report.
report=""
append=""
probe() {
  local cmd=()
  [ -n "$runner" ] && cmd+=("$runner")
  if [ "$1" = launched ]; then
    shift
    cmd+=("$launcher" "$(arg "$work/build/Setup.exe")")
  fi
  cmd+=("$@")
  if [ "$out" = closed ]; then
    report=$("${cmd[@]}" 2>&1 >&-) || fail "exit status $? of: ${cmd[*]}"
  elif [ -n "$append" ]; then
    report=$("${cmd[@]}" 2>&1 >>"$out") || fail "exit status $? of: ${cmd[*]}"
  else
    report=$("${cmd[@]}" 2>&1 >"$out") || fail "exit status $? of: ${cmd[*]}"
  fi
  report=$(printf '%s' "$report" | tr -d '\r' | grep '^result=')
}

expect() {
  [ "$report" = "$1" ] || fail "$2: got '$report', expected '$1'"
}

mkdir -p "$work/build" "$work/idle"
cp "$setup" "$work/build/Setup.exe"
cp "$setup" "$work/idle/Setup.exe"
lib=$(arg "$library")

# 1. The copy made: last error 0, and all four lines out before the call returned.
out=$work/copied.txt
probe launched "$probe" "$lib" "$(arg "$work/build")" "$(arg "$work/copy")" "$(arg "$out")"
expect "result=1 error=0 lines=4 signals=same" "copy made"
cmp -s "$launcher" "$work/copy" || fail "the copy differs from the launcher"

# 2. No running Setup.exe of the folder: no failure line, the documented code.
out=$work/no-setup.txt
probe "$probe" "$lib" "$(arg "$work/idle")" "$(arg "$work/unused")" "$(arg "$out")"
lines=$(grep -c '' "$out")
expect "result=0 error=$no_setup lines=$lines signals=same" "no running Setup.exe"
grep -q 'failed' "$out" && fail "no running Setup.exe: a failure line"

# 3. A failure line: its code is the last error.
out=$work/copy-failed.txt
probe launched "$probe" "$lib" "$(arg "$work/build")" "$(arg "$work/missing/copy")" "$(arg "$out")"
code=$(tr -d '\r' <"$out" | sed -n 's/^CopyFile failed : \([0-9]*\)$/\1/p')
[ -n "$code" ] && [ "$code" != 0 ] || fail "copy into a missing folder: no CopyFile line"
expect "result=0 error=$code lines=5 signals=same" "copy failed"

# 4. The same without a standard output: the lines are lost, the last error is not.
out=closed
probe launched "$probe" "$lib" "$(arg "$work/build")" "$(arg "$work/missing/copy")" -
expect "result=0 error=$code lines=0 signals=same" "copy failed, no standard output"

if [ -z "$runner" ]; then
  # 5. Standard output a pipe whose reader has gone: the host lives, the copy is made.
  out=/dev/null
  probe launched "$probe" "$lib" "$work/build" "$work/copy-piped" broken-pipe
  expect "result=1 error=0 lines=0 signals=same" "broken pipe"
  cmp -s "$launcher" "$work/copy-piped" || fail "broken pipe: the copy differs from the launcher"

  # 6. A file-size limit below the launcher's size, SIGXFSZ at its default: the copy fails like
  # any other write, the old destination intact and nothing left beside it.
  mkdir "$work/limited"
  printf 'the old destination' >"$work/limited/copy"
  out=$work/limited.txt
  probe launched prlimit --fsize=4096 "$probe" "$library" "$work/build" "$work/limited/copy" "$out"
  expect "result=0 error=27 lines=5 signals=same" "file-size limit"
  tail -n 1 "$out" | grep -qx 'CopyFile failed : 27' || fail "file-size limit: no CopyFile line"
  [ "$(cat "$work/limited/copy")" = 'the old destination' ] || fail "file-size limit: old copy lost"
  [ "$(ls -A "$work/limited")" = copy ] || fail "file-size limit: left $(ls -A "$work/limited")"

  # 7. Standard output a log file already at the file-size limit, which the launcher's copy stays
  # below, SIGXFSZ at its default: the copy is made, and neither a line nor the last flush of them
  # ends the host.
  out=$work/full-log.txt
  truncate -s 16M "$out"
  append=yes
  probe launched prlimit --fsize=16777216 "$probe" "$library" "$work/build" "$work/copy-logged" \
    "$out"
  expect "result=1 error=0 lines=0 signals=same" "log file at the file-size limit"
  cmp -s "$launcher" "$work/copy-logged" || fail "log file at the limit: the copy differs"
fi

exit $failed
