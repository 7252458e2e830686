// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The main module's path as the module list gives it, written once for every layer over the
// layer's own three calls: its list (list), the path of a module in it (moduleName) and the
// kernel's name for the image (imageName, asked where the list cannot be read).
#pragma once

// By the include path: the layer's own header, or the tests' fake over it.
#include <launcher_os.h>

// The module array: 1024 handles, as many as a process of ours ever has.
constexpr DWORD kModuleCount = 1024;

// Reads the path into path; on kFailed, failure names the step. A list that does not end
// (endlessList, its code) is reported as such, never hidden by the image name.
template <typename List, typename ModuleName, typename ImageName>
ModulePath ReadMainModulePath(HANDLE process, PathBuffer path, StepFailure *failure, List list,
                              ModuleName moduleName, ImageName imageName, DWORD endlessList) {
  HMODULE modules[kModuleCount];
  DWORD needed = 0;
  if (!list(process, modules, sizeof(modules), &needed)) {
    const DWORD code = GetLastError();
    // A 32-bit caller cannot list the modules of a 64-bit process, nor any caller those of a
    // process opened with the limited right, but either can read its image path.
    DWORD size = path.size;
    if (code != endlessList && imageName(process, 0, path.text, &size) && size < path.size - 1) {
      return ModulePath::kRead;
    }
    *failure = StepFailure{"EnumProcessModules", code};
    return ModulePath::kFailed;
  }
  if (needed / sizeof(HMODULE) == 0) {
    return ModulePath::kEmpty;
  }
  const DWORD length = moduleName(process, modules[0], path.text, path.size);
  if (length == 0) {
    *failure = StepFailure{"GetModuleFileNameEx", GetLastError()};
    return ModulePath::kFailed;
  }
  // A path that fills the buffer may have been cut short: never compare or copy it.
  if (length >= path.size - 1) {
    *failure = StepFailure{"GetModuleFileNameEx", ERROR_INSUFFICIENT_BUFFER};
    return ModulePath::kFailed;
  }
  return ModulePath::kRead;
}
