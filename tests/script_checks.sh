# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# Sourced by the test scripts that check several things and report each failure.
failed=0

# fail WHAT: reports one failed check; the script goes on and exits with $failed at its end.
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# need COMMAND PACKAGE: ends the test at once when COMMAND is missing, naming the package.
need() {
  command -v "$1" >/dev/null && return
  echo "FAIL: $1 not found: install Debian's $2 (bash scripts/setup.sh does)" >&2
  exit 1
}
