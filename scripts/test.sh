#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# Every test on both targets: natively, natively under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz target for a bounded time, and the 32-bit and 64-bit Windows
# builds under Wine. Every preset runs even when an earlier one fails; a summary line per preset
# follows, and the exit status is non-zero when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
echo "test: configures, builds and tests the presets linux, linux-asan (sanitizers), fuzz (a minute"
echo "      of fuzzing), win32 and win64 (under Wine), each in build/PRESET (about 2.8 GB in all)"
bash scripts/setup.sh || exit 1

presets=(linux linux-asan fuzz win32 win64)
logs=$(mktemp -d "${TMPDIR:-/tmp}/morvane-test-XXXXXX")
trap 'rm -rf "$logs"' EXIT

# The Setup.exe tests see every process of the machine: in a process-id namespace of its own,
# with its own /proc, a suite sees only what it started, and no other run can disturb it.
isolate=()
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  isolate=(unshare --pid --fork --mount-proc)
  echo "test: each suite runs in a process-id namespace of its own"
else
  echo "test: no process-id namespace here (needs root or unprivileged user namespaces):" \
    "the suites see every Setup.exe of the machine; their Setup.exe tests run one at a time," \
    "but another run on this machine can disturb them"
fi

status=0
for preset in "${presets[@]}"; do
  echo "=== $preset"
  if [ "$preset" = fuzz ]; then
    echo "(the fuzz target runs for one minute after its build)"
  fi
  "${isolate[@]}" cmake --workflow --preset "$preset" 2>&1 | tee "$logs/$preset.log"
  echo "${PIPESTATUS[0]}" >"$logs/$preset.status"
  [ "$(cat "$logs/$preset.status")" = 0 ] || status=1
done

echo
echo "=== summary"
for preset in "${presets[@]}"; do
  # CTest's own count: "100% tests passed, 0 tests failed out of 61".
  counts=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$logs/$preset.log" | tail -n 1 |
    sed -E 's/([0-9]+) tests failed out of ([0-9]+)/\2 tests run, \1 failed/')
  if [ "$(cat "$logs/$preset.status")" = 0 ]; then
    verdict=passed
  else
    verdict=FAILED
  fi
  printf '%-11s %-7s %s\n' "$preset" "$verdict" "${counts:-no tests ran}"
done
exit "$status"
