// The bytes of one open file copied into another, in the kernel where it can.
#pragma once

#include <sys/types.h>

namespace morvane_os {

// Copies from both files' offsets to the end of the source, whose size sourceSize says (procfs
// files say 0 yet hold text); 0 or the errno of the failed call.
int CopyContents(int from, int to, off_t sourceSize);

}  // namespace morvane_os
