#!/usr/bin/env bash
# package.sh: sets up, then builds the linux, win32 and win64 presets and packs each one's install
# tree into build/packages/: morvane-VERSION-linux-x86_64.tar.gz, morvane-VERSION-win32.zip and
# morvane-VERSION-win64.zip, each with its .sha256. Run scripts/test.sh first for a release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in linux win32 win64; do
  echo "=== $preset"
  cmake --workflow --preset "package-$preset"
done
# CPack's staging trees are no part of the result.
rm -rf build/packages/_CPack_Packages
echo "=== build/packages"
(cd build/packages && ls -l -- *.tar.gz *.zip && cat -- *.sha256)
