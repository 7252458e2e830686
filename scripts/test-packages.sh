#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# test-packages.sh RELEASE [DEBS]: installs the Debian packages of DEBS (by default build/packages,
# from scripts/package.sh) in a fresh RELEASE root that has none of the project's build tools,
# and uses them there (tests/packages/install_test.sh). The root is kept under
# ~/.cache/morvane/install-roots with cmake, gcc, make and pkgconf, never with the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
release=${1:?usage: scripts/test-packages.sh bookworm|trixie [DEBS]}
debs=${2:-build/packages}
MORVANE_ROOTS=${MORVANE_INSTALL_ROOTS:-$HOME/.cache/morvane/install-roots} \
  bash scripts/fresh-root.sh --files "$debs" "$release" 'bash tests/packages/install_test.sh /root/files'
