// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// Loading the library on Linux: dlopen, beside this program's file or in the install tree's lib/.
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library_loader.h"
#include "printable.h"

namespace {

// Writes name after the folder that the first folderLength bytes of path hold.
bool PutInFolder(char *path, size_t size, size_t folderLength, const char *name) {
  const int written = snprintf(path + folderLength, size - folderLength, "%s", name);
  return written >= 0 && static_cast<size_t>(written) < size - folderLength;
}

// Whether the dynamic symbol at address is code: calling a data symbol would crash the host.
bool IsFunction(void *address) {
  Dl_info info;
  void *entry = nullptr;
  if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) {
    return false;
  }
  // The type lies in the same bits of st_info in 32- and 64-bit ELF.
  const unsigned type = ELF64_ST_TYPE(static_cast<const ElfW(Sym) *>(entry)->st_info);
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}

// "cannot load the library: PATH: WHY". The loader's own message names the file first, and the
// reason after it is what must show: it is taken without that name.
void ReportLoadFailure(const char *path, const char *why, char *reason, size_t reasonSize) {
  const size_t length = strlen(path);
  if (strncmp(why, path, length) == 0 && strncmp(why + length, ": ", 2) == 0) {
    why += length + 2;
  }
  Printable shownPath, shownWhy;
  snprintf(reason, reasonSize, "cannot load the library: %s: %s", MakePrintable(path, &shownPath),
           MakePrintable(why, &shownWhy));
}

// This program's own file, into path. The kernel names it in /proc/self/exe, except where the
// dynamic loader was started by name with this program as its argument: the kernel then ran the
// loader, with no interpreter (AT_BASE 0), and /proc/self/exe names the loader. There, and where
// /proc has no self (a caller that entered a container's mount namespace), the name this program
// was started by serves: AT_EXECFN, which the loader sets to the program file it opened, resolved
// against the starting folder (the current folder still: nothing here changes it).
bool OwnProgramPath(char *path, size_t size) {
  if (getauxval(AT_BASE) != 0) {
    const ssize_t length = readlink("/proc/self/exe", path, size);
    if (length > 0 && static_cast<size_t>(length) < size) {
      path[length] = '\0';
      return true;
    }
  }
  const char *startedAs = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
  if (startedAs == nullptr) {
    return false;
  }
  char *resolved = realpath(startedAs, nullptr);
  if (resolved == nullptr) {
    return false;
  }
  const int written = snprintf(path, size, "%s", resolved);
  free(resolved);
  return written >= 0 && static_cast<size_t>(written) < size;
}

}  // namespace

bool DefaultLibraryPath(char *path, size_t size) {
  if (!OwnProgramPath(path, size)) {
    return false;
  }
  char *name = strrchr(path, '/');
  if (name == nullptr) {
    return false;
  }
  const size_t folderLength = static_cast<size_t>(name + 1 - path);
  if (!PutInFolder(path, size, folderLength, MORVANE_LIBRARY_NAME)) {
    return false;
  }
  if (access(path, F_OK) == 0) {
    return true;
  }
  // An installed host: bin/ holds the programs, and the library is in the tree's lib/.
  if (PutInFolder(path, size, folderLength, MORVANE_INSTALLED_LIBRARY) && access(path, F_OK) == 0) {
    return true;
  }
  // Neither is there: the one beside the program is the one reported missing.
  return PutInFolder(path, size, folderLength, MORVANE_LIBRARY_NAME);
}

bool LoadMorvane(const char *path, MorvaneLibrary *library, char *reason, size_t reasonSize) {
  // The loader would wait forever on a FIFO's writer, and reads a device as if it were a file.
  struct stat status;
  if (stat(path, &status) != 0) {
    ReportLoadFailure(path, strerror(errno), reason, reasonSize);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    ReportLoadFailure(path, "not a regular file", reason, reasonSize);
    return false;
  }
  // Everything resolved now: a library with a missing dependency fails here, not mid-call.
  void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ReportLoadFailure(path, dlerror(), reason, reasonSize);
    return false;
  }
  Printable shownPath;
  void *symbol = dlsym(handle, "MorvaneToBuildLocation");
  if (symbol == nullptr) {
    snprintf(reason, reasonSize, "%s has no MorvaneToBuildLocation",
             MakePrintable(path, &shownPath));
    dlclose(handle);
    return false;
  }
  if (!IsFunction(symbol)) {
    snprintf(reason, reasonSize, "%s: MorvaneToBuildLocation is not a function",
             MakePrintable(path, &shownPath));
    dlclose(handle);
    return false;
  }
  library->handle = handle;
  library->toBuildLocation = reinterpret_cast<MorvaneToBuildLocationFn>(symbol);
  return true;
}

void UnloadMorvane(MorvaneLibrary *library) {
  dlclose(library->handle);
  library->handle = nullptr;
  library->toBuildLocation = nullptr;
}
