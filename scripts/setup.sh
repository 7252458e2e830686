#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# Installs, from Debian's packages, whatever building and testing both targets needs, and the
# packages named as arguments (what the benchmark needs beyond that).
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-dev libgtest-dev libgmock-dev valgrind
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine wine32:i386 wine64 file pkgconf nsis mono-mcs python3 locales
  lld llvm reuse zip make dpkg-dev build-essential debhelper lintian "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
echo "setup: on a fresh Debian 12 this pulls in 301 packages (687 MB to download, about a minute),"
echo "       on Debian 13 450 (821 MB, about two minutes), and adds the i386 architecture, which"
echo "       Wine's 32-bit half needs"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  else
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
else
  as_root=()
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
# apt's own progress stays on screen: a minute and more of silence looks like a hang.
if ! "${as_root[@]}" apt-get update -q ||
  ! "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  echo "setup: could not install ${missing[*]} (is the package registry reachable?)" >&2
  exit 1
fi
