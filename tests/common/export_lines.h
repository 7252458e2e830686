/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// What every test of the export shares: its diagnostic lines, the lines of a call that copied,
// splitting output into lines, and a call in this process whose standard output is captured.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "morvane.h"

namespace export_lines {

using Lines = std::vector<std::string>;

inline const std::string kEntry = "@@@@@ Inside MorvaneToBuildLocation @@@@@";
inline const std::string kReplace = "@@@@@ Inside Replace @@@@@";

// The lines of a call that copied the launcher, after passedOver other candidates.
inline Lines Successful(int passedOver = 0) {
  Lines lines{kEntry};
  for (int i = 0; i <= passedOver; ++i) {
    lines.insert(lines.end(), {kReplace, kReplace, kReplace});
  }
  return lines;
}

// The lines of a call that matched its candidate, then failed with line.
inline Lines SuccessfulThen(const std::string &line) {
  Lines lines = Successful();
  lines.push_back(line);
  return lines;
}

// The lines of text, each without its lineEnd; *whole tells whether the text ended with one.
inline Lines SplitLines(const std::string &text, const std::string &lineEnd = "\n",
                        bool *whole = nullptr) {
  Lines lines;
  size_t start = 0;
  for (size_t end; (end = text.find(lineEnd, start)) != std::string::npos;
       start = end + lineEnd.size()) {
    lines.push_back(text.substr(start, end - start));
  }
  if (whole != nullptr) {
    *whole = start == text.size();
  }
  return lines;
}

struct Call {
  int result;
  Lines lines;
  std::string buildLocation;  // the caller's buffer afterwards
  bool wholeLines;            // the output ended with a line end
  int lastError;              // errno as the call left it (the fake sets it on Windows too)
};

// Calls the export in this process with a writable copy of buildLocation, its standard output
// captured and split into lines.
inline Call CallCapturingOutput(const std::string &buildLocation, const char *destination) {
  std::vector<char> buffer(buildLocation.begin(), buildLocation.end());
  buffer.push_back('\0');
  testing::internal::CaptureStdout();
  errno = EBADF;  // left over from the host: the call must set its own
  const int result = MorvaneToBuildLocation(buffer.data(), destination);
  const int lastError = errno;
  const std::string out = testing::internal::GetCapturedStdout();
  Call call{result, {}, buffer.data(), false, lastError};
  call.lines = SplitLines(out, "\n", &call.wholeLines);
  return call;
}

}  // namespace export_lines
