#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# valgrind_labelled.sh BUILD_DIR LABEL: runs every test of the build that carries LABEL under
# valgrind memcheck (valgrind_check.sh), one run per program with all its labelled tests. Chosen by
# label, a test added or renamed is run without a list to keep.
set -u
here=$(cd "$(dirname "$0")" && pwd)
listing=$(ctest --test-dir "$1" -N -L "^$2\$" --show-only=json-v1) || {
  echo "FAIL: ctest could not list the tests labelled $2"
  exit 1
}
# One line per program: the program, then the GoogleTest filter of its labelled tests.
runs=$(python3 -c '
import json, sys
programs = {}
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command", [])
    names = [a[len("--gtest_filter="):] for a in command if a.startswith("--gtest_filter=")]
    programs.setdefault(command[0], []).extend(names)
for program, names in programs.items():
    print(program + "\t" + ":".join(names))
' <<<"$listing") || exit 1
if [ -z "$runs" ]; then
  echo "FAIL: no test is labelled $2"
  exit 1
fi
fail=0
while IFS=$'\t' read -r program filter; do
  count=$(tr ':' '\n' <<<"$filter" | grep -c .)
  echo "== $program: $count tests under valgrind"
  bash "$here/valgrind_check.sh" "$program" "--gtest_filter=$filter" || fail=1
done <<<"$runs"
exit $fail
