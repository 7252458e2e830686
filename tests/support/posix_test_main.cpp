// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// main for the Linux tests that start processes: the tests run in a PID namespace of their own.
#include <gtest/gtest.h>

#include "own_pid_namespace.h"

int main(int argc, char **argv) {
  EnterOwnPidNamespace(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
