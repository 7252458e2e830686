// A copy of an open file put in a destination's place, durably and in one step.
#pragma once

#include <sys/stat.h>

namespace morvane_os {

// Writes the bytes of from (a regular file, described by source) to destination: to a new file
// that is flushed to the disk before it takes the destination's place, so that a reader, a
// crash or a killed caller finds the old file or the whole new one, and no other file beside it.
// An existing destination that is neither a regular file nor a symbolic link is left alone
// (EISDIR, EINVAL); a symbolic link is replaced, never written through. Where the folder refuses
// a new file but the existing destination may be written, it is rewritten in place, as cp does.
// 0 or the errno of the failed call.
int ReplaceWithCopy(int from, const struct stat &source, const char *destination);

}  // namespace morvane_os
