#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# install_dirs.sh CMAKE SOURCE WORK: configures the project as packagers do, with a relative and
# with an absolute library folder under a prefix of its own (under /usr the .pc file names the
# system's folders plainly), and checks the paths the tree's users get from it: the host's
# way from bin/ to its library, and the pkg-config file's folders.
set -u
cmake=$1 source=$2 work=$3
failed=0
mkdir -p "$work"
for libdir in lib64 /opt/morvane/lib64; do
  build="$work/libdir${libdir//\//_}"
  rm -rf "$build"
  if ! out=$("$cmake" -S "$source" -B "$build" -G Ninja -DBUILD_TESTING=OFF \
    -DCMAKE_INSTALL_PREFIX=/opt/morvane -DCMAKE_INSTALL_LIBDIR="$libdir" 2>&1); then
    printf 'FAIL: configure with CMAKE_INSTALL_LIBDIR=%s:\n%s\n' "$libdir" "$out"
    exit 1
  fi
  pc="$build/launcher_copy/morvane.pc"
  for line in 'prefix=${pcfiledir}/../..' 'includedir=${prefix}/include' 'libdir=${prefix}/lib64'; do
    if ! grep -qxF "$line" "$pc"; then
      printf 'FAIL: CMAKE_INSTALL_LIBDIR=%s: morvane.pc has no line %s:\n%s\n' "$libdir" "$line" "$(cat "$pc")"
      failed=1
    fi
  done
  if ! grep -qF 'MORVANE_INSTALLED_LIBRARY=\"../lib64/libmorvane.so.1\"' "$build/build.ninja"; then
    printf 'FAIL: CMAKE_INSTALL_LIBDIR=%s: morvane-run does not look in ../lib64:\n%s\n' "$libdir" \
      "$(grep -o 'MORVANE_INSTALLED_LIBRARY=[^ ]*' "$build/build.ninja" | head -1)"
    failed=1
  fi
  rm -rf "$build"
done
[ "$failed" = 0 ] && echo "ok: the library folder and pkg-config's folders, relative and absolute"
exit "$failed"
