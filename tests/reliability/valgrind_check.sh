#!/usr/bin/env bash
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
valgrind --quiet --log-file="$log" --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect,possible --track-fds=yes \
  --child-silent-after-fork=yes "$@"
status=$?
# Descriptors the program opened and never closed: those valgrind does not mark as inherited.
leaked=$(awk '/Open (file|AF_UNIX socket|AF_INET socket) descriptor [0-9]+/ { if (fd != "") print fd; fd = $0; next }
              /inherited from parent/ { fd = ""; next }
              fd != "" && /^==[0-9]+== *$/ { print fd; fd = "" }' "$log" |
  grep -v 'descriptor [012]:' || true)
fail=0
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
