// The export over the scripted platform with Windows' own numbers and rules: the codes it reports
// itself, paths compared without regard to case, and the copy composed with the one-step
// replacement (os/win/replace_by_copy.cpp), whose file calls the fake scripts too.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
       [](fake::World &w) { w.longForms.erase(w.longForms.begin()); },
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
TEST(MorvaneToBuildLocationOnWindows, ReplacesTheDestinationThroughATemporaryBesideIt) {
  const std::string folder = "D:\\out\\";
  const std::string copyIn = std::string("copy ") + kLauncherPath + " -> <tmp>";
  const std::string moveIn = "move <tmp> -> D:\\out\\copy.exe replacing write-through";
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
       failsAt(Call::kCopyFileA, 1, 112),
       kDestination,
       "CopyFile failed : 112",
       {"create <tmp>", "attributes <tmp> normal", "delete <tmp>"},
       kDestination,
       "old"},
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
      {"neither replaced nor written in place: the plain copy's code",
       [](fake::World &w) {
         w.failures.push_back({Call::kMoveFileExA, 1, ERROR_ACCESS_DENIED});
         w.failures.push_back({Call::kCopyFileA, 2, ERROR_SHARING_VIOLATION});
       },
       kDestination,
       "CopyFile failed : 32",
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
       failsAt(Call::kGetFullPathNameA, 1, ERROR_INVALID_NAME),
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
  const std::vector<std::string> tried = fake::NamesTriedNew();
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
    ASSERT_EQ(fake::NamesTriedNew().size(), 4u);
    EXPECT_EQ(fake::NamesTriedNew().back(), temporary);
    for (const std::string &name : fake::NamesTriedNew()) {
      EXPECT_TRUE(std::regex_match(name.substr(name.rfind('\\') + 1), kTemporaryName)) << name;
      EXPECT_TRUE(names.insert(name).second) << name << " tried twice";
    }
  }
}

}  // namespace
