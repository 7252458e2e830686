#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# install.sh CMAKE BUILD PREFIX: installs the build into a fresh PREFIX, as `cmake --install` does
# for a user; its output only when it fails.
set -u
cmake=$1 build=$2 prefix=$3
rm -rf "$prefix"
if ! out=$("$cmake" --install "$build" --prefix "$prefix" 2>&1); then
  printf 'FAIL: cmake --install %s --prefix %s:\n%s\n' "$build" "$prefix" "$out"
  exit 1
fi
