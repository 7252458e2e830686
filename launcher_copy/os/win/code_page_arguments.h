// The narrow export's arguments on Windows: the caller's text in the ANSI code page, which the
// search reads converted once to UTF-16, and whose separators it rewrites in the caller's bytes.
#pragma once

// By the include path: the tests compile the export again over their fake.
#include <launcher_os.h>

class CodePageArguments {
 public:
  // The narrow export's limit, in the caller's bytes.
  static constexpr DWORD kSize = 4096;

  CodePageArguments(char *buildLocation, const char *destinationPath)
      : callerBuildLocation_(buildLocation), callerDestinationPath_(destinationPath) {}
  const char *CallerBuildLocation() const {
    return callerBuildLocation_;
  }
  const char *CallerDestinationPath() const {
    return callerDestinationPath_;
  }
  // Converts both arguments, which have been checked (each fits in kSize bytes); 0, or the code to
  // report.
  DWORD Convert();
  WCHAR *BuildLocation() {
    return buildLocation_;
  }
  const WCHAR *DestinationPath() const {
    return destinationPath_;
  }
  // Every backslash of the build location becomes '/', in the converted text and in the caller's
  // bytes, where a trail byte of a double-byte character is never taken for one.
  void UnifySeparators();

 private:
  char *callerBuildLocation_;
  const char *callerDestinationPath_;
  WCHAR buildLocation_[kSize];
  WCHAR destinationPath_[kSize];
};
