/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The Windows layer itself, with the one-step copy's random numbers drawn from the test's script:
// a test can then take the temporary's names before the copy draws them, and see every draw.
#pragma once
// Reaching the platform's header behind this one is an extension of the compilers we use.
#pragma GCC system_header

#include <stdlib.h>

#include_next <launcher_os.h>

errno_t ScriptedRandS(unsigned int *randomValue);
#undef rand_s
#define rand_s ScriptedRandS
