/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// How a failed write to standard output ends on Windows: it only fails, and nothing is raised.
#pragma once

inline void SurviveFailedOutput() {}
