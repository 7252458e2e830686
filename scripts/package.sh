#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# package.sh: sets up, then builds the linux, win32 and win64 presets without their tests, each in
# build/package/PRESET, and packs each one's install tree, stripped, into build/packages/:
# morvane-VERSION-linux-x86_64.tar.gz, morvane-VERSION-win32.zip and morvane-VERSION-win64.zip,
# each with its .sha256; then the Debian packages libmorvane1, libmorvane-dev and morvane-tools
# (debian/, dpkg-buildpackage), checked by lintian. Run scripts/test.sh first for a release.
#
# Two runs of one commit give the same bytes, from any folder at any time: SOURCE_DATE_EPOCH, the
# commit's time unless it is set, stamps the Windows binaries (binutils reads it) and every file
# of the archives, whose entries are sorted and carry no owner of this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(morvane VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
if [ "$(dpkg-parsechangelog -S Version)" != "$version" ]; then
  echo "package: debian/changelog's version is not $version: add its entry" >&2
  exit 1
fi
work=build/package
out=build/packages
rm -rf "$work" "$out"
mkdir -p "$work/stage" "$out"

for preset in linux win32 win64; do
  echo "=== $preset"
  cmake --preset "$preset" -B "$work/$preset" -DBUILD_TESTING=OFF >"$work/$preset.log"
  cmake --build "$work/$preset" >>"$work/$preset.log"
  case $preset in
    linux) name=morvane-$version-linux-$(uname -m) ;;
    *) name=morvane-$version-$preset ;;
  esac
  stage=$work/stage/$name
  cmake --install "$work/$preset" --prefix "$(pwd)/$stage" --strip >>"$work/$preset.log"
  # The same modes and times whatever this machine's umask and clock.
  chmod -R u=rwX,go=rX "$stage"
  find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  if [ "$preset" = linux ]; then
    tar -C "$work/stage" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
      --numeric-owner --format=gnu -cf - "$name" | gzip -n -9 >"$out/$name.tar.gz"
    archive=$name.tar.gz
  else
    # zip keeps local times: UTC, so that every machine writes the same.
    (cd "$work/stage" && find "$name" | LC_ALL=C sort | TZ=UTC zip -X -q -@ "../../packages/$name.zip")
    archive=$name.zip
  fi
  (cd "$out" && sha256sum "$archive" >"$archive.sha256")
done

echo "=== Debian packages"
# dpkg-buildpackage writes beside the source: a copy of the tree's files, in build/package/debian.
source=$work/debian/morvane-$version
mkdir -p "$source"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - -cf - | tar -C "$source" -xf -
(cd "$source" && dpkg-buildpackage -us -uc -b) >"$work/debian.log" 2>&1 ||
  { tail -n 40 "$work/debian.log"; echo "package: dpkg-buildpackage failed" >&2; exit 1; }
mv "$work/debian"/*.deb "$work/debian"/*.changes "$work/debian"/*.buildinfo "$out/"
mv "$work/debian"/*.ddeb "$out/" 2>/dev/null || true
changes=$(ls "$out"/*.changes)
echo "lintian $changes"
lintian --fail-on error,warning --profile debian "$changes"

echo "=== build/packages"
(cd "$out" && ls -l && cat -- *.sha256)
