#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# The export from several threads at once under Wine: every call copies, and every line on
# standard output is a whole line of one call.
# Arguments: WINE_RUN LAUNCHER SETUP_STANDIN THREAD_STRESS THREADS CALLS
set -eu
wine_run=$1 launcher=$2 standin=$3 stress=$4 threads=$5 calls=$6
. "$(dirname "$0")/../wine_path.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/build" "$dir/copies"
cp "$standin" "$dir/build/Setup.exe"
"$wine_run" "$launcher" "$(windows_path "$dir/build/Setup.exe")" "$(windows_path "$stress")" \
  "$(windows_path "$dir/build")" "$(windows_path "$dir/copies")" "$threads" "$calls" >"$dir/out"
calls_made=$((threads * calls))
entries=$(grep -c -x $'@@@@@ Inside MorvaneToBuildLocation @@@@@\r' "$dir/out" || true)
replaces=$(grep -c -x $'@@@@@ Inside Replace @@@@@\r' "$dir/out" || true)
lines=$(wc -l <"$dir/out")
fail=0
[ "$entries" -eq "$calls_made" ] || { echo "FAIL: $entries entry lines, want $calls_made"; fail=1; }
[ "$replaces" -eq $((3 * calls_made)) ] || { echo "FAIL: $replaces Replace lines"; fail=1; }
[ "$lines" -eq $((4 * calls_made)) ] || { echo "FAIL: $lines lines: some are not whole"; fail=1; }
for ((t = 0; t < threads; ++t)); do
  cmp -s "$launcher" "$dir/copies/copy-$t.exe" || { echo "FAIL: copy $t"; fail=1; }
done
exit $fail
