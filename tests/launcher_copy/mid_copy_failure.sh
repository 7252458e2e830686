#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# A real copy that fails half-way: the test program runs under a file-size limit below the
# source's size, with SIGXFSZ ignored so that the write fails instead of ending the process.
# Arguments: RUNNER PROGRAM
set -eu
. "$(dirname "$0")/../wine_path.sh"
runner=$1
program=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
head -c 1048576 /dev/urandom >"$dir/source"
printf 'the old destination' >"$dir/destination"
trap '' XFSZ
prlimit --fsize=262144 "$runner" "$program" midcopy "$(windows_path "$dir")"
