// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// IsProgramLoader: the loader named by the main program's interpreter header (PT_INTERP), as the
// kernel read it when it started this process.
#include "program_loader.h"

#include <elf.h>
#include <link.h>

#include "system_calls.h"

namespace morvane_os {

namespace {

// The first object listed is the main program; its interpreter header names the loader.
int FindInterpreter(struct dl_phdr_info *info, size_t, void *data) {
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_INTERP) {
      *static_cast<const char **>(data) =
          reinterpret_cast<const char *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
      break;
    }
  }
  return 1;
}

}  // namespace

bool IsProgramLoader(const struct stat &file) {
  const char *interpreter = nullptr;
  dl_iterate_phdr(FindInterpreter, &interpreter);
  // A static program has no loader, and none can be told.
  struct stat loader;
  return interpreter != nullptr && sys.stat(interpreter, &loader) == 0 &&
         loader.st_dev == file.st_dev && loader.st_ino == file.st_ino;
}

}  // namespace morvane_os
