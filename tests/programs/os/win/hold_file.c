/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* hold_file PATH MILLISECONDS: a reader as a virus scanner, an indexer or a sync agent is, which
   opens a new file for reading without sharing writing or deletion. Opens PATH so, writes "held"
   or "refused CODE" on a line to standard output once the open is done, keeps the file open for
   MILLISECONDS and closes it. Exits 0, or 2 for bad arguments. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: hold_file PATH MILLISECONDS\n");
    return 2;
  }
  const HANDLE file =
      CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    printf("refused %lu\n", GetLastError());
  } else {
    printf("held\n");
  }
  fflush(stdout);
  Sleep((DWORD)strtoul(argv[2], NULL, 10));
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  return 0;
}
