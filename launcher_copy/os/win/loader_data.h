/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// Where a process's loader data lies: its PEB, read from its memory (module_list.cpp).
#pragma once

#include <stdint.h>

// By the include path: the tests compile the callers again over their fake.
#include <launcher_os.h>

// The address of the PEB that lists the process's own modules and whether its pointers are 32
// bits wide: a 32-bit process's own PEB even seen from a 64-bit caller (where its 64-bit one, if
// any, lists the WOW64 layer). FALSE with ERROR_PARTIAL_COPY where that PEB cannot be found (a
// 64-bit process seen from a 32-bit caller, as EnumProcessModules reports it).
BOOL FindLoaderData(HANDLE process, uint64_t *peb, bool *narrow);
