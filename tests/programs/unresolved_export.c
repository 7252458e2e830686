/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* Exports MorvaneToBuildLocation, which calls a function no library defines: a host must refuse
   it when it loads it, not die in the call. */
int MorvaneMissingFunction(char *buildLocation, const char *destination);

int MorvaneToBuildLocation(char *buildLocation, const char *destination) {
  return MorvaneMissingFunction(buildLocation, destination);
}
