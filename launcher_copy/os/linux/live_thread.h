/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// A process whose first thread has ended while another runs on: /proc shows that first thread as
// a zombie, with an empty "exe" and "maps", while each live thread's task/<tid> entries show the
// process's executable and memory.
#pragma once

namespace morvane_os {

// Whether a stat state is that of a thread that has ended.
inline bool HasEnded(char state) {
  return state == 'Z' || state == 'X';
}

// Opens task/<tid> of processDir (an open /proc/<id>) for a thread that has not ended. Returns the
// descriptor, or -1 with errno set: ENOENT when every thread has ended.
int OpenRunningThread(int processDir);

// Opens the folder whose "exe" and "maps" show the process: processDir itself (a new descriptor)
// while its first thread runs, or once the whole process has ended; a running thread's folder
// otherwise. Returns the descriptor, or -1 with errno set.
int OpenImageFolder(int processDir);

}  // namespace morvane_os
