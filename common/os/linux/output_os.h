/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// How a failed write to standard output ends on Linux: by default a broken pipe raises SIGPIPE and
// a file-size limit SIGXFSZ, and either kills the process. Ignored, the write only fails.
#pragma once

#include <signal.h>

inline void SurviveFailedOutput() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}
