# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# Sourced by the scripts that hand paths to Windows programs under Wine.
# windows_path PATH: the Linux path as a Windows program spells it (Wine's drive Z: is the root).
windows_path() {
  printf 'Z:%s' "${1//\//\\}"
}
