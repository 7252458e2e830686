#!/usr/bin/env bash
# check_elf.sh PREFIX SONAME: the installed library names itself SONAME and exports
# MorvaneToBuildLocation and nothing else, and no installed binary looks for libraries in the
# build tree (no RPATH or RUNPATH).
set -u
prefix=$1 soname=$2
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
exit $fail
