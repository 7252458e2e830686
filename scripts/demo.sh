#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# demo.sh: from a fresh machine, builds both targets and shows them at work: totalphys natively
# and under Wine, then the launcher copy on each target. Exits non-zero when a step fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
wine_run=$root/build/win32/wine-run.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-demo-XXXXXX")
wine_started=0
failed=0

cleanup() {
  if [ "$wine_started" = 1 ]; then
    "$wine_run" --stop
  fi
  rm -rf "$work"
}
trap cleanup EXIT

heading() {
  printf '\n=== %s ===\n' "$*"
}

# Runs a step whose output only matters when it fails.
quietly() {
  local log=$work/step.log
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "demo: failed: $*" >&2
    exit 1
  fi
}

step_failed() {
  echo "demo: FAILED: $*" >&2
  failed=1
}

# windows_path PATH: Wine's drive Z: is the Linux root.
. "$root/tests/wine_path.sh"

# The launcher starts the stand-in as Setup.exe from a fresh build location; morvane-run, started by
# the launcher, copies the launcher's executable. Arguments: target name, bin folder, file suffix,
# and the runner ("" natively, wine-run.sh for Windows).
launcher_copy() {
  local target=$1 bin=$2 exe=$3 runner=$4
  local location=$work/$target/build
  local destination=$work/$target/launcher-copy$exe
  mkdir -p "$location"
  cp "$bin/setup-standin$exe" "$location/Setup.exe"
  local args=("$bin/launcher$exe" "$location/Setup.exe" "$bin/morvane-run$exe" "$location"
    "$destination")
  if [ -n "$runner" ]; then
    args=("$runner" "${args[0]}")
    for path in "$location/Setup.exe" "$bin/morvane-run.exe" "$location" "$destination"; do
      args+=("$(windows_path "$path")")
    done
  fi
  echo "build location: $location"
  echo "library output:"
  local status=0
  "${args[@]}" || status=$?
  echo "morvane-run exit status: $status ($([ "$status" = 0 ] && echo copied || echo not copied))"
  if [ "$status" = 0 ] && cmp "$bin/launcher$exe" "$destination"; then
    echo "cmp: the copy is byte-identical to $bin/launcher$exe"
  else
    step_failed "launcher copy on $target"
  fi
}

echo "demo: builds the linux and win32 presets (build/linux, build/win32), then runs totalphys and"
echo "      the launcher copy natively and under Wine (a 64-bit Wine prefix in build/win32/wineprefix)"
heading "Setup: packages"
bash scripts/setup.sh
echo "all packages present"

for preset in linux win32; do
  heading "Build: $preset"
  quietly cmake --preset "$preset"
  quietly cmake --build --preset "$preset"
  echo "built into build/$preset/bin"
done

heading "totalphys, native"
build/linux/bin/totalphys || step_failed "native totalphys"
echo

heading "totalphys, under Wine"
wine_started=1
quietly "$wine_run" --start
"$wine_run" build/win32/bin/totalphys.exe || step_failed "totalphys under Wine"
echo
echo "(Wine's figure can be one page, 4096 bytes, below the native one: it reports MemTotal less a page)"

heading "Launcher copy, native (libmorvane.so.1)"
launcher_copy linux "$root/build/linux/bin" "" ""

heading "Launcher copy, under Wine (morvane.dll)"
launcher_copy win32 "$root/build/win32/bin" .exe "$wine_run"

heading "Done"
if [ "$failed" != 0 ]; then
  echo "some steps failed"
  exit 1
fi
echo "every step passed"
