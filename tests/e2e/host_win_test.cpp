// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// End to end on Windows only: a build location and destination outside the system's ANSI code
// page reach the library intact through morvane-run's UTF-8 code page, and fail without it. This
// harness and the launcher run with UTF-8 as their code page too: their strings here are UTF-8.
#include <windows.h>

#include "e2e_fixture.h"

namespace e2e {
namespace {

const char kUnicodeName[] = "Сборка 构建";

std::wstring Wide(const std::string &utf8) {
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
  if (length <= 0) {
    return std::wstring();
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, &wide[0], length);
  wide.resize(static_cast<size_t>(length - 1));
  return wide;
}

// The host without its manifest, beside the library.
const std::string kAnsiHost = BuiltPath(MORVANE_E2E_ANSI_HOST);

TEST_F(E2e, HostCopiesBetweenFoldersOutsideTheAnsiCodePage) {
  ASSERT_EQ(GetACP(), 65001u) << "the harness runs without its UTF-8 code page";
  const std::string parent = Path(kUnicodeName);
  ASSERT_TRUE(MakeFolder(parent));
  const std::string location = MakeBuildLocation(parent, kUnicodeName);
  ASSERT_FALSE(location.empty());
  const std::string destination = location + "\\копия 副本.exe";
  std::string launcher;
  ASSERT_TRUE(ReadBytes(kLauncher, &launcher));

  const Outcome outcome = Launch(kLauncher, location + "\\Setup.exe", {location, destination});
  ExpectCopyMade(outcome, destination, launcher);
  // Named in UTF-16, as the file system names it: the copy is where the Unicode name says.
  const std::wstring wide = Wide(destination);
  ASSERT_FALSE(wide.empty());
  EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);

  // Without the manifest, the host's ANSI code page has no such characters: they reach the
  // narrow export as '?', which no file name holds.
  const std::string otherDestination = location + "\\другая 其他.exe";
  std::vector<std::string> argv = {kLauncher, location + "\\Setup.exe", kAnsiHost, location,
                                   otherDestination};
  const Outcome plain = RunProgram(argv, folder_);
  EXPECT_EQ(plain.failure, "");
  EXPECT_EQ(plain.exitCode, 1);
  EXPECT_EQ(plain.out, Lines({kEntry, kReplace, "GetLongPathName failed : 123 "}));
  EXPECT_FALSE(Exists(otherDestination));
}

// LoadLibraryA appends ".dll" to a file name without an extension: --library lib\morvane loads
// lib\morvane, not the lib\morvane.dll beside it.
TEST_F(E2e, HostLoadsTheLibraryFileNamedWithoutAnExtension) {
  ASSERT_TRUE(MakeFolder(Path("lib")));
  ASSERT_TRUE(CopyWithPermissions(kLibrary, Path("lib\\morvane")));
  ASSERT_TRUE(WriteBytes(Path("lib\\morvane.dll"), "not a library"));
  const std::string location = MakeBuildLocation(folder_, "build");
  ASSERT_FALSE(location.empty());
  const std::string destination = Path("launcher copy.exe");
  std::string launcher;
  ASSERT_TRUE(ReadBytes(kLauncher, &launcher));
  RunOptions inFolder;
  inFolder.folder = folder_;
  const Outcome outcome = Launch(kLauncher, location + "\\Setup.exe",
                                 {"--library", "lib\\morvane", location, destination}, inFolder);
  ExpectCopyMade(outcome, destination, launcher);
}

}  // namespace
}  // namespace e2e
