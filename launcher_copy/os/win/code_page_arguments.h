/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The narrow export's arguments on Windows: the caller's text in the ANSI code page, which the
// search reads converted to UTF-16 in its own buffers, and whose separators it rewrites in the
// caller's bytes.
#pragma once

// By the include path: the tests compile the export again over their fake.
#include <launcher_os.h>

class CodePageArguments {
 public:
  // The narrow export's limit, in the caller's bytes.
  static constexpr DWORD kSize = 4096;

  // The build location has been checked: it fits in kSize bytes.
  CodePageArguments(char *buildLocation, const char *destinationPath)
      : callerBuildLocation_(buildLocation), callerDestinationPath_(destinationPath) {}
  // 0 when both arguments can be converted, or the code to report: a destination of kSize bytes
  // or more is refused as the build location is, before anything else is done.
  DWORD Convert() const;
  // Writes the build location, converted, into the buffer lent (kSize characters at least): the
  // search converts it anew where it needs it, rather than keeping a copy for the whole call.
  void PlaceBuildLocation(PathBuffer into) const;
  // Writes the destination, converted, into the buffer the copy lends; FALSE where it cannot be.
  BOOL PlaceDestination(PathBuffer destination) const;
  // Rewrites every find of the caller's bytes as put, as the search's copy has been: a trail byte
  // of a double-byte character is never taken for one.
  void ReplaceInCallerBytes(char find, char put);

 private:
  char *callerBuildLocation_;
  const char *callerDestinationPath_;
};
