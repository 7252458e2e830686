// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The layer's answers to the export's questions on Linux, over its process calls (modules.cpp),
// the identity of a process's file (executable_identity.cpp) and the copy (replace_by_copy.cpp).
// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

#include <string.h>

#include "../main_module.h"

// What OpenProcess reports for an id that names no process.
const DWORD kLauncherGoneError = ESRCH;

namespace {

// The list is the kernel's (/proc), which always ends: no code means an endless one.
constexpr DWORD kNoEndlessList = 0;

}  // namespace

// The identity is read first: it tells a candidate apart even where its path cannot be read.
ModulePath ReadCandidateImage(HANDLE candidate, PathBuffer path, ExecutableImage *image,
                              StepFailure *failure) {
  image->identified = ReadExecutableIdentity(candidate, &image->identity) != FALSE;
  const DWORD identityCode = image->identified ? 0 : GetLastError();
  const ModulePath read =
      ReadMainModulePath(candidate, path, failure, EnumProcessModules, GetModuleFileNameExA,
                         QueryFullProcessImageNameA, kNoEndlessList);
  if (read == ModulePath::kRead && !image->identified) {
    *failure = StepFailure{"GetModuleFileNameEx", identityCode};
    return ModulePath::kFailed;
  }
  return read;
}

// The path first, as its lines say; then, while the launcher is still open, which file it runs.
ModulePath ReadLauncherImage(HANDLE launcher, PathBuffer path, ExecutableImage *image,
                             StepFailure *failure) {
  const ModulePath read =
      ReadMainModulePath(launcher, path, failure, EnumProcessModules, GetModuleFileNameExA,
                         QueryFullProcessImageNameA, kNoEndlessList);
  if (read != ModulePath::kRead) {
    return read;
  }
  image->identified = ReadExecutableIdentity(launcher, &image->identity) != FALSE;
  if (!image->identified) {
    *failure = StepFailure{"GetModuleFileNameEx", GetLastError()};
    return ModulePath::kFailed;
  }
  return ModulePath::kRead;
}

// File names are case-sensitive bytes: the names must be equal, and the expected setup path must
// name the very file the candidate runs (a path is only text: a deleted file, another mount
// namespace, a backslash that the rewrite turned into a separator).
Verdict RunsBuildLocationSetup(HANDLE, LPCSTR setupPath, LPCSTR imagePath,
                               const ExecutableImage &image, PathBuffer, PathBuffer,
                               StepFailure *) {
  bool same = false;
  return strcmp(setupPath, imagePath) == 0 && NamesExecutable(setupPath, image.identity, &same) &&
                 same
             ? Verdict::kMatches
             : Verdict::kPassedOver;
}

// Both identities read, and they differ: a deleted file, a path too long to read, or another
// mount namespace does not stop the proof.
bool IsProvablyAnotherFile(PathBuffer setupPath, const ExecutableImage &image, PathBuffer) {
  bool same = true;
  return image.identified && NamesExecutable(setupPath.text, image.identity, &same) && !same;
}

BOOL CopyLauncherFile(PathBuffer path, PathBuffer destination, const ExecutableImage &image,
                      PathBuffer, PathBuffer) {
  return ReplaceFileByCopy(path.text, destination.text, image.identity);
}
