// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The one comparison of names without regard to letter case that the search makes: only 'A'-'Z'
// fold, so that a match never depends on the host's locale. A UTF-16 unit is 'A'-'Z' only as a
// whole character.
#pragma once

template <typename Char>
Char FoldAsciiCase(Char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <typename Char>
bool EqualIgnoringAsciiCase(const Char *a, const Char *b) {
  for (;; ++a, ++b) {
    if (FoldAsciiCase(*a) != FoldAsciiCase(*b)) {
      return false;
    }
    if (*a == '\0') {
      return true;
    }
  }
}
