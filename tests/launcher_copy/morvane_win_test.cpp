// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The export over the scripted platform with Windows' own numbers and rules: the codes it reports
// itself, paths compared without regard to case, and the copy composed with the one-step
// replacement (os/win/replace_by_copy.cpp), whose file calls the fake scripts too.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "call_over_fake.h"

namespace {

using export_lines::kEntry;
using export_lines::kReplace;
using export_lines::Lines;
using fake::Call;
using Outcome = export_lines::Call;
const char kLauncherPath[] = "C:\\Tools\\launcher.exe";
const char kDestination[] = "D:\\out\\copy.exe";

Outcome CallExport(const fake::World &world, const std::string &buildLocation = "C:\\Build",
                   const char *destination = kDestination) {
  return CallOverFake(world, buildLocation, destination);
}

fake::World LauncherAndSetup() {
  fake::World world;
  world.processes = {
      {10, 1, "launcher.exe", kLauncherPath, "", 200},
      {20, 10, "Setup.exe", "C:\\Build\\Setup.exe", "", 300},
  };
  world.longForms = {{"C:/Build/Setup.exe", "C:\\Build\\Setup.exe"},
                     {"C:\\Build\\Setup.exe", "C:\\Build\\Setup.exe"}};
  world.files = {{kLauncherPath, {"launcher bytes"}}, {kDestination, {"old"}}};
  return world;
}

// The codes the export reports of its own are Windows' numbers.
TEST(MorvaneToBuildLocationOnWindows, ReportsWindowsErrorNumbers) {
  struct Case {
    const char *what;
    std::function<void(fake::World &)> script;
    std::string buildLocation;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"empty build location",
       [](fake::World &) {},
       "",
       {kEntry, "MorvaneToBuildLocation failed : 87"}},
      {"build location too long",
       [](fake::World &) {},
       std::string(4086, 'b'),
       {kEntry, "MorvaneToBuildLocation failed : 206"}},
      {"launcher younger than its candidate", [](fake::World &w) { w.processes[0].created = 301; },
       "C:\\Build", export_lines::SuccessfulThen("OpenProcess failed : 87")},
      {"module path fills its buffer",
       [](fake::World &w) { w.processes[1].modulePath = "C:\\" + std::string(4092, 'x'); },
       "C:\\Build",
       {kEntry, "GetModuleFileNameEx failed : 122"}},
      {"no Setup.exe in the build location",
       [](fake::World &w) { w.longForms.clear(); },
       "C:\\Build",
       {kEntry, kReplace, "GetLongPathName failed : 2 "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::World world = LauncherAndSetup();
    c.script(world);
    const Outcome outcome = CallExport(world, c.buildLocation);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lines, c.lines);
  }
}

// Windows file names compare without regard to case, ASCII letters only.
TEST(MorvaneToBuildLocationOnWindows, ComparesPathsWithoutRegardToAsciiCase) {
  struct Case {
    const char *modulePath;
    int result;
  };
  for (const Case &c : {Case{"C:\\Build\xE9\\Setup.exe", 1}, Case{"c:\\build\xE9\\SETUP.exe", 1},
                        Case{"C:\\BUILD\xE9\\setup.EXE", 1}, Case{"C:\\Build\xC9\\Setup.exe", 0},
                        Case{"C:\\Build\xE9\\Setup.exe.", 0}}) {
    SCOPED_TRACE(c.modulePath);
    fake::World world = LauncherAndSetup();
    world.processes[1].modulePath = c.modulePath;
    world.longForms = {{"C:/Build\xE9/Setup.exe", "C:\\Build\xE9\\Setup.exe"},
                       {c.modulePath, c.modulePath}};
    EXPECT_EQ(CallExport(world, "C:\\Build\xE9").result, c.result);
  }

  // Both ends of the letters, on Wine's root drive Z: spelled z:, and the characters just past
  // them, which are no letters: '[' is not '{', nor '@' '`'.
  struct Spelled {
    std::string buildLocation;
    const char *modulePath;
    int result;
  };
  for (const Spelled &c : {Spelled{"z:\\zoo\\a", "Z:\\ZOO\\A\\Setup.exe", 1},
                           Spelled{"z:\\zoo\\a", "Z:\\zoo\\a\\Setup.exe", 1},
                           Spelled{"z:\\zoo\\{", "Z:\\ZOO\\[\\Setup.exe", 0},
                           Spelled{"z:\\zoo\\`", "Z:\\ZOO\\@\\Setup.exe", 0}}) {
    SCOPED_TRACE(c.modulePath);
    std::string slashed = c.buildLocation + "/Setup.exe";
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    fake::World world = LauncherAndSetup();
    world.processes[1].modulePath = c.modulePath;
    world.longForms = {{slashed, c.buildLocation + "\\Setup.exe"}, {c.modulePath, c.modulePath}};
    EXPECT_EQ(CallExport(world, c.buildLocation.c_str()).result, c.result);
  }
}

// Candidates are compared by the kernel's name for their image, not by their loader list, which
// is the process's own data: a Setup.exe elsewhere that rewrote its list to name the build
// location, or made it a cycle, or renamed or deleted its own file, or whose image
// name is outside the ANSI code page, is passed over, and the build location's own Setup.exe is
// then found.
TEST(MorvaneToBuildLocationOnWindows, PassesOverEveryOtherSetupByTheKernelsName) {
  const Lines passedOverThenCopied = {kEntry,   kReplace, kReplace, kReplace,
                                      kReplace, kReplace, kReplace};
  const Lines renamedThenCopied = {kEntry, kReplace, kReplace, kReplace, kReplace};
  struct Case {
    const char *what;
    std::function<void(fake::Process &)> hostile;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"its loader list names the build location's Setup.exe",
       [](fake::Process &p) { p.modulePath = "C:\\Build\\Setup.exe"; }, passedOverThenCopied},
      {"its loader list is a cycle", [](fake::Process &p) { p.endlessModuleList = true; },
       passedOverThenCopied},
      {"its loader list is empty", [](fake::Process &p) { p.modulePath.clear(); },
       passedOverThenCopied},
      {"its file was renamed: its image name names no file",
       [](fake::Process &p) { p.imagePath = "C:\\Other\\Old.exe"; }, renamedThenCopied},
      {"its image name is outside the ANSI code page",
       [](fake::Process &p) { p.wideImagePath = L"C:\\Other\x014D\\Setup.exe"; },
       renamedThenCopied},
      {"its image name has a fullwidth backslash, which the code page would make one",
       [](fake::Process &p) { p.wideImagePath = L"C:\\Build\xFF3CSetup.exe"; }, renamedThenCopied},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::World world = LauncherAndSetup();
    fake::Process hostile{5, 4, "Setup.exe", "C:\\Other\\Setup.exe", "C:\\Other\\Setup.exe", 50};
    c.hostile(hostile);
    world.processes.insert(world.processes.begin(),
                           {{4, 1, "attacker.exe", "C:\\Other\\attacker.exe", "", 40}, hostile});
    world.longForms.push_back({"C:\\Other\\Setup.exe", "C:\\Other\\Setup.exe"});
    world.files["C:\\Build\\Setup.exe"] = fake::File{"setup bytes"};
    world.files["C:\\Other\\Setup.exe"] = fake::File{"other bytes"};
    const Outcome outcome = CallExport(world);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.lines, c.lines);
    ASSERT_EQ(fake::Copies().size(), 1u);
    EXPECT_EQ(fake::Copies().front().source, kLauncherPath) << "never the attacker's program";
  }
}

// Only a failure for a candidate that is provably another file is passed over: where the build
// location holds no Setup.exe, a renamed one still ends the call, as a missing Setup.exe does.
TEST(MorvaneToBuildLocationOnWindows, ARenamedSetupEndsTheCallWhereTheBuildLocationHasNone) {
  fake::World world = LauncherAndSetup();
  world.processes[1].imagePath = "C:\\Other\\Old.exe";
  world.longForms = {{"C:\\Other\\Old.exe", "C:\\Other\\Old.exe"}};
  const Outcome outcome = CallExport(world);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.lines, Lines({kEntry, kReplace, "GetLongPathName failed : 2 "}));
}

// The build location's own Setup.exe by the kernel's name is the one only where its loader list
// agrees; where the list cannot be read for lack of a 64-bit view, the kernel's name stands.
TEST(MorvaneToBuildLocationOnWindows, ConfirmsAMatchByItsModuleList) {
  struct Case {
    const char *what;
    std::function<void(fake::World &)> script;
    int result;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"the list names another folder",
       [](fake::World &w) {
         w.processes[1].imagePath = "C:\\Build\\Setup.exe";
         w.processes[1].modulePath = "C:\\Other\\Setup.exe";
         w.longForms.push_back({"C:\\Other\\Setup.exe", "C:\\Other\\Setup.exe"});
       },
       0, Lines({kEntry, kReplace, kReplace, kReplace})},
      {"the list names a file that has no long form",
       [](fake::World &w) {
         w.processes[1].imagePath = "C:\\Build\\Setup.exe";
         w.processes[1].modulePath = "C:\\Gone\\Setup.exe";
       },
       0, Lines({kEntry, kReplace, kReplace, kReplace})},
      {"the list is a cycle", [](fake::World &w) { w.processes[1].endlessModuleList = true; }, 0,
       export_lines::SuccessfulThen("EnumProcessModules failed : 13")},
      {"a 64-bit Setup.exe seen from a 32-bit caller",
       [](fake::World &w) {
         w.failures.push_back({Call::kEnumProcessModules, 1, ERROR_PARTIAL_COPY});
       },
       1, Lines({kEntry, kReplace, kReplace, kReplace})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::World world = LauncherAndSetup();
    c.script(world);
    const Outcome outcome = CallExport(world);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.lines, c.lines);
    EXPECT_EQ(fake::Copies().empty(), c.result == 0);
  }
}

// The file decides, not its name: the build location reached through another name of its folder
// (a junction, a directory link, a subst or mapped drive) matches the Setup.exe whose image the
// kernel names by its final path; a hard link of it in another folder does not. The final paths
// decide, the ids confirm them or decide without them; where a file cannot be opened, the names.
TEST(MorvaneToBuildLocationOnWindows, TheFileDecidesNotItsName) {
  const Lines passedOver = {kEntry, kReplace, kReplace, kReplace};
  const std::string real = "C:\\agent\\_work\\1\\Setup.exe";
  const std::string linked = "J:\\work\\Setup.exe";
  struct Case {
    const char *what;
    std::function<void(fake::World &)> script;
    int result;
  };
  const auto fails = [](Call call) {
    return [call](fake::World &w) { w.failures.push_back({call, 1, ERROR_INVALID_FUNCTION}); };
  };
  const std::vector<Case> cases = {
      {"one file, two names", [](fake::World &) {}, 1},
      {"on Windows 7: the older ids", [](fake::World &w) { w.fileIdInfo = false; }, 1},
      {"no final path: the ids decide", fails(Call::kGetFinalPathNameByHandleW), 1},
      {"no final path, other ids",
       [&](fake::World &w) {
         fails(Call::kGetFinalPathNameByHandleW)(w);
         w.inodes = {{linked, 77}, {real, 78}};
       },
       0},
      {"the same final path, other ids",
       [&](fake::World &w) {
         w.inodes = {{linked, 77}, {real, 78}};
       },
       0},
      {"no ids (0): the final paths decide",
       [&](fake::World &w) {
         w.inodes.clear();
         w.finalPaths[real] = real;
       },
       1},
      {"neither: the names decide",
       [&](fake::World &w) {
         fails(Call::kGetFinalPathNameByHandleW)(w);
         fails(Call::kGetFileInformationByHandleEx)(w);
         fails(Call::kGetFileInformationByHandle)(w);
       },
       0},
      {"the build location's file cannot be opened: the names decide",
       fails(Call::kOpenForAttributes), 0},
      {"a hard link in another folder: its own final path",
       [&](fake::World &w) { w.finalPaths[real] = "C:\\other\\Setup.exe"; }, 0},
      {"the loader list names neither",
       [](fake::World &w) {
         w.processes[1].modulePath = "\\\\host\\share\\Setup.exe";
         w.longForms.push_back({"\\\\host\\share\\Setup.exe", "\\\\host\\share\\Setup.exe"});
       },
       0},
      {"the loader list names the kernel's name",
       [&](fake::World &w) { w.processes[1].modulePath = real; }, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::World world = LauncherAndSetup();
    // Started through the link, so its loader list names the link; the kernel, the final path.
    world.processes[1].modulePath = linked;
    world.processes[1].imagePath = real;
    world.longForms = {{linked, linked}, {real, real}};
    world.finalPaths = {{linked, real}};
    world.inodes = {{linked, 77}, {real, 77}};
    c.script(world);
    const Outcome outcome = CallExport(world, "J:\\work");
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.lines, passedOver);
    EXPECT_EQ(outcome.lastError, c.result == 1 ? 0 : MORVANE_ERROR_NO_SETUP);
    EXPECT_EQ(outcome.buildLocation, "J:/work");
    // The loader list's path is the process's own data: compared, never opened.
    for (const std::string &name : fake::NamesOpened()) {
      EXPECT_EQ(name.find("host"), std::string::npos) << name;
    }
  }
}

// The launcher's file is copied by the name the kernel holds for its image, not by its loader
// list's, in UTF-16: a name outside the ANSI code page is copied under that very name.
TEST(MorvaneToBuildLocationOnWindows, CopiesTheFileTheKernelNamesForTheLauncher) {
  fake::World world = LauncherAndSetup();
  world.processes[0].imagePath = "C:\\Tools\\launcher-1.2.exe";
  world.files["C:\\Tools\\launcher-1.2.exe"] = fake::File{"running launcher bytes"};
  Outcome outcome = CallExport(world);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(fake::Files().at(kDestination).content, "running launcher bytes");

  // A name outside the ANSI code page is copied by that name, never by one the code page would
  // make of it (ō as o: another file).
  world = LauncherAndSetup();
  world.processes[0].wideImagePath = L"C:\\Tools\\launcher\x014D.exe";
  world.files["C:\\Tools\\launchero.exe"] = fake::File{"another program"};
  world.files["C:\\Tools\\launcher\xC5\x8D.exe"] = fake::File{"running launcher bytes"};
  outcome = CallExport(world);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(fake::Files().at(kDestination).content, "running launcher bytes");
}

// A launcher renamed while it runs, with another program under its old name: the kernel's name
// for its image has not followed, and the file there is not the image it has mapped.
TEST(MorvaneToBuildLocationOnWindows, CopiesNothingWhereTheNamedFileIsNotTheMappedImage) {
  const ImageStamp running{0x14c, 5, 1700000000, 0x1000, 0x9000, 0, 0, {}};
  ImageStamp updated = running;
  updated.timeDateStamp += 1;
  struct Case {
    const char *what;
    std::optional<ImageStamp> mapped, file;
    int result;
  };
  const std::vector<Case> cases = {
      {"the very image", running, running, 1},
      {"another program under its name", running, updated, 0},
      {"no program file under its name", running, std::nullopt, 0},
      {"the mapped headers cannot be read: the name alone", std::nullopt, updated, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::World world = LauncherAndSetup();
    world.processes[0].imageStamp = c.mapped;
    world.files[kLauncherPath].stamp = c.file;
    const Outcome outcome = CallExport(world);
    EXPECT_EQ(outcome.result, c.result);
    if (c.result == 0) {
      EXPECT_EQ(outcome.lines, export_lines::SuccessfulThen("CopyFile failed : 2"));
      EXPECT_EQ(fake::Files().at(kDestination).content, "old") << "nothing is written";
    } else {
      EXPECT_EQ(fake::Files().at(kDestination).content, "launcher bytes");
    }
  }
}

// The expected setup path is made canonical in the export's own buffer; the caller's buffer only
// has its backslashes rewritten.
TEST(MorvaneToBuildLocationOnWindows, MakesTheExpectedSetupPathCanonical) {
  for (const std::string location :
       {"C:\\Build\\sub\\..", "C:\\.\\Build", "C:\\\\Build", "C:\\Build.", "C:\\Build\\.\\"}) {
    SCOPED_TRACE(location);
    fake::World world = LauncherAndSetup();
    std::string afterwards = location;
    for (char &c : afterwards) {
      c = c == '\\' ? '/' : c;
    }
    const bool separator = afterwards.back() == '/';
    world.fullPaths = {{afterwards + (separator ? "" : "/") + "Setup.exe", "C:\\Build\\Setup.exe"}};
    const Outcome outcome = CallExport(world, location);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.buildLocation, afterwards);
    ASSERT_FALSE(fake::LongPathArguments().empty());
    EXPECT_EQ(fake::LongPathArguments().front(), "C:\\Build\\Setup.exe");
  }
}

// The file operations, with the temporary's random name written as <tmp>.
Lines Operations(std::string *temporary) {
  temporary->clear();
  for (const std::string &op : fake::FileOperations()) {
    if (op.rfind("create ", 0) == 0) {
      *temporary = op.substr(7);
      break;
    }
  }
  Lines ops;
  for (std::string op : fake::FileOperations()) {
    for (size_t at; !temporary->empty() && (at = op.find(*temporary)) != std::string::npos;) {
      op.replace(at, temporary->size(), "<tmp>");
    }
    ops.push_back(op);
  }
  return ops;
}

const std::regex kTemporaryName(R"(~morvane-[0-9a-f]{32}\.tmp)");

// The copy through the one-step replacement: what reaches the destination, in what order, and
// what is left beside it, for each way the replacement can go.
// The temporary as one handle, where the system has the calls: marked for deletion from its
// creation, filled, renamed over the destination. Each call of it failed in turn: the result says
// what the destination holds (the old file, or the launcher's bytes whole), no temporary is left
// and no handle stays open.
TEST(MorvaneToBuildLocationOnWindows, ReplacesThroughOneHandleAndLeavesNothingWhateverFails) {
  constexpr DWORD kCode = ERROR_WRITE_FAULT;
  fake::World world = LauncherAndSetup();
  world.informationByHandle = true;
  Outcome outcome = CallExport(world);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(fake::Files().at(kDestination).content, "launcher bytes");
  bool renamed = false;
  for (const std::string &op : fake::FileOperations()) {
    renamed = renamed ||
              (op.rfind("rename ", 0) == 0 &&
               op.find(std::string(" -> ") + kDestination + " replacing") != std::string::npos);
  }
  EXPECT_TRUE(renamed) << "renamed through its handle";
  const Call steps[] = {Call::kCreateFileA,      Call::kSetFileInformationByHandle,
                        Call::kReadFile,         Call::kWriteFile,
                        Call::kFlushFileBuffers, Call::kGetFileInformationByHandleEx};
  for (const Call step : steps) {
    for (int occurrence = 1; occurrence <= 5; ++occurrence) {
      SCOPED_TRACE(std::to_string(static_cast<int>(step)) + " #" + std::to_string(occurrence));
      fake::World failing = world;
      failing.failures.push_back({step, occurrence, kCode});
      outcome = CallExport(failing);
      const std::string content = fake::Files().at(kDestination).content;
      if (outcome.result == 1) {
        EXPECT_EQ(content, "launcher bytes");
      } else {
        EXPECT_EQ(outcome.lines,
                  export_lines::SuccessfulThen("CopyFile failed : " + std::to_string(kCode)));
        EXPECT_EQ(content, "old");
      }
      EXPECT_EQ(fake::Files().size(), 2u) << "the launcher and the destination, no temporary";
    }
  }
}

TEST(MorvaneToBuildLocationOnWindows, ReplacesTheDestinationThroughATemporaryBesideIt) {
  const std::string folder = "D:\\out\\";
  const std::string copyIn = std::string("copy ") + kLauncherPath + " -> <tmp>";
  const std::string moveIn = "move <tmp> -> D:\\out\\copy.exe replacing write-through";
  const std::string copyInPlace = std::string("copy ") + kLauncherPath + " -> " + kDestination;
  struct Case {
    const char *what;
    std::function<void(fake::World &)> script;
    const char *destination;
    std::string line;  // empty: copied
    Lines operations;
    std::string destinationAfter;  // where the destination lies, as the system resolves it
    std::string contentAfter;
  };
  auto failsAt = [](Call call, int occurrence, DWORD code) {
    return [=](fake::World &w) { w.failures.push_back({call, occurrence, code}); };
  };
  const std::vector<Case> cases = {
      {"replaced",
       [](fake::World &) {},
       kDestination,
       "",
       {"create <tmp>", copyIn, "flush <tmp>", moveIn},
       kDestination,
       "launcher bytes"},
      {"a new destination",
       [](fake::World &w) { w.files.erase(kDestination); },
       kDestination,
       "",
       {"create <tmp>", copyIn, "flush <tmp>", moveIn},
       kDestination,
       "launcher bytes"},
      {"a read-only launcher: flushed with its attribute cleared for the moment",
       [](fake::World &w) { w.files[kLauncherPath].readOnly = true; },
       kDestination,
       "",
       {"create <tmp>", copyIn, "attributes <tmp> normal", "flush <tmp>",
        "attributes <tmp> read-only", moveIn},
       kDestination,
       "launcher bytes"},
      {"a drive-relative destination lies in its drive's current folder",
       [](fake::World &w) {
         w.fullPaths = {{"D:copy.exe", kDestination}};
       },
       "D:copy.exe",
       "",
       {"create <tmp>", copyIn, "flush <tmp>", moveIn},
       kDestination,
       "launcher bytes"},
      {"taken names are passed over",
       [](fake::World &w) { w.takenNames = 3; },
       kDestination,
       "",
       {"create <tmp>", copyIn, "flush <tmp>", moveIn},
       kDestination,
       "launcher bytes"},
      {"the source is gone: only the temporary this call made is removed",
       failsAt(Call::kCopyFileA, 1, ERROR_FILE_NOT_FOUND),
       kDestination,
       "CopyFile failed : 2",
       {"create <tmp>", "attributes <tmp> normal", "delete <tmp>"},
       kDestination,
       "old"},
      {"the copy fails half-way",
       failsAt(Call::kCopyFileA, 1, ERROR_GEN_FAILURE),
       kDestination,
       "CopyFile failed : 31",
       {"create <tmp>", "attributes <tmp> normal", "delete <tmp>"},
       kDestination,
       "old"},
      {"no room for a second whole copy: written in place, where the plain copy fits",
       failsAt(Call::kCopyFileA, 1, ERROR_DISK_FULL),
       kDestination,
       "",
       {"create <tmp>", "attributes <tmp> normal", "delete <tmp>", copyInPlace,
        "flush D:\\out\\copy.exe"},
       kDestination,
       "launcher bytes"},
      {"the volume full as the temporary is flushed: written in place",
       failsAt(Call::kFlushFileBuffers, 1, ERROR_HANDLE_DISK_FULL),
       kDestination,
       "",
       {"create <tmp>", copyIn, "attributes <tmp> normal", "delete <tmp>", copyInPlace,
        "flush D:\\out\\copy.exe"},
       kDestination,
       "launcher bytes"},
      {"no room in place either: the plain copy's code",
       [](fake::World &w) {
         w.failures.push_back({Call::kCopyFileA, 1, ERROR_DISK_FULL});
         w.failures.push_back({Call::kCopyFileA, 2, ERROR_DISK_FULL});
       },
       kDestination,
       "CopyFile failed : 112",
       {"create <tmp>", "attributes <tmp> normal", "delete <tmp>"},
       kDestination,
       "old"},
      {"past what the other file calls take (206): the in-place copy is made, though no flush "
       "can follow it",
       [](fake::World &w) {
         w.failures.push_back({Call::kCreateFileA, 1, ERROR_FILENAME_EXCED_RANGE});
         w.failures.push_back({Call::kGetFileAttributesA, 1, ERROR_FILENAME_EXCED_RANGE});
       },
       kDestination,
       "",
       {copyInPlace},
       kDestination,
       "launcher bytes"},
      {"written in place from the temporary: a flush refused afterwards does not undo it",
       [](fake::World &w) {
         w.failures.push_back({Call::kMoveFileExA, 1, ERROR_ACCESS_DENIED});
         w.failures.push_back({Call::kFlushFileBuffers, 2, ERROR_WRITE_FAULT});
       },
       kDestination,
       "",
       {"create <tmp>", copyIn, "flush <tmp>", "copy <tmp> -> D:\\out\\copy.exe",
        "attributes <tmp> normal", "delete <tmp>"},
       kDestination,
       "launcher bytes"},
      {"the null device: written as the plain copy writes it, nothing beside it, no flush",
       [](fake::World &w) {
         w.fullPaths = {{"NUL", "\\\\.\\NUL"}};
         w.files.erase(kDestination);
       },
       "NUL",
       "",
       {std::string("copy ") + kLauncherPath + " -> NUL"},
       "NUL",
       "launcher bytes"},
      {"the null device in the device namespace",
       [](fake::World &w) { w.files.erase(kDestination); },
       "\\\\.\\NUL",
       "",
       {std::string("copy ") + kLauncherPath + " -> \\\\.\\NUL"},
       "\\\\.\\NUL",
       "launcher bytes"},
      {"a device under a name outside the device namespace: never flushed",
       [](fake::World &w) {
         w.failures.push_back({Call::kCreateFileA, 1, ERROR_ACCESS_DENIED});
         w.files[kDestination].device = true;
       },
       kDestination,
       "",
       {copyInPlace},
       kDestination,
       "launcher bytes"},
      {"the temporary cannot reach the disk",
       failsAt(Call::kFlushFileBuffers, 1, 1117),
       kDestination,
       "CopyFile failed : 1117",
       {"create <tmp>", copyIn, "attributes <tmp> normal", "delete <tmp>"},
       kDestination,
       "old"},
      {"a destination held open with read and write sharing is written in place",
       failsAt(Call::kMoveFileExA, 1, ERROR_ACCESS_DENIED),
       kDestination,
       "",
       {"create <tmp>", copyIn, "flush <tmp>", "copy <tmp> -> D:\\out\\copy.exe",
        "flush D:\\out\\copy.exe", "attributes <tmp> normal", "delete <tmp>"},
       kDestination,
       "launcher bytes"},
      {"neither replaced nor written in place (read-only): the plain copy's code",
       [](fake::World &w) { w.files[kDestination].readOnly = true; },
       kDestination,
       "CopyFile failed : 5",
       {"create <tmp>", copyIn, "flush <tmp>", "attributes <tmp> normal", "delete <tmp>"},
       kDestination,
       "old"},
      {"no temporary can be made there (too long a name): the plain copy",
       failsAt(Call::kCreateFileA, 1, ERROR_FILENAME_EXCED_RANGE),
       kDestination,
       "",
       {std::string("copy ") + kLauncherPath + " -> D:\\out\\copy.exe", "flush D:\\out\\copy.exe"},
       kDestination,
       "launcher bytes"},
      {"the plain copy fails with its own code",
       [](fake::World &w) {
         w.failures.push_back({Call::kCreateFileA, 1, ERROR_ACCESS_DENIED});
         w.failures.push_back({Call::kCopyFileA, 1, ERROR_ACCESS_DENIED});
       },
       kDestination,
       "CopyFile failed : 5",
       {},
       kDestination,
       "old"},
      {"the full path cannot be had: the plain copy",
       // The first three are the search's: the expected setup path's, the image name's and the
       // main module's.
       failsAt(Call::kGetFullPathNameA, 4, ERROR_INVALID_NAME),
       kDestination,
       "",
       {std::string("copy ") + kLauncherPath + " -> D:\\out\\copy.exe", "flush D:\\out\\copy.exe"},
       kDestination,
       "launcher bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::World world = LauncherAndSetup();
    c.script(world);
    const Outcome outcome = CallExport(world, "C:\\Build", c.destination);
    EXPECT_EQ(outcome.result, c.line.empty() ? 1 : 0);
    EXPECT_EQ(outcome.lines, c.line.empty() ? Lines({kEntry, kReplace, kReplace, kReplace})
                                            : export_lines::SuccessfulThen(c.line));
    std::string temporary;
    EXPECT_EQ(Operations(&temporary), c.operations);
    if (!temporary.empty()) {
      EXPECT_EQ(temporary.substr(0, folder.size()), folder) << "beside the destination";
      EXPECT_TRUE(std::regex_match(temporary.substr(folder.size()), kTemporaryName)) << temporary;
    }
    // The launcher, the destination, and nothing else: no temporary is left.
    std::set<std::string> names;
    for (const auto &file : fake::Files()) {
      names.insert(file.first);
    }
    EXPECT_EQ(names, (std::set<std::string>{kLauncherPath, c.destinationAfter}));
    ASSERT_EQ(fake::Files().count(c.destinationAfter), 1u);
    EXPECT_EQ(fake::Files().at(c.destinationAfter).content, c.contentAfter);
    for (const fake::CopyRecord &copy : fake::Copies()) {
      EXPECT_EQ(copy.handlesOpen, 0) << "no handle is open during a copy";
    }
  }
}

// The temporary's name cannot be foreseen: each try draws a new one, and a name taken every time
// ends in the plain copy rather than a failure.
TEST(MorvaneToBuildLocationOnWindows, NeverFailsForATakenTemporaryName) {
  fake::World world = LauncherAndSetup();
  world.takenNames = 1000;
  const Outcome outcome = CallExport(world);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(fake::Files().at(kDestination).content, "launcher bytes");
  EXPECT_EQ(fake::FileOperations(),
            Lines({std::string("copy ") + kLauncherPath + " -> " + kDestination,
                   std::string("flush ") + kDestination}));
  const std::vector<std::string> tried = fake::NewFileNames();
  EXPECT_EQ(tried.size(), 16u) << "a bounded number of tries";
  EXPECT_EQ(std::set<std::string>(tried.begin(), tried.end()).size(), tried.size())
      << "each try a new name";

  // Two calls, and the tries within one, never reuse a name: each taken one, and the one made.
  std::set<std::string> names;
  for (int call = 0; call < 2; ++call) {
    world = LauncherAndSetup();
    world.takenNames = 3;
    EXPECT_EQ(CallExport(world).result, 1);
    std::string temporary;
    Operations(&temporary);
    ASSERT_EQ(fake::NewFileNames().size(), 4u);
    EXPECT_EQ(fake::NewFileNames().back(), temporary);
    for (const std::string &name : fake::NewFileNames()) {
      EXPECT_TRUE(std::regex_match(name.substr(name.rfind('\\') + 1), kTemporaryName)) << name;
      EXPECT_TRUE(names.insert(name).second) << name << " tried twice";
    }
  }
}

// A sharing violation (32) as the new bytes are put in place, by the rename or by the in-place
// write after a refused rename, is tried again within half a second in all; after the last
// pause the in-place write is tried whatever the rename gave. Any other refusal is final.
TEST(MorvaneToBuildLocationOnWindows, TriesAgainOnlyASharingViolation) {
  struct Case {
    const char *what;
    std::vector<DWORD> renames;  // the renames' failures in turn; then they succeed
    std::vector<DWORD> inPlace;  // the in-place writes' failures in turn
    int renameCalls;
    std::string line;  // empty: copied
    bool writtenInPlace;
  };
  const DWORD shared = ERROR_SHARING_VIOLATION;
  const std::vector<DWORD> alwaysShared(10, shared);
  const std::vector<DWORD> alwaysDenied(10, ERROR_ACCESS_DENIED);
  const std::vector<Case> cases = {
      {"the temporary held for an instant", {shared, shared}, {}, 3, "", false},
      {"the temporary held throughout: written in place after the last try",
       alwaysShared,
       {},
       6,
       "",
       true},
      {"not replaceable (5): written in place at once", {ERROR_ACCESS_DENIED}, {}, 1, "", true},
      {"not replaceable, the destination held for an instant",
       alwaysDenied,
       {shared, shared},
       3,
       "",
       true},
      {"not replaceable, the destination held throughout", alwaysDenied, alwaysShared, 6,
       "CopyFile failed : 32", false},
      {"not replaceable nor writable (5): not tried again",
       alwaysDenied,
       {ERROR_ACCESS_DENIED},
       1,
       "CopyFile failed : 5",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::World world = LauncherAndSetup();
    for (size_t i = 0; i < c.renames.size(); ++i) {
      world.failures.push_back({Call::kMoveFileExA, static_cast<int>(i + 1), c.renames[i]});
    }
    // The first copy fills the temporary; the in-place writes follow it.
    for (size_t i = 0; i < c.inPlace.size(); ++i) {
      world.failures.push_back({Call::kCopyFileA, static_cast<int>(i + 2), c.inPlace[i]});
    }
    const Outcome outcome = CallExport(world);
    EXPECT_EQ(outcome.result, c.line.empty() ? 1 : 0);
    EXPECT_EQ(outcome.lines, c.line.empty() ? Lines({kEntry, kReplace, kReplace, kReplace})
                                            : export_lines::SuccessfulThen(c.line));
    EXPECT_EQ(fake::CallCount(Call::kMoveFileExA), c.renameCalls);
    DWORD paused = 0;
    for (const DWORD pause : fake::Pauses()) {
      paused += pause;
    }
    EXPECT_EQ(fake::Pauses().size(), static_cast<size_t>(c.renameCalls - 1));
    EXPECT_LE(paused, 500u);
    EXPECT_EQ(fake::Files().at(kDestination).content, c.line.empty() ? "launcher bytes" : "old");
    const std::string inPlace = std::string("copy <tmp> -> ") + kDestination;
    std::string temporary;
    const Lines ops = Operations(&temporary);
    EXPECT_EQ(std::find(ops.begin(), ops.end(), inPlace) != ops.end(), c.writtenInPlace);
    EXPECT_EQ(fake::Files().size(), 2u) << "no temporary is left";
  }
}

// A 32-bit caller on 64-bit Windows reads a 64-bit launcher's path in System32, which its own
// opens would find redirected to SysWOW64: the copy is made from the native file.
TEST(MorvaneToBuildLocationOnWindows, CopiesANativeLaunchersOwnFileFromUnderWow64) {
  struct Case {
    const char *launcherPath;
    bool callerUnderWow64;
    bool launcherUnderWow64;
    const char *copiedFrom;
    // Shown to a thread whose redirection is on; one whose host turned it off sees none, and its
    // System32 is the native one.
    bool aliasVisible = true;
  };
  const Case cases[] = {
      {"C:\\Windows\\System32\\cmd.exe", true, false, "C:\\Windows\\Sysnative\\cmd.exe"},
      {"c:\\windows\\SYSTEM32\\sub\\tool.exe", true, false,
       "C:\\Windows\\Sysnative\\sub\\tool.exe"},
      {"\\\\?\\C:\\Windows\\System32\\cmd.exe", true, false,
       "\\\\?\\C:\\Windows\\Sysnative\\cmd.exe"},
      // Not in the system folder, though its name begins with the folder's.
      {"C:\\Windows\\System32x\\cmd.exe", true, false, "C:\\Windows\\System32x\\cmd.exe"},
      // A 32-bit launcher's System32 is the caller's own view; a 64-bit caller is not redirected.
      {"C:\\Windows\\System32\\cmd.exe", true, true, "C:\\Windows\\System32\\cmd.exe"},
      {"C:\\Windows\\System32\\cmd.exe", false, false, "C:\\Windows\\System32\\cmd.exe"},
      {"C:\\Windows\\System32\\cmd.exe", true, false, "C:\\Windows\\System32\\cmd.exe", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.launcherPath);
    fake::World world = LauncherAndSetup();
    world.callerUnderWow64 = c.callerUnderWow64;
    world.processes[0].modulePath = c.launcherPath;
    world.processes[0].wow64 = c.launcherUnderWow64;
    world.longForms.push_back({c.launcherPath, c.launcherPath});
    if (c.aliasVisible) {
      world.files["C:\\Windows\\Sysnative"] = fake::File{};
    }
    EXPECT_EQ(CallExport(world).result, 1);
    ASSERT_FALSE(fake::Copies().empty());
    EXPECT_EQ(fake::Copies()[0].source, c.copiedFrom);
  }
}

}  // namespace

namespace {

struct WideOutcome {
  int result;
  Lines lines;
  std::wstring buildLocation;  // the caller's buffer afterwards
  DWORD lastError;
};

// The wide export over the scripted world, its output captured and every handle checked.
WideOutcome CallWideExport(const fake::World &world, const std::wstring &buildLocation,
                           const std::wstring &destination = L"D:\\out\\copy.exe") {
  fake::Reset(world);
  std::vector<wchar_t> buffer(buildLocation.begin(), buildLocation.end());
  buffer.push_back(L'\0');
  testing::internal::CaptureStdout();
  const int result = MorvaneToBuildLocationW(buffer.data(), destination.c_str());
  const DWORD lastError = GetLastError();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fake::HandleMisuse().empty()) << fake::HandleMisuse().front();
  EXPECT_EQ(fake::OpenHandles(), 0) << "a handle outlived the call";
  return WideOutcome{result, export_lines::SplitLines(out), buffer.data(), lastError};
}

// The wide export is the same search: the same lines, result and last error, and the caller's
// buffer rewritten the same way.
TEST(MorvaneToBuildLocationW, CopiesWithTheNarrowExportsLinesAndRewrite) {
  const WideOutcome outcome = CallWideExport(LauncherAndSetup(), L"C:\\Build");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.lines, export_lines::Successful());
  EXPECT_EQ(outcome.lastError, 0u);
  EXPECT_EQ(outcome.buildLocation, L"C:/Build");
  EXPECT_EQ(fake::Files().at(kDestination).content, "launcher bytes");

  // A failure too: a build location without a Setup.exe.
  const Outcome narrowIdle = CallExport(LauncherAndSetup(), "C:\\Elsewhere");
  const WideOutcome idle = CallWideExport(LauncherAndSetup(), L"C:\\Elsewhere");
  EXPECT_EQ(idle.result, narrowIdle.result);
  EXPECT_EQ(idle.lines, narrowIdle.lines);
  EXPECT_EQ(idle.lastError, static_cast<DWORD>(narrowIdle.lastError));
}

// Each export's limit is its own buffer's: 4096 bytes for the narrow one, 32,768 characters for
// the wide one. A build location within the wide limit but past the narrow one gets past the
// argument check (and here names no file: the search's own failure).
TEST(MorvaneToBuildLocationW, TakesBuildLocationsUpToItsOwnLimit) {
  const std::string narrowTooLong = "C:\\" + std::string(4082, 'a');  // 4085 characters
  const Outcome narrow = CallExport(LauncherAndSetup(), narrowTooLong);
  EXPECT_EQ(narrow.lines, Lines({kEntry, "MorvaneToBuildLocation failed : 206"}));

  struct Case {
    size_t length;
    Lines lines;
  };
  const Lines searched = {kEntry, kReplace, "GetLongPathName failed : 2 "};
  for (const Case &c : {Case{4085, searched}, Case{32756, searched},
                        Case{32757, Lines({kEntry, "MorvaneToBuildLocation failed : 206"})}}) {
    SCOPED_TRACE(c.length);
    const std::wstring location = L"C:\\" + std::wstring(c.length - 3, L'a');
    const WideOutcome outcome = CallWideExport(LauncherAndSetup(), location);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lines, c.lines);
  }
}

}  // namespace

namespace {

// The \\?\ forms: the caller's UNC build location with the prefix, and a kernel that keeps the
// prefix in the image name (Windows may; Wine strips it). Paths are compared without it.
TEST(MorvaneToBuildLocationW, ComparesPathsWithoutTheExtendedLengthPrefix) {
  struct Case {
    const char *what;
    std::wstring buildLocation;
    std::string imagePath;
    std::vector<std::pair<std::string, std::string>> longForms;
  };
  const std::vector<Case> cases = {
      {"a UNC build location with the prefix",
       L"\\\\?\\UNC\\srv\\share\\Build",
       "\\\\srv\\share\\Build\\Setup.exe",
       {{"//srv/share/Build/Setup.exe", "\\\\srv\\share\\Build\\Setup.exe"},
        {"\\\\srv\\share\\Build\\Setup.exe", "\\\\srv\\share\\Build\\Setup.exe"}}},
      {"an image name that keeps the prefix",
       L"C:\\Build",
       "\\\\?\\C:\\Build\\Setup.exe",
       {{"C:/Build/Setup.exe", "C:\\Build\\Setup.exe"},
        {"\\\\?\\C:\\Build\\Setup.exe", "\\\\?\\C:\\Build\\Setup.exe"},
        {"C:\\Build\\Setup.exe", "C:\\Build\\Setup.exe"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::World world = LauncherAndSetup();
    world.processes[1].imagePath = c.imagePath;
    world.processes[1].modulePath = c.imagePath;
    world.longForms = c.longForms;
    const WideOutcome outcome = CallWideExport(world, c.buildLocation);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.lines, export_lines::Successful());
  }
}

}  // namespace
