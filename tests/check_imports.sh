#!/usr/bin/env bash
# check_imports.sh BINARY DLL...: the Windows binary imports exactly the DLLs named (any case).
# OBJDUMP names the build's objdump, which reads its architecture (default: the 32-bit one).
set -eu
binary=$1
shift
got=$("${OBJDUMP:-i686-w64-mingw32-objdump}" -p "$binary" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort)
want=$(printf '%s\n' "$@" | tr 'A-Z' 'a-z' | sort)
if [ "$got" != "$want" ]; then
  echo "FAIL: $binary imports:"
  echo "$got"
  echo "want:"
  echo "$want"
  exit 1
fi
