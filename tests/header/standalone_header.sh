#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# standalone_header.sh FILE INCLUDE_DIRS -- COMPILER...: compiles FILE, which includes only
# <morvane.h>, with each COMPILER ("c:gcc", "c++:clang++ --target=x86_64-pc-windows-msvc") in every
# standard of its language, warnings as errors. INCLUDE_DIRS is a "|" list.
set -u
file=$1 includes=$2
shift 3
flags=(-Wall -Wextra -Wpedantic -Werror -fsyntax-only)
IFS="|" read -r -a dirs <<<"$includes"
for dir in "${dirs[@]}"; do flags+=(-I "$dir"); done
fail=0
for compiler in "$@"; do
  language=${compiler%%:*}
  read -r -a command <<<"${compiler#*:}"
  case $language in
    c) standards=(c89 c99 c11) ;;
    c++) standards=(c++98 c++11 c++14 c++17 c++20) ;;
    *) echo "standalone_header.sh: unknown language in $compiler" >&2; exit 2 ;;
  esac
  for standard in "${standards[@]}"; do
    if ! out=$("${command[@]}" -std="$standard" "${flags[@]}" -x "$language" "$file" 2>&1); then
      printf 'FAIL: %s -std=%s:\n%s\n' "${command[*]}" "$standard" "$out"
      fail=1
    fi
  done
done
exit $fail
