#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# valgrind_check.sh PROGRAM [ARGS...]: runs PROGRAM under valgrind memcheck and fails on any memory
# error, any leak, or any descriptor beyond the standard three still open when it exits.
set -u
# Under valgrind a test program runs where it was started: started again in a PID namespace of
# its own, it would run outside valgrind.
export MORVANE_TEST_PID_NAMESPACE="run under valgrind, in its caller's PID namespace"
# For the tests that cannot run under valgrind (it runs no ptrace for its guest) to skip, saying so.
export MORVANE_UNDER_VALGRIND=1
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Only what the program itself opens counts: the descriptors this script inherited (CTest's log,
# its pipes) are closed first, in the subshell that becomes valgrind, so no valgrind version
# reports them (3.19 marks inherited ones and passes over them; 3.24 counts them as errors).
(
  for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    if [ "$fd" -gt 2 ]; then eval "exec $fd>&-"; fi
  done
  exec valgrind --log-file="$log" --leak-check=full \
    --errors-for-leak-kinds=definite,indirect,possible --track-fds=yes \
    --child-silent-after-fork=yes "$@"
)
status=$?
# The program's own errors, from its summary. Not through --error-exitcode: that would also turn
# the exit status of every forked child into 99 wherever valgrind finds fault with the child (a
# child that _exits holds what its parent was building; 3.24 counts its descriptors as well),
# and the tests read their children's statuses. The children write nothing to the log.
errors=$(sed -n 's/^==[0-9]*== ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | head -n 1)
# Descriptors the program opened and never closed: those valgrind does not mark as inherited.
leaked=$(awk '/Open (file|AF_UNIX socket|AF_INET socket) descriptor [0-9]+/ { if (fd != "") print fd; fd = $0; next }
              /inherited from parent/ { fd = ""; next }
              fd != "" && /^==[0-9]+== *$/ { print fd; fd = "" }' "$log" |
  grep -v 'descriptor [012]:' || true)
fail=0
if [ "${errors:-}" != 0 ]; then
  echo "FAIL: valgrind found ${errors:-no summary of} errors in $1"
  fail=1
fi
if [ "$status" -ne 0 ]; then
  echo "FAIL: $1 exited with $status under valgrind"
  fail=1
fi
if [ -n "$leaked" ]; then
  echo "FAIL: descriptors left open at exit:"
  echo "$leaked"
  fail=1
fi
if [ "$fail" -ne 0 ]; then
  cat "$log"
fi
exit $fail
