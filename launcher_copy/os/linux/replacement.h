/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// A copy of an open file put in a destination's place, durably and in one step.
#pragma once

#include <sys/stat.h>

namespace morvane_os {

// Writes the bytes of from (a regular file, described by source) to destination: to a new file
// that is flushed to the disk before it takes the destination's place, so that a reader, a
// crash or a killed caller finds the old file or the whole new one, and no other file beside it.
// An existing destination that is neither a regular file nor a symbolic link is left alone
// (EISDIR, EINVAL), and so are the source itself (EINVAL) and a file the caller may not write
// (EACCES); a symbolic link is replaced, never written through, unless its target exists and is
// not a regular file, which refuses it as that target would. Where the name refuses the
// replacement (a folder that takes no new file, a sticky folder, a mount point) but the existing
// destination may be written, it is rewritten in place, as cp does. 0 or the errno of the failed
// call.
int ReplaceWithCopy(int from, const struct stat &source, const char *destination);

}  // namespace morvane_os
