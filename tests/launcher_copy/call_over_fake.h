/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// A call of the export over a scripted world: the world set up, the call made with its output
// captured, and every handle of the fake checked afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "export_lines.h"
#include "fake_os.h"

inline export_lines::Call CallOverFake(const fake::World &world, const std::string &buildLocation,
                                       const char *destination) {
  fake::Reset(world);
  const export_lines::Call call = export_lines::CallCapturingOutput(buildLocation, destination);
  EXPECT_TRUE(fake::HandleMisuse().empty()) << fake::HandleMisuse().front();
  EXPECT_EQ(fake::OpenHandles(), 0) << "a handle outlived the call";
  return call;
}
