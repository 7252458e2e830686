#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# The whole job under valgrind: a real launcher starts a real Setup.exe, and morvane-run, checked
# by valgrind_check.sh, copies the launcher over the Linux layer.
# Arguments: LAUNCHER SETUP_STANDIN MORVANE_RUN
set -eu
launcher=$1
standin=$2
host=$3
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/build"
cp "$standin" "$dir/build/Setup.exe"
"$launcher" "$dir/build/Setup.exe" bash "$here/valgrind_check.sh" "$host" "$dir/build" \
  "$dir/copy" >"$dir/out"
cmp "$launcher" "$dir/copy"
printf '%s\n' '@@@@@ Inside MorvaneToBuildLocation @@@@@' '@@@@@ Inside Replace @@@@@' \
  '@@@@@ Inside Replace @@@@@' '@@@@@ Inside Replace @@@@@' | cmp - "$dir/out"
