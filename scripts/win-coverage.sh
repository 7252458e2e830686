#!/bin/bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# Coverage of the Windows layer (launcher_copy/os/win/) by the Windows suite under Wine, line and
# branch per file, as gcovr reports it. Not part of CI.
#   bash scripts/win-coverage.sh [win64|win32]   (win64 by default; needs gcovr)
# Builds build/PRESET-coverage with MinGW's --coverage, runs the whole suite there under Wine in a
# PID namespace of its own where the machine gives one, and prints two tables: every test (the
# layer compiled into the library, the layer's own tests and the export over the fake) and the
# real layer alone (the fake's build of it left out). Wine writes the .gcda files on the Unix side:
# each program writes to the absolute path its objects were built in, given its Z: drive.
set -euo pipefail

preset=${1:-win64}
case "$preset" in
  win64) triplet=x86_64-w64-mingw32 ;;
  win32) triplet=i686-w64-mingw32 ;;
  *)
    echo "usage: win-coverage.sh [win64|win32]" >&2
    exit 2
    ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/$preset-coverage

command -v gcovr >/dev/null || {
  echo "win-coverage.sh: gcovr is not installed (apt-get install gcovr)" >&2
  exit 2
}

cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/toolchain-mingw-${triplet%%-*}.cmake" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=--coverage -DCMAKE_CXX_FLAGS=--coverage \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage >/dev/null
cmake --build "$build"
find "$build" -name '*.gcda' -delete

isolate=()
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  isolate=(unshare --pid --fork --mount-proc)
fi
# One test at a time: several processes of one program would merge into one .gcda at once. The
# import table checks fail here by design (the coverage runtime adds imports) and are not run.
export GCOV_PREFIX=Z:
(cd "$build" && "${isolate[@]}" ctest -j 1 -E '^e2e\.windows_imports$' --output-on-failure) || {
  echo "win-coverage.sh: tests failed; the figures below count what ran" >&2
}

gcov=$(command -v "$triplet-gcov")
report() {
  gcovr --root "$root" --object-directory "$build" --gcov-executable "$gcov" \
    --filter "$root/launcher_copy/os/win/" --exclude-unreachable-branches --exclude-throw-branches \
    "$@" "$build/launcher_copy" "$build/tests"
}
echo "== every test: lines"
report
echo "== every test: branches"
report --branches
# The fake's build of the layer's files, left out: what real processes and files under Wine reach.
fake_objects=$build/tests/launcher_copy/CMakeFiles/morvane_over_fake.dir
find "$fake_objects" -name '*.gcda' -delete
echo "== the real layer alone: lines"
report
echo "== the real layer alone: branches"
report --branches
