/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* Windows command lines: each argument quoted so that the C runtime splits the line back into
   exactly the arguments given. Shared by the launcher and the test harness. */
#ifndef COMMAND_LINE_H
#define COMMAND_LINE_H

#include <stddef.h>
#include <string.h>

static int CommandLinePut(char *line, size_t size, size_t *length, char c, size_t count) {
  for (; count > 0; --count) {
    if (*length + 1 >= size) {
      return 0;
    }
    line[(*length)++] = c;
  }
  line[*length] = '\0';
  return 1;
}

/* Appends arg to the line of size bytes that holds length characters, after a blank when it is
   not the first. Returns 0 when it does not fit. */
static int AppendArgument(char *line, size_t size, size_t *length, const char *arg) {
  const char *p = arg;
  if (*length > 0 && !CommandLinePut(line, size, length, ' ', 1)) {
    return 0;
  }
  if (*arg != '\0' && strpbrk(arg, " \t\n\v\"") == NULL) {
    for (; *p != '\0'; ++p) {
      if (!CommandLinePut(line, size, length, *p, 1)) {
        return 0;
      }
    }
    return 1;
  }
  /* Inside quotes, backslashes are literal except before a quote, where they pair up. */
  if (!CommandLinePut(line, size, length, '"', 1)) {
    return 0;
  }
  for (;; ++p) {
    size_t backslashes = 0;
    while (*p == '\\') {
      ++backslashes;
      ++p;
    }
    if (*p == '\0') {
      return CommandLinePut(line, size, length, '\\', backslashes * 2) &&
             CommandLinePut(line, size, length, '"', 1);
    }
    if (*p == '"') {
      backslashes = backslashes * 2 + 1;
    }
    if (!CommandLinePut(line, size, length, '\\', backslashes) ||
        !CommandLinePut(line, size, length, *p, 1)) {
      return 0;
    }
  }
}

#endif
