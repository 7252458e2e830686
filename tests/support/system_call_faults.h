/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// Puts the tests' own entries in the Linux layer's system-call table: each call is logged, and a
// chosen call of a kind fails with a chosen errno instead of being made.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "system_calls.h"

namespace layer_faults {

using morvane_os::SystemCall;

// The call's name as libc spells it: "openat", "copy_file_range".
const char *NameOf(SystemCall call);

struct LoggedCall {
  SystemCall call;
  const char *context;  // what context() said when the call was made
  std::string path;     // the path arguments, joined by " -> "; "" for a call on descriptors only
  int flags;            // open's, openat's and linkat's flags, lseek's whence, fallocate's mode
  long fd;              // the first descriptor argument (or directory's), -1 for none
  long result;          // what the call returned (-1 or 0 for a null pointer on failure)
  int error;            // errno after a failed call, 0 after one that succeeded
  bool injected;        // failed by the test, never made
};

// Tells what the calls logged from now on are made for (a layer call's name), until said again.
void SetContext(const char *context);

// While one lives, every call of the layer goes through it. Not for calls from several threads.
class SystemCallFaults {
 public:
  SystemCallFaults();
  ~SystemCallFaults();
  SystemCallFaults(const SystemCallFaults &) = delete;
  SystemCallFaults &operator=(const SystemCallFaults &) = delete;

  // The occurrence-th call of its kind from now on (1 the next) fails with code, and so do the
  // times - 1 calls of that kind after it.
  void Fail(SystemCall call, int occurrence, int code, int times = 1);
  // Every call of its kind for which chosen is true fails with code.
  void FailWhere(SystemCall call, std::function<bool(const LoggedCall &)> chosen, int code);
  // Forgets the log and the failures still to come, and counts each kind from 0 again.
  void Reset();

  const std::vector<LoggedCall> &log() const;
  int Count(SystemCall call) const;
  // The log as lines "openat /proc/1/stat = 3", for a failure message.
  std::string Describe() const;
};

}  // namespace layer_faults
