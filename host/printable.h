/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// An argument as the one reason line on standard error shows it: control characters escaped, so
// that the line stays one line, and the middle of a long one left out, so that the reason that
// follows it is never cut off.
#pragma once

#include <stddef.h>

// Of a longer text, its first and last bytes are kept, around "...".
constexpr size_t kPrintableHead = 120;
constexpr size_t kPrintableTail = 120;

struct Printable {
  // Every kept byte may take four, as \xHH.
  char text[(kPrintableHead + kPrintableTail) * 4 + sizeof("...")];
};

// Writes text's printable form into printable and returns it.
const char *MakePrintable(const char *text, Printable *printable);
