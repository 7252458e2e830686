#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# install_test.sh DEBS: in a fresh Debian root (scripts/fresh-root.sh --files), installs the three
# packages of DEBS with apt, and only what a user's build needs besides (cmake, gcc, libc6-dev,
# make, pkgconf), then uses them as a user does, each time copying a real launcher: morvane-run and
# totalphys from the system, a consumer built with find_package(morvane) and one with pkg-config,
# whose flags name the system's folders plainly. Removes the three at the end, so that the root
# stays fresh of them.
set -u
debs=$1
here=$(cd "$(dirname "$0")" && pwd)
export DEBIAN_FRONTEND=noninteractive
packages=(libmorvane1 libmorvane-dev morvane-tools)
debfiles=()
for package in "${packages[@]}"; do debfiles+=("$debs/${package}_"*_amd64.deb); done
if ! { apt-get update -q && apt-get install -y -q --no-install-recommends "${debfiles[@]}" \
  cmake gcc libc6-dev make pkgconf; } >/tmp/apt.log 2>&1; then
  tail -n 30 /tmp/apt.log
  echo "FAIL: the packages did not install"
  exit 1
fi
trap 'apt-get purge -y -q "${packages[@]}" >/dev/null 2>&1' EXIT

work=$(mktemp -d)
programs=$here/../programs
gcc -O2 -o "$work/launcher" -I "$programs/os/linux" "$programs/os/linux/launcher.c" &&
  gcc -O2 -o "$work/setup-standin" "$programs/setup_standin.c" ||
  { echo "FAIL: the test's launcher and stand-in did not build"; exit 1; }
fail=0
# pkg-config ends its flags with a space.
flags=$(pkg-config --cflags --libs morvane | sed 's/ *$//')
[ "$flags" = -lmorvane ] || { echo "FAIL: pkg-config gives '$flags', want -lmorvane alone"; fail=1; }
for user in programs cmake pkg-config; do
  PREFIX=/usr WORK=$work LAUNCHER=$work/launcher SETUP_STANDIN=$work/setup-standin EXE= RUNNER= \
    VERSION=$(dpkg-query -W -f='${Version}' libmorvane1) CONSUMER=$here/../consumer CMAKE=cmake \
    GENERATOR="Unix Makefiles" MAKE_PROGRAM=$(command -v make) TOOLCHAIN= CC=gcc CFLAGS= LDFLAGS= \
    PKG_CONFIG_PATH= bash "$here/../install/run_installed.sh" "$user" || fail=1
done
[ "$fail" = 0 ] && echo "packages: 3 passed, 0 failed"
exit $fail
