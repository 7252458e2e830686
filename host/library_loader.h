/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// Loading the morvane library at run time, one implementation per platform.
#pragma once

#include <stddef.h>

#include "morvane.h"

struct MorvaneLibrary {
  void *handle;
  MorvaneToBuildLocationFn toBuildLocation;
};

// The library beside the running program; on Linux, when there is none, the one in the install
// tree's lib/ (MORVANE_INSTALLED_LIBRARY, from the program's folder). False when that path cannot
// be told or does not fit.
bool DefaultLibraryPath(char *path, size_t size);

// Loads the library at path and resolves its export; on failure writes a one-line reason.
bool LoadMorvane(const char *path, MorvaneLibrary *library, char *reason, size_t reasonSize);

void UnloadMorvane(MorvaneLibrary *library);
