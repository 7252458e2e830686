/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The two forms of a Windows path: the plain one the search compares ("C:\x", "\\srv\share\x"),
// and the extended-length one ("\\?\C:\x", "\\?\UNC\srv\share\x") that the file calls take past
// MAX_PATH. The kernel names images in the plain form under Wine, and may keep the prefix on
// Windows: compared paths are made plain first.
#pragma once

// By the include path: the tests compile the callers again over their fake.
#include <launcher_os.h>

#include "../copy_path.h"

// Rewrites path in place in its plain form: without the prefix, which "/" may spell as "//?/".
void MakePlain(LPWSTR path);
// Writes into extended the form of path the file calls take: a full path of MAX_PATH characters
// or more gets the prefix, and within a prefixed one every '/' becomes '\' (the prefix turns off
// that rewrite); any other is as given. path may be extended's own text. FALSE with
// ERROR_FILENAME_EXCED_RANGE where it does not fit.
BOOL ExtendedForm(LPCWSTR path, PathBuffer extended);
