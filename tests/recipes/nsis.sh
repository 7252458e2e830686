#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# The NSIS recipe (examples/nsis/setup.nsi) under Wine: built with makensis as Setup.exe into a
# build folder whose name is outside the ANSI code page (Cyrillic and CJK, in 1252), started
# silently by the test launcher, it copies the launcher through the wide export; pointed at a build
# folder whose Setup.exe does not run, it gets 0 and ERROR_NOT_FOUND.
# Arguments: WINE_RUN LAUNCHER COMMAND DLL SCRIPT [AMD64]
set -u
wine_run=$1 launcher=$2 command=$3 dll=$4 script=$5 amd64=${6:-}
. "$(dirname "$0")/../script_checks.sh"
need makensis nsis
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../wine_path.sh"

build="$work/Сборка 构建"
mkdir "$build" "$work/idle"
defines=(-DMORVANE_DLL="$dll")
[ -n "$amd64" ] && defines+=(-DAMD64)
# -NOCD: the installer lands in the build folder, the current one, not beside the script.
(cd "$build" && makensis -V2 -WX -NOCD "${defines[@]}" "$script") >"$work/makensis.log" 2>&1 ||
  {
    cat "$work/makensis.log" >&2
    echo "FAIL: makensis could not build $script" >&2
    exit 1
  }
cp "$build/Setup.exe" "$work/idle/Setup.exe"

# The launcher runs a command beside the installer and waits for both: any short program will do.
run_installer() {
  "$wine_run" "$launcher" --setup-arg /S "$@" "$(windows_path "$build/Setup.exe")" "$command" \
    </dev/null >"$work/lines.txt" 2>&1 || fail "launcher exit status $?"
  tr -d '\r' <"$build/result.txt" 2>/dev/null
}

result=$(run_installer)
[ "$result" = "result=1 error=0" ] || fail "copy: got '$result', expected 'result=1 error=0'"
cmp -s "$launcher" "$build/launcher-copy.exe" || fail "the copy differs from the launcher"
grep -c 'Inside' "$work/lines.txt" | grep -qx 4 || fail "copy: lines $(cat "$work/lines.txt")"

rm -f "$build/result.txt" "$build/launcher-copy.exe"
result=$(run_installer --setup-arg "/LOCATION=$(windows_path "$work/idle")")
[ "$result" = "result=0 error=1168" ] ||
  fail "no running Setup.exe: got '$result', expected 'result=0 error=1168'"
[ -e "$build/launcher-copy.exe" ] && fail "no running Setup.exe: a copy was made"
exit $failed
