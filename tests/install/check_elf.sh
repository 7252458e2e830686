#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# check_elf.sh PREFIX SONAME HARDENING: the installed library names itself SONAME and exports
# MorvaneToBuildLocation and nothing else, and no installed binary looks for libraries in the
# build tree (no RPATH or RUNPATH); each carries Debian's hardening: full RELRO (a GNU_RELRO
# segment, every symbol bound at start-up) and, when HARDENING is "full", a stack protector and
# fortified calls.
set -u
prefix=$1 soname=$2 hardening=$3
library=$prefix/lib/$soname
fail=0
got=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ "$got" = "$soname" ] || { echo "FAIL: $library: SONAME '$got', want $soname"; fail=1; }
exports=$(nm -D --defined-only "$library" | awk '{ print $NF }')
[ "$exports" = MorvaneToBuildLocation ] ||
  { echo "FAIL: $library exports:"; echo "$exports"; fail=1; }
for binary in "$library" "$prefix"/bin/*; do
  if readelf -d "$binary" | grep -E '\((RPATH|RUNPATH)\)'; then
    echo "FAIL: $binary has a library search path"
    fail=1
  fi
done
for binary in "$library" "$prefix"/bin/*; do
  readelf -lW "$binary" | grep -q GNU_RELRO || { echo "FAIL: $binary: no GNU_RELRO"; fail=1; }
  readelf -d "$binary" | grep -q '(FLAGS).*BIND_NOW' || { echo "FAIL: $binary: no BIND_NOW"; fail=1; }
  [ "$hardening" = full ] || continue
  imports=$(nm -D --undefined-only "$binary")
  grep -q ' __stack_chk_fail@' <<<"$imports" || { echo "FAIL: $binary: no stack protector"; fail=1; }
  grep -qE ' __[a-z]+_chk@' <<<"$imports" || { echo "FAIL: $binary: no fortified calls"; fail=1; }
done
exit $fail
