/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The bytes of one open file copied into another, in the kernel where it can, holes kept.
#pragma once

#include <sys/types.h>

namespace morvane_os {

// Copies the whole source (a regular file of sourceSize bytes; procfs files say 0 yet hold text)
// into to from both files' start, leaving its holes as holes, and gives to the source's size.
// overwrite: to holds old bytes, which the source's holes must not leave showing. 0 or the errno
// of the failed call.
int CopyContents(int from, int to, off_t sourceSize, bool overwrite);

// Allocates in to the room that the copy of the source's data will take there, changing none of
// its bytes (it may grow): a full disk refuses it (ENOSPC, EDQUOT) before anything is written. 0
// also where the filesystem cannot allocate ahead.
int ReserveContents(int from, int to, off_t sourceSize);

}  // namespace morvane_os
