/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// Which file a stat describes, by device and inode: the one comparison of two files' identities.
#pragma once

#include <sys/stat.h>

#include "launcher_os.h"

namespace morvane_os {

inline ExecutableIdentity IdentityOf(const struct stat &st) {
  return ExecutableIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Both the device and the inode: a fresh filesystem of each kind numbers its files alike.
inline bool SameFile(const struct stat &st, const ExecutableIdentity &identity) {
  const ExecutableIdentity other = IdentityOf(st);
  return other.device == identity.device && other.inode == identity.inode;
}

}  // namespace morvane_os
