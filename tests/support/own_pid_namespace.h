/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// Runs a test program as the first process of a PID namespace of its own, with a /proc of that
// namespace: it sees only the processes it starts, and when it ends, crashed or killed, every
// process it started ends with it and none holds CTest's output pipe.
#pragma once

#include <string>

// Starts the program again inside the namespace and returns only there, or here when the machine
// does not allow one (then why_not() tells why). Call first thing in main.
void EnterOwnPidNamespace(char **argv);

// "" inside a namespace of the program's own; otherwise why not, for a test to skip with.
std::string WhyNotInOwnPidNamespace();
