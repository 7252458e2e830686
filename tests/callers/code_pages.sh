#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# Both Windows exports under Wine, with folder names outside the ANSI code page and in a
# double-byte one, from a host without the UTF-8 code page (export_caller, as an installer is).
# Arguments: RUNNER (wine-run.sh) CALLER LAUNCHER SETUP LIBRARY
set -u
runner=$1 caller=$2 launcher=$3 setup=$4 library=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../script_checks.sh"
. "$(dirname "$0")/../wine_path.sh"

# expect WHAT ACTUAL EXPECTED
expect() {
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
}

library=$(windows_path "$library")

# call LAUNCHER BUILD A|W LOCATION DESTINATION: LAUNCHER starts BUILD's Setup.exe and runs the
# caller, which calls the export on LOCATION and DESTINATION (Linux paths, or Windows ones with
# a leading "\\"); leaves its report in $report and its lines in $lines. LOCALE: the Unix locale
# the programs run under, whose language gives Wine's ANSI code page (1252 for C.UTF-8).
call() {
  local from=$1 build=$2 export=$3 location=$4 destination=$5
  [ "${location:0:1}" = / ] && location=$(windows_path "$location")
  [ "${destination:0:1}" = / ] && destination=$(windows_path "$destination")
  LOCPATH="$work/locale" LC_ALL=${LOCALE:-C.UTF-8} "$runner" "$from" "$(windows_path "$build/Setup.exe")" \
    "$caller" "$export" "$library" "$location" "$destination" \
    >"$work/out" 2>"$work/err"
  report=$(tr -d '\r' <"$work/err")
  lines=$(tr -d '\r' <"$work/out")
}

# build_location FOLDER: FOLDER with the Setup.exe stand-in in it.
build_location() {
  mkdir -p "$1" && cp "$setup" "$1/Setup.exe"
}

copied() {
  cmp -s "$launcher" "$1"
}

# A Cyrillic and CJK build location and destination in code page 1252: the wide export copies;
# the narrow one gets them as '?' from its host, which names no file (123), and copies nothing.
unicode="$work/Сборка 构建"
build_location "$unicode"
call "$launcher" "$unicode" W "$unicode" "$unicode/копия 副本.exe"
expect "wide export: a folder outside the code page is found" \
  "$(printf '%s\n' "$report" | head -1)" "result=1 error=0"
copied "$unicode/копия 副本.exe"
expect "wide export: the copy is the launcher, under its Unicode name" "$?" 0
call "$launcher" "$unicode" A "$unicode" "$unicode/другая 其他.exe"
expect "narrow export: a folder outside the code page arrives as '?'" \
  "$(printf '%s\n' "$report" | head -1)" "result=0 error=123"
expect "narrow export: its lines say so" "$(printf '%s\n' "$lines" | tail -1)" \
  "GetLongPathName failed : 123 "
[ ! -e "$unicode/другая 其他.exe" ]
expect "narrow export: nothing is written" "$?" 0

# The \\?\ prefix, as the wide export's caller may give it: the caller's text is rewritten
# (every '\' to '/') as without it.
call "$launcher" "$unicode" W "\\\\?\\$(windows_path "$unicode")" \
  "\\\\?\\$(windows_path "$unicode/префикс.exe")"
expect "wide export: a build location with the \\\\?\\ prefix is found" \
  "$(printf '%s\n' "$report" | head -1)" "result=1 error=0"
copied "$unicode/префикс.exe"
expect "wide export: the copy is made through the prefixed destination" "$?" 0

# A build location past MAX_PATH, with and without the prefix: both exports find it (the narrow
# one's limit is its 4096-byte buffers). The launcher starts its Setup.exe through ntdll.
deep="$work"
while [ ${#deep} -lt 400 ]; do
  deep="$deep/folder-of-a-deep-build-tree"
done
deep="$deep/Сборка"
build_location "$deep"
call "$launcher" "$deep" W "$deep" "$deep/глубокая.exe"
expect "wide export: a build location past MAX_PATH is found" \
  "$(printf '%s\n' "$report" | head -1)" "result=1 error=0"
copied "$deep/глубокая.exe"
expect "wide export: the copy is made past MAX_PATH" "$?" 0
call "$launcher" "$deep" W "\\\\?\\$(windows_path "$deep")" "\\\\?\\$(windows_path "$deep/prefixed.exe")"
expect "wide export: a prefixed build location past MAX_PATH is found" \
  "$(printf '%s\n' "$report" | head -1)" "result=1 error=0"
copied "$deep/prefixed.exe"
expect "wide export: the copy is made through the prefix past MAX_PATH" "$?" 0
wide_stack=$(printf '%s\n' "$report" | sed -n 's/^stack=//p')
ascii_deep="${deep%/*}/build"
build_location "$ascii_deep"
call "$launcher" "$ascii_deep" A "$ascii_deep" "$ascii_deep/narrow.exe"
expect "narrow export: a build location past MAX_PATH is found" \
  "$(printf '%s\n' "$report" | head -1)" "result=1 error=0"
narrow_stack=$(printf '%s\n' "$report" | sed -n 's/^stack=//p')
echo "stack used by a copy past MAX_PATH: narrow export $narrow_stack bytes, wide export $wide_stack bytes"
# Each export's buffers are its own size: the narrow export within 72 KiB, the wide one within
# 288 KiB (docs/contract.md gives the threads that leaves room on).
expect "narrow export: a call within 72 KiB of stack" "$((narrow_stack <= 72 * 1024))" 1
expect "wide export: a call within 288 KiB of stack" "$((wide_stack <= 288 * 1024))" 1
# And a host's thread of that reserve, emulated (Wine gives every thread 1 MiB or more): the
# narrow export copies from a thread of 128 KiB, the wide one from 384 KiB; and the emulation
# holds, as a wide call on 64 KiB faults.
MORVANE_STACK_RESERVE=$((128 * 1024)) call "$launcher" "$ascii_deep" A "$ascii_deep" "$ascii_deep/small.exe"
expect "narrow export: a copy from a thread of 128 KiB" "$(printf '%s\n' "$report" | head -1)" \
  "result=1 error=0"
MORVANE_STACK_RESERVE=$((384 * 1024)) call "$launcher" "$deep" W "$deep" "$deep/small.exe"
expect "wide export: a copy from a thread of 384 KiB" "$(printf '%s\n' "$report" | head -1)" \
  "result=1 error=0"
MORVANE_STACK_RESERVE=$((64 * 1024)) call "$launcher" "$deep" W "$deep" "$deep/too-small.exe"
expect "wide export: a thread of 64 KiB is too small, as emulated" \
  "$(printf '%s\n' "$report" | grep -c '^result=1 ')" 0

# A launcher in a folder outside code page 1252 (Tōols), beside another program in the folder
# that the code page's best fit would make of its name (Tools): the narrow export copies the very
# file the launcher runs.
mkdir -p "$work/Tōols" "$work/Tools"
cp "$launcher" "$work/Tōols/launcher.exe"
cp "$setup" "$work/Tools/launcher.exe"
build_location "$work/build"
call "$work/Tōols/launcher.exe" "$work/build" A "$work/build" "$work/tools-copy.exe"
expect "narrow export: a launcher outside the code page is copied" \
  "$(printf '%s\n' "$report" | head -1)" "result=1 error=0"
copied "$work/tools-copy.exe"
expect "narrow export: the copy is the launcher's own file, not its best-fit namesake" "$?" 0

# Code page 932, which Wine takes from a Japanese locale; one of UTF-8 (made here, as the system
# may have none), so that Wine still reads the Linux file names as UTF-8.
mkdir -p "$work/locale"
localedef -i ja_JP -f UTF-8 "$work/locale/ja_JP.UTF-8" 2>/dev/null ||
  fail "localedef could not make ja_JP.UTF-8: install Debian's locales (bash scripts/setup.sh does)"
# Code page 932. ソ is 83 5C: its trail byte is a
# backslash's, which the rewrite of the caller's text leaves alone, and the search is not misled
# by. ア (83 41) and ヂ (83 61) differ only in a trail byte's letter case: ヂ's Setup.exe is not ア's.
LOCALE=ja_JP.UTF-8
build_location "$work/ソフト"
call "$launcher" "$work/ソフト" A "$work/ソフト" "$work/ソフト/コピー.exe"
expect "code page 932: a build location with a 5C trail byte is found" \
  "$(printf '%s\n' "$report" | head -1)" "result=1 error=0"
copied "$work/ソフト/コピー.exe"
expect "code page 932: the copy is made" "$?" 0
expect "code page 932: the caller's text keeps its trail bytes, and its separators are '/'" \
  "$(printf '%s\n' "$report" | sed -n 's/^after=//p' | grep -c '2F835C83748367')" 1
build_location "$work/ア"
build_location "$work/ヂ"
call "$launcher" "$work/ヂ" A "$work/ア" "$work/ア/wrong.exe"
expect "code page 932: ヂ's Setup.exe is not ア's" "$(printf '%s\n' "$report" | head -1)" \
  "result=0 error=1168"
[ ! -e "$work/ア/wrong.exe" ]
expect "code page 932: nothing is written for ア" "$?" 0
call "$launcher" "$work/ヂ" A "$work/ヂ" "$work/ヂ/right.exe"
expect "code page 932: ヂ's own Setup.exe is found" "$(printf '%s\n' "$report" | head -1)" \
  "result=1 error=0"
# A destination past the narrow export's 4096 bytes in code page 932, though under 4096
# characters (2100 katakana of two bytes each): refused with 206 before anything else, the
# caller's buffer untouched (its separators still '\'), nothing searched (no Replace line).
long_name=$(printf 'コ%.0s' $(seq 2100))
call "$launcher" "$work/ソフト" A "$work/ソフト" "$work/ソフト/$long_name.exe"
expect "code page 932: a destination past 4096 bytes is refused" \
  "$(printf '%s\n' "$report" | head -1)" "result=0 error=206"
expect "code page 932: the caller's buffer is untouched" \
  "$(printf '%s\n' "$report" | sed -n 's/^after=//p')" \
  "$(printf '%s' "$(windows_path "$work/ソフト")" | iconv -f UTF-8 -t CP932 | od -An -tx1 | tr -d ' \n' | tr a-f A-F)"
expect "code page 932: nothing is searched" "$(printf '%s\n' "$lines" | grep -c 'Inside Replace')" 0
expect "code page 932: the refusal's line" "$(printf '%s\n' "$lines" | tail -1)" \
  "MorvaneToBuildLocation failed : 206"
unset LOCALE

exit $failed
