#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# check-reproducible.sh: runs scripts/package.sh on this checkout's HEAD twice, from two clones in
# folders of different names and depths, the second seconds later, and compares every archive,
# checksum and Debian package of the two byte for byte. Exits non-zero when any differs.
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT
first=$work/first
second=$work/a/second/clone
for clone in "$first" "$second"; do
  git clone -q --no-hardlinks "$checkout" "$clone"
  git -C "$clone" checkout -q "$(git -C "$checkout" rev-parse HEAD)"
  bash "$clone/scripts/package.sh" >"$clone.log" 2>&1 ||
    { tail -n 40 "$clone.log"; echo "reproducible: scripts/package.sh failed in $clone" >&2; exit 1; }
  # Another second on the clock for the second build: a stamp taken from it would show.
  sleep 2
done
status=0
count=0
for file in "$first"/build/packages/*; do
  name=${file##*/}
  # The .changes and .buildinfo record when and where the build ran; what they list is compared.
  case $name in *.changes | *.buildinfo) continue ;; esac
  count=$((count + 1))
  if ! cmp -s "$file" "$second/build/packages/$name"; then
    echo "reproducible: $name differs between the two builds"
    status=1
  fi
done
[ "$(ls "$first/build/packages" | wc -l)" = "$(ls "$second/build/packages" | wc -l)" ] ||
  { echo "reproducible: the two builds made different sets of files"; status=1; }
[ "$status" = 0 ] && echo "reproducible: $count files, byte for byte the same in both builds"
exit "$status"
