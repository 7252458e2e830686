#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# check_tree.sh PREFIX EXPECTED: the installed tree holds exactly the files and links that EXPECTED
# lists, one a line, a link as "PATH -> TARGET".
set -eu
prefix=$1 expected=$2
got=$(cd "$prefix" && find . -mindepth 1 \( -type l -printf '%P -> %l\n' \) -o \
  \( -type f -printf '%P\n' \) | LC_ALL=C sort)
if [ "$got" != "$(LC_ALL=C sort "$expected")" ]; then
  echo "FAIL: the installed tree differs from $expected (< want, > got):"
  diff <(LC_ALL=C sort "$expected") <(printf '%s\n' "$got") || true
  exit 1
fi
