// Loading the library on Linux: dlopen, beside /proc/self/exe or in the install tree's lib/.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "library_loader.h"

namespace {

// Writes name after the folder that the first folderLength bytes of path hold.
bool PutInFolder(char *path, size_t size, size_t folderLength, const char *name) {
  const int written = snprintf(path + folderLength, size - folderLength, "%s", name);
  return written >= 0 && static_cast<size_t>(written) < size - folderLength;
}

}  // namespace

bool DefaultLibraryPath(char *path, size_t size) {
  const ssize_t length = readlink("/proc/self/exe", path, size);
  if (length <= 0 || static_cast<size_t>(length) >= size) {
    return false;
  }
  path[length] = '\0';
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
  // Everything resolved now: a library with a missing dependency fails here, not mid-call.
  void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    snprintf(reason, reasonSize, "cannot load the library: %s", dlerror());
    return false;
  }
  void *symbol = dlsym(handle, "MorvaneToBuildLocation");
  if (symbol == nullptr) {
    snprintf(reason, reasonSize, "%s has no MorvaneToBuildLocation", path);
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
