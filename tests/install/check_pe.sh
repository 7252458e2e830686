#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# check_pe.sh PREFIX: each installed Windows binary carries the project's version resource, read
# back under Wine as installers read it, imports only DLLs that every Windows has, and keeps ASLR
# and DEP on.
# Environment: RUNNER (wine-run.sh), VERSION_INFO (tests/install/version_info.c), VERSION (x.y.z),
# TESTS (the tests/ folder, for the table checks).
set -u
prefix=$1
. "$TESTS/wine_path.sh"
fail=0
while read -r name type; do
  got=$("$RUNNER" "$VERSION_INFO" "$(windows_path "$prefix/bin/$name")" | tr -d '\r')
  want=$(printf '%s\n' "fixed.file=$VERSION.0" "fixed.product=$VERSION.0" "fixed.type=$type" \
    "CompanyName=The morvane authors" "FileVersion=$VERSION" "InternalName=${name%.*}" \
    "LegalCopyright=Copyright (c) The morvane authors. MIT licence." "OriginalFilename=$name" \
    "ProductName=morvane" "ProductVersion=$VERSION")
  # The description is each binary's own: it must be there, whatever it says.
  if ! grep -q '^FileDescription=[^-]' <<<"$got" ||
    [ "$(grep -v '^FileDescription=' <<<"$got")" != "$want" ]; then
    printf 'FAIL: %s: version resource\n%s\nwant, besides a FileDescription:\n%s\n' "$name" "$got" \
      "$want"
    fail=1
  fi
done <<'BINARIES'
morvane.dll dll
morvane-run.exe app
totalphys.exe app
BINARIES

# The library's export table and every binary's imports, as the build's own tests read them.
python3 "$TESTS/pe_tables.py" check-exports "$prefix/bin/morvane.dll" 1:MorvaneToBuildLocation \
  2:MorvaneToBuildLocationW ||
  fail=1
python3 "$TESTS/pe_tables.py" check-imports "$prefix/bin/morvane.dll" \
  "$prefix/bin/morvane-run.exe" "$prefix/bin/totalphys.exe" -- KERNEL32.dll msvcrt.dll || fail=1
python3 "$TESTS/pe_tables.py" check-hardening "$prefix/bin/morvane.dll" \
  "$prefix/bin/morvane-run.exe" "$prefix/bin/totalphys.exe" || fail=1
exit $fail
