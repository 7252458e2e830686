// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The two forms of a Windows path (os/win/path_forms.cpp): the extended form the file calls take
// from MAX_PATH characters on, and the plain form the search compares.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "path_forms.h"

namespace {

// A full path of exactly length characters under root, its name made of 'a'.
std::wstring OfLength(const std::wstring &root, size_t length) {
  return root + std::wstring(length - root.size(), L'a');
}

TEST(PathForms, GivesTheExtendedFormFromMaxPathOn) {
  const std::wstring below = OfLength(L"C:\\x\\", MAX_PATH - 1);
  const std::wstring at = OfLength(L"C:\\x\\", MAX_PATH);
  const std::wstring slashed = OfLength(L"C:/x/y/", MAX_PATH);
  const std::wstring share = OfLength(L"\\\\srv\\share\\", MAX_PATH);
  const std::wstring slashedShare = OfLength(L"//srv/share/", MAX_PATH + 10);
  struct Case {
    const char *what;
    std::wstring path;
    std::wstring extended;
  };
  const std::vector<Case> cases = {
      {"one short of MAX_PATH: as given", below, below},
      {"short, with '/': as given, the call converts it", L"C:/x/y.exe", L"C:/x/y.exe"},
      {"MAX_PATH characters", at, L"\\\\?\\" + at},
      {"long, with '/': each made '\\' after the prefix", slashed,
       L"\\\\?\\" + OfLength(L"C:\\x\\y\\", MAX_PATH)},
      {"a long UNC path", share, L"\\\\?\\UNC\\" + share.substr(2)},
      {"a long UNC path with '/'", slashedShare,
       L"\\\\?\\UNC\\" + OfLength(L"srv\\share\\", MAX_PATH + 8)},
      {"already prefixed, with '/'", L"//?/C:/x/y.exe", L"\\\\?\\C:\\x\\y.exe"},
      {"long and relative: as given", OfLength(L"x\\", MAX_PATH), OfLength(L"x\\", MAX_PATH)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<WCHAR> room(c.extended.size() + 1);
    ASSERT_TRUE(
        ExtendedForm(c.path.c_str(), PathBuffer{room.data(), static_cast<DWORD>(room.size())}));
    EXPECT_EQ(std::wstring(room.data()), c.extended);

    // In place, in the path's own buffer.
    std::vector<WCHAR> own(c.extended.size() + 1);
    std::copy(c.path.begin(), c.path.end(), own.begin());
    ASSERT_TRUE(ExtendedForm(own.data(), PathBuffer{own.data(), static_cast<DWORD>(own.size())}));
    EXPECT_EQ(std::wstring(own.data()), c.extended);

    // One character short of room for it and its terminator: refused, the room untouched.
    std::vector<WCHAR> tight(c.extended.size(), L'x');
    SetLastError(0);
    EXPECT_FALSE(
        ExtendedForm(c.path.c_str(), PathBuffer{tight.data(), static_cast<DWORD>(tight.size())}));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(std::wstring(tight.begin(), tight.end()), std::wstring(tight.size(), L'x'));
  }
}

TEST(PathForms, MakesAPathPlain) {
  struct Case {
    std::wstring path;
    std::wstring plain;
  };
  const std::vector<Case> cases = {
      {L"\\\\?\\C:\\x\\y.exe", L"C:\\x\\y.exe"},
      {L"//?/C:/x/y.exe", L"C:/x/y.exe"},
      {L"\\\\?\\UNC\\srv\\share\\y.exe", L"\\\\srv\\share\\y.exe"},
      {L"\\\\?\\unc/srv\\share\\y.exe", L"\\\\srv\\share\\y.exe"},
      {L"\\\\srv\\share\\y.exe", L"\\\\srv\\share\\y.exe"},
      {L"C:\\x\\y.exe", L"C:\\x\\y.exe"},
      {L"\\\\.\\NUL", L"\\\\.\\NUL"},
  };
  for (const Case &c : cases) {
    std::vector<WCHAR> path(c.path.begin(), c.path.end());
    path.push_back(L'\0');
    MakePlain(path.data());
    EXPECT_EQ(std::wstring(path.data()), c.plain) << std::string(c.path.begin(), c.path.end());
  }
}

}  // namespace
