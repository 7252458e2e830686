// Loading the library on Linux: dlopen, beside /proc/self/exe.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "library_loader.h"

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
  const int written = snprintf(name + 1, size - folderLength, "%s", MORVANE_LIBRARY_NAME);
  return written >= 0 && static_cast<size_t>(written) < size - folderLength;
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
