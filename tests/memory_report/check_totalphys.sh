#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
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

# A pipe whose reader has gone and a file-size limit of 0 raise SIGPIPE and SIGXFSZ, which kill a
# program that keeps them at their defaults, as this shell's parent may not: env restores them. A
# control program shows first that each case does raise its signal.
defaults() { env --default-signal=PIPE,XFSZ "$@"; }
mkfifo "$tmp/fifo"
exec 3<>"$tmp/fifo"  # held open meanwhile, so that neither open below waits for the other
exec 4<"$tmp/fifo" 5>"$tmp/fifo"
exec 3>&- 4<&-  # now no reader is left
defaults /bin/echo control >&5 2>/dev/null
status=$?
check "the control is killed by SIGPIPE (got $status)" test "$status" -eq 141
defaults ${RUNNER:+"$RUNNER"} "$TOTALPHYS" >&5 2>"$tmp/err"
status=$?
check "exit status 0 with standard output a pipe without a reader (got $status)" test "$status" -eq 0
exec 5>&-

# Natively only: SIGXFSZ is a Linux signal, which Wine itself does not survive, and Windows has no
# such limit. The shell's own report of the control's death goes to the subshell's standard error.
if [ -z "${RUNNER:-}" ]; then
  (prlimit --fsize=0 env --default-signal=PIPE,XFSZ /bin/echo control >"$tmp/limited"; exit $?) \
    2>/dev/null
  status=$?
  check "the control is killed by SIGXFSZ (got $status)" test "$status" -eq 153
  prlimit --fsize=0 env --default-signal=PIPE,XFSZ "$TOTALPHYS" >"$tmp/limited" 2>"$tmp/err"
  status=$?
  check "exit status 0 under a file-size limit of 0 (got $status)" test "$status" -eq 0
  check "nothing written under a file-size limit of 0" test ! -s "$tmp/limited"

  # A meminfo of its own mounted over /proc/meminfo, as LXCFS gives a container: its MemTotal is
  # the figure, and where it holds no usable MemTotal line, the kernel's (sysinfo's) total is.
  if unshare --mount --propagation private true 2>/dev/null; then
    machine=$(($(getconf _PHYS_PAGES) * $(getconf PAGESIZE)))
    while IFS='|' read -r what text total; do
      printf '%b' "$text" >"$tmp/meminfo"
      got=$(unshare --mount --propagation private /bin/sh -c \
        'mount --bind "$0" /proc/meminfo && exec "$1"' "$tmp/meminfo" "$TOTALPHYS")
      printf -v want '%15s' "$total"
      check "meminfo $what: got '$got', want '$want'" test "$got" = "$want"
    done <<CASES
of a container|MemTotal:        1048576 kB\\nMemFree:          524288 kB\\n|1073741824
whose MemTotal is not the first line|MemFree:  1 kB\\nMemTotal:  2097152 kB\\n|2147483648
without MemTotal|MemFree:          524288 kB\\n|$machine
that is empty||$machine
whose MemTotal has no unit|MemTotal:        1048576\\n|$machine
whose MemTotal overflows|MemTotal:        18014398509481984 kB\\n|$machine
CASES
  else
    echo "skipped: no mount namespace of its own here (needs root), so no meminfo of a container"
  fi
fi

exit $fail
