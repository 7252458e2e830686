// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// An argument's printable form.
#include "printable.h"

#include <string.h>

namespace {

// A byte that continues a UTF-8 character: never the first byte kept after a cut.
bool ContinuesACharacter(const char *text, size_t at) {
  return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

char *Put(char *out, const char *text, size_t from, size_t to) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = from; i < to; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7F) {
      *out++ = static_cast<char>(c);
      continue;
    }
    *out++ = '\\';
    switch (c) {
      case '\n':
        *out++ = 'n';
        break;
      case '\r':
        *out++ = 'r';
        break;
      case '\t':
        *out++ = 't';
        break;
      default:
        *out++ = 'x';
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

const char *MakePrintable(const char *text, Printable *printable) {
  const size_t length = strlen(text);
  char *out = printable->text;
  if (length <= kPrintableHead + kPrintableTail) {
    out = Put(out, text, 0, length);
  } else {
    size_t head = kPrintableHead;
    while (head > 0 && ContinuesACharacter(text, head)) {
      --head;
    }
    size_t tail = length - kPrintableTail;
    while (tail < length && ContinuesACharacter(text, tail)) {
      ++tail;
    }
    out = Put(out, text, 0, head);
    memcpy(out, "...", 3);
    out = Put(out + 3, text, tail, length);
  }
  *out = '\0';
  return printable->text;
}
