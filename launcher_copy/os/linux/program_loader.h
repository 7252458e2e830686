/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The dynamic loader of the calling process, for telling a launcher that it runs.
#pragma once

#include <sys/stat.h>

namespace morvane_os {

// Whether file is the dynamic loader this process was started by. A program started through its
// loader by name (ld-linux-x86-64.so.2 PROGRAM) runs the loader's file, and its /proc/<id>/exe
// names the loader, never the program.
bool IsProgramLoader(const struct stat &file);

}  // namespace morvane_os
