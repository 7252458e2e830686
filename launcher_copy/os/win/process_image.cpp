// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// ReadCandidateImage, ReadLauncherImage and ReadMainModulePath: what a process runs, by the
// kernel's name for its image (kept with the process, not in its memory) and by its loader list.
// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

#include "../main_module.h"

// What OpenProcess reports for an id that names no process.
const DWORD kLauncherGoneError = ERROR_INVALID_PARAMETER;

namespace {

// The launcher's path is written in its own view of the file system, and the caller reads it in
// its own: they differ where this caller runs under WOW64 and the launcher does not.
bool ReadsAnotherView(HANDLE process) {
  BOOL caller = FALSE;
  BOOL launcher = TRUE;
  // A process whose kind cannot be told is taken to share the caller's view, as before.
  return IsWow64Process(GetCurrentProcess(), &caller) && caller &&
         IsWow64Process(process, &launcher) && !launcher;
}

// The kernel's name for the image, in UTF-16 as the kernel keeps it; FALSE with the last error
// set where it cannot be read, or may have been cut short.
bool ReadWholeImageName(HANDLE process, PathBuffer path) {
  DWORD size = path.size;
  if (!QueryFullProcessImageNameW(process, 0, path.text, &size)) {
    return false;
  }
  if (size >= path.size - 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  return true;
}

void ReadStamp(HANDLE process, ExecutableImage *image) {
  image->stamped = ReadProcessImageStamp(process, &image->stamp) != FALSE;
  image->nativeView = ReadsAnotherView(process);
}

}  // namespace

ModulePath ReadMainModulePath(HANDLE process, PathBuffer path, StepFailure *failure) {
  return ReadMainModulePath(process, path, failure, ListProcessModules, ReadModuleFileName,
                            QueryFullProcessImageNameW, kEndlessModuleListError);
}

// The candidate is compared by the kernel's name: its loader list is read only once that name
// matches (RunsBuildLocationSetup), so that no process's own data can end the search early.
ModulePath ReadCandidateImage(HANDLE candidate, PathBuffer path, ExecutableImage *image,
                              StepFailure *failure) {
  ReadStamp(candidate, image);
  if (!ReadWholeImageName(candidate, path)) {
    *failure = StepFailure{"GetModuleFileNameEx", GetLastError()};
    return ModulePath::kFailed;
  }
  image->name = path.text;
  return ModulePath::kRead;
}

// The launcher's loader list is read first, as its lines say; the file copied is the one the
// kernel names, which then takes the list's path's place. Where that name cannot be read whole,
// image->name stays null and the copy names no file.
ModulePath ReadLauncherImage(HANDLE launcher, PathBuffer path, ExecutableImage *image,
                             StepFailure *failure) {
  const ModulePath read = ReadMainModulePath(launcher, path, failure);
  if (read != ModulePath::kRead) {
    return read;
  }
  if (ReadWholeImageName(launcher, path)) {
    image->name = path.text;
  }
  ReadStamp(launcher, image);
  return ModulePath::kRead;
}
