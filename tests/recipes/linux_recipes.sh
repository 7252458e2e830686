#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# A recipe of examples/ on Linux, as its users run it against libmorvane.so.1: started by the test
# launcher beside a running Setup.exe it copies the launcher (result 1, errno 0); pointed at a build
# folder whose Setup.exe does not run it gets 0 and ESRCH (3).
# Arguments: python|csharp LAUNCHER SETUP LIBRARY EXAMPLE
set -u
kind=$1 launcher=$2 setup=$3 library=$4 example=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../script_checks.sh"

case $kind in
  python)
    need python3 python3
    run=(python3 "$example" "$library")
    ;;
  csharp)
    need mcs mono-mcs
    need mono mono-runtime
    mcs -out:"$work/MorvaneCopy.exe" "$example" >"$work/mcs.log" 2>&1 ||
      {
        cat "$work/mcs.log" >&2
        echo "FAIL: mcs could not build $example" >&2
        exit 1
      }
    # The DllImport names libmorvane.so.1: the dynamic loader finds it here.
    export LD_LIBRARY_PATH=$(dirname "$library")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
    run=(mono "$work/MorvaneCopy.exe")
    ;;
  *)
    echo "usage: linux_recipes.sh python|csharp LAUNCHER SETUP LIBRARY EXAMPLE" >&2
    exit 2
    ;;
esac

mkdir "$work/build" "$work/idle"
cp "$setup" "$work/build/Setup.exe"
cp "$setup" "$work/idle/Setup.exe"

report() {
  "$@" 2>&1 >"$work/lines.txt" | grep '^result='
}

got=$(report "$launcher" "$work/build/Setup.exe" "${run[@]}" "$work/build" "$work/copy")
[ "$got" = "result=1 errno=0" ] || fail "copy: got '$got', expected 'result=1 errno=0'"
cmp -s "$launcher" "$work/copy" || fail "the copy differs from the launcher"
[ "$(grep -c Inside "$work/lines.txt")" = 4 ] || fail "copy: lines $(cat "$work/lines.txt")"

got=$(report "${run[@]}" "$work/idle" "$work/unused")
[ "$got" = "result=0 errno=3" ] || fail "no running Setup.exe: got '$got', expected 'result=0 errno=3'"
[ -e "$work/unused" ] && fail "no running Setup.exe: a copy was made"
exit $failed
