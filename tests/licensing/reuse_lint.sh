#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# reuse_lint.sh SOURCE: every file of the tree says its copyright and licence, as `reuse lint`
# checks. reuse 4 and later read REUSE.toml; Debian 12's reuse 1.1 reads only .reuse/dep5, so there
# the tree's files are linted in a copy whose REUSE.toml is given as the dep5 file it means.
set -eu
source=$1
version=$(reuse --version | sed -n 's/^reuse \([0-9]*\).*/\1/p')
if [ "${version:-0}" -ge 4 ]; then
  exec reuse --root "$source" lint
fi
copy=$(mktemp -d "${TMPDIR:-/tmp}/morvane-reuse-XXXXXX")
trap 'rm -rf "$copy"' EXIT
# What reuse itself would lint: the tracked files and the new ones git does not ignore.
git -C "$source" ls-files -z --cached --others --exclude-standard |
  (cd "$source" && tar --null -T - -cf -) | tar -C "$copy" -xf -
mkdir -p "$copy/.reuse"
python3 - "$copy/REUSE.toml" >"$copy/.reuse/dep5" <<'PYTHON'
import sys, tomllib

with open(sys.argv[1], "rb") as f:
    annotations = tomllib.load(f)["annotations"]
print("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
for note in annotations:
    paths = note["path"] if isinstance(note["path"], list) else [note["path"]]
    # dep5's "*" matches across folders, as REUSE.toml's "**" does.
    print("\nFiles:", " ".join(p.replace("**", "*") for p in paths))
    print("Copyright:", note["SPDX-FileCopyrightText"])
    print("License:", note["SPDX-License-Identifier"])
PYTHON
rm "$copy/REUSE.toml"
reuse --root "$copy" lint
