/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// A path made absolute before it is used, one implementation per platform: a relative library
// path must not go to the loader's own search, and the library matches a build location only
// in its absolute form.
#pragma once

// A copy of path in absolute form, from malloc: path itself when it is absolute or empty (an empty
// path names nothing). Null on failure, with the system's error code in *error.
char *AbsolutePath(const char *path, int *error);
