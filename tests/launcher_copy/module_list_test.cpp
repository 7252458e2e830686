// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The layer's own loader-list walk (os/win/module_list.cpp) over a real process, this one: the
// module array and the name buffer are filled up to their last element and never past it, which
// a canary just after each shows (the Windows builds have no sanitizer to see an overrun).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "launcher_os.h"

namespace {

const HMODULE kModuleCanary = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x5A5A5A50));
const WCHAR kNameCanary = 0xBEEF;

// This process's modules as the walk lists them with room to spare.
std::vector<HMODULE> AllModules() {
  std::vector<HMODULE> modules(1024);
  DWORD needed = 0;
  if (!ListProcessModules(GetCurrentProcess(), modules.data(),
                          static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed)) {
    return {};
  }
  modules.resize(needed / sizeof(HMODULE));
  return modules;
}

// An array of exactly as many entries as the list has takes them all; one entry fewer is a list
// that does not end there, and the element after the array is never written.
TEST(ModuleList, FillsTheArrayToItsLastElementAndNeverPast) {
  const std::vector<HMODULE> all = AllModules();
  ASSERT_GE(all.size(), 2u) << "the program and ntdll at least";
  EXPECT_EQ(all.front(), GetModuleHandleW(nullptr)) << "the main module first";
  struct Case {
    const char *what;
    size_t capacity;
    BOOL listed;
  };
  const Case cases[] = {
      {"room for every entry", all.size(), TRUE},
      {"room for one entry fewer", all.size() - 1, FALSE},
      {"room for one entry", 1, FALSE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<HMODULE> modules(c.capacity + 1, nullptr);
    modules[c.capacity] = kModuleCanary;
    DWORD needed = 0;
    SetLastError(0);
    const BOOL listed =
        ListProcessModules(GetCurrentProcess(), modules.data(),
                           static_cast<DWORD>(c.capacity * sizeof(HMODULE)), &needed);
    const DWORD code = GetLastError();
    EXPECT_EQ(modules[c.capacity], kModuleCanary) << "written past the array";
    EXPECT_EQ(listed, c.listed);
    if (c.listed) {
      EXPECT_EQ(needed, all.size() * sizeof(HMODULE));
      EXPECT_EQ(std::vector<HMODULE>(modules.begin(), modules.end() - 1), all);
    } else {
      EXPECT_EQ(code, kEndlessModuleListError);
    }
  }
}

// The main module's full name read into a buffer with room for it and its terminator, or exactly
// one character short of that (122), and a module the list does not hold (126). The character
// after the buffer is never written.
TEST(ModuleList, ReadsANameThatFitsAndRefusesOneThatFillsTheBuffer) {
  WCHAR own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  struct Case {
    const char *what;
    HMODULE module;
    DWORD size;
    DWORD result;
    DWORD code;
  };
  const Case cases[] = {
      {"room for the name and its terminator", GetModuleHandleW(nullptr), length + 1, length, 0},
      {"room for the name alone", GetModuleHandleW(nullptr), length, 0, ERROR_INSUFFICIENT_BUFFER},
      {"a module not in the list", reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10000)),
       length + 1, 0, ERROR_MOD_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<WCHAR> name(c.size + 1, L'x');
    name[c.size] = kNameCanary;
    SetLastError(0);
    const DWORD read = ReadModuleFileName(GetCurrentProcess(), c.module, name.data(), c.size);
    const DWORD code = GetLastError();
    EXPECT_EQ(name[c.size], kNameCanary) << "written past the buffer";
    EXPECT_EQ(read, c.result);
    if (c.result != 0) {
      EXPECT_EQ(std::wstring(name.data()), std::wstring(own));
    } else {
      EXPECT_EQ(code, c.code);
    }
  }
}

}  // namespace
