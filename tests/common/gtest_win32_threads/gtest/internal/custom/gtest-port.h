/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// GoogleTest's hook for ports, found ahead of its own (empty) one in the cross build. MinGW's
// win32-threads libstdc++ has no std::mutex, which GoogleTest's Notification needs; this one waits
// without it. Only GoogleTest's own thread helpers use it: the harness runs in one thread.
#pragma once

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : notified_(false) {}
  Notification(const Notification &) = delete;
  Notification &operator=(const Notification &) = delete;

  void Notify() {
    notified_ = true;
  }
  void WaitForNotification() {
    while (!notified_) {
    }
  }

 private:
  std::atomic<bool> notified_;
};

}  // namespace internal
}  // namespace testing
