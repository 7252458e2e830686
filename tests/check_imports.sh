#!/usr/bin/env bash
# check_imports.sh BINARY...: each Windows binary imports KERNEL32.dll and msvcrt.dll and nothing
# else (any case), as the README promises: DLLs every Windows has, so nothing ships beside them.
# OBJDUMP names the build's objdump, which reads its architecture (default: the 32-bit one).
set -eu
want=$(printf '%s\n' kernel32.dll msvcrt.dll)
fail=0
for binary in "$@"; do
  got=$("${OBJDUMP:-i686-w64-mingw32-objdump}" -p "$binary" | sed -n 's/^\tDLL Name: //p' |
    tr 'A-Z' 'a-z' | sort -u)
  if [ "$got" != "$want" ]; then
    printf 'FAIL: %s imports:\n%s\nwant only KERNEL32.dll and msvcrt.dll\n' "$binary" "$got"
    fail=1
  fi
done
exit $fail
