/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* A library with a MorvaneToBuildLocation that is not at ordinal 1 (see misplaced_export.def):
   a host must refuse it, whatever the name lookup finds. */
int __cdecl Unrelated(void) {
  return 0;
}

int __cdecl MorvaneToBuildLocation(char *buildLocation, const char *destinationPath) {
  (void)buildLocation;
  (void)destinationPath;
  return 1;
}
