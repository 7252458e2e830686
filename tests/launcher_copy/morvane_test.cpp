// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The export over the scripted platform: every line, result, handle and effect the caller sees.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "call_over_fake.h"

namespace {

using export_lines::kEntry;
using export_lines::kReplace;
using export_lines::Lines;
using export_lines::Successful;
using fake::Call;
using Outcome = export_lines::Call;
const char kDestination[] = "D:\\out\\launcher copy.exe";
const char kLauncherPath[] = "C:\\Tools\\launcher.exe";

Outcome CallExport(const fake::World &world, const std::string &buildLocation,
                   const char *destination = kDestination) {
  return CallOverFake(world, buildLocation, destination);
}

// A launcher (10) that started C:\Build\Setup.exe (20), beside unrelated processes.
fake::World LauncherAndSetup() {
  fake::World world;
  world.processes = {
      {1, 0, "init", "C:\\Windows\\init.exe", "", 100},
      {10, 1, "launcher.exe", kLauncherPath, "", 200},
      {20, 10, "Setup.exe", "C:\\Build\\Setup.exe", "", 300},
      {30, 1, "editor.exe", "C:\\Tools\\editor.exe", "", 400},
  };
  world.longForms = {{"C:/Build/Setup.exe", "C:/Build/Setup.exe"},
                     {"C:\\Build\\Setup.exe", "C:\\Build\\Setup.exe"}};
  return world;
}

// A path as the long-form call is given it: on Windows as every file call resolves it first,
// with its separators the system's.
std::string AsResolved(std::string path) {
#ifdef _WIN32
  for (char &c : path) {
    c = c == '/' ? '\\' : c;
  }
#endif
  return path;
}

fake::Process &ById(fake::World &world, DWORD id) {
  for (fake::Process &p : world.processes) {
    if (p.id == id) {
      return p;
    }
  }
  ADD_FAILURE() << "no process " << id;
  return world.processes.front();
}

TEST(MorvaneToBuildLocation, CopiesTheLauncherOfTheMatchingSetup) {
  const Outcome outcome = CallExport(LauncherAndSetup(), "C:\\Build");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.lines, Successful());
  EXPECT_TRUE(outcome.wholeLines);
  EXPECT_EQ(outcome.lastError, 0);
  ASSERT_FALSE(fake::Copies().empty());
  const fake::CopyRecord &copy = fake::Copies().front();
  EXPECT_EQ(copy.source, kLauncherPath) << "the path exactly as the platform gave it";
#ifndef _WIN32
  // Windows composes the copy with its one-step replacement: morvane_win_test.cpp.
  EXPECT_EQ(copy.destination, kDestination);
  EXPECT_EQ(copy.failIfExists, FALSE) << "an existing destination is replaced";
#endif
  for (const fake::CopyRecord &each : fake::Copies()) {
    EXPECT_EQ(each.handlesOpen, 0) << "no handle is open during the copy";
  }
  ASSERT_EQ(fake::Files().size(), 1u) << "the destination, and nothing left beside it";
  EXPECT_EQ(fake::Files().begin()->first, kDestination);
  EXPECT_EQ(fake::Files().begin()->second.content, kLauncherPath) << "the launcher's bytes";
  EXPECT_EQ(fake::HandleEvents(), Lines({"open snapshot", "open process 20", "close process 20",
                                         "open process 10", "close snapshot", "close process 10"}));
  // Every process is opened for query and memory reading, never inheritably.
  EXPECT_EQ(fake::OpenProcessArguments(), Lines({"1040 0 20", "1040 0 10"}));
  // The candidate's modules and the launcher's, each into the whole 1024-entry array.
  EXPECT_EQ(fake::ModuleArraySizes(), std::vector<DWORD>(2, 1024 * sizeof(HMODULE)));
}

TEST(MorvaneToBuildLocation, ExaminesEveryCandidateUntilOneMatches) {
  fake::World world = LauncherAndSetup();
  // Two Setup.exe from other folders come first in the snapshot, and are passed over.
  world.processes.insert(world.processes.begin() + 1,
                         {{5, 1, "setup.EXE", "C:\\Other\\Setup.exe", "", 50},
                          {6, 1, "SETUP.EXE", "C:\\Third\\Setup.exe", "", 60}});
  world.longForms.push_back({"C:\\Other\\Setup.exe", "C:\\Other\\Setup.exe"});
  world.longForms.push_back({"C:\\Third\\Setup.exe", "C:\\Third\\Setup.exe"});
  const Outcome outcome = CallExport(world, "C:\\Build");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.lines, Successful(2));
  EXPECT_EQ(fake::OpenProcessArguments(),
            Lines({"1040 0 5", "1040 0 6", "1040 0 20", "1040 0 10"}));
}

TEST(MorvaneToBuildLocation, MatchesTheNameWithoutRegardToAsciiCaseOnly) {
  struct Case {
    const char *name;
    bool candidate;
  };
  for (const Case &c :
       {Case{"SETUP.EXE", true}, Case{"sEtUp.ExE", true}, Case{"Setup.ex", false},
        Case{"Setup.exe ", false}, Case{"Setup\xC9xe", false}, Case{"Setup.exe.", false}}) {
    fake::World world = LauncherAndSetup();
    ById(world, 20).name = c.name;
    const Outcome outcome = CallExport(world, "C:\\Build");
    EXPECT_EQ(outcome.result, c.candidate ? 1 : 0) << c.name;
    EXPECT_EQ(outcome.lines, c.candidate ? Successful() : Lines{kEntry}) << c.name;
  }
}

TEST(MorvaneToBuildLocation, JoinsTheBuildLocationWithSetupExeWhateverItsSeparators) {
  struct Case {
    const char *buildLocation;
    const char *afterwards;
  };
  for (const Case &c : {Case{"C:\\Build", "C:/Build"}, Case{"C:\\Build\\", "C:/Build/"},
                        Case{"C:/Build", "C:/Build"}, Case{"C:/Build/", "C:/Build/"},
                        Case{"C:\\Build/", "C:/Build/"}}) {
    const Outcome outcome = CallExport(LauncherAndSetup(), c.buildLocation);
    EXPECT_EQ(outcome.result, 1) << c.buildLocation;
    ASSERT_FALSE(fake::LongPathArguments().empty());
    EXPECT_EQ(fake::LongPathArguments().front(), AsResolved("C:/Build/Setup.exe"))
        << c.buildLocation;
    EXPECT_EQ(outcome.buildLocation, c.afterwards);
  }
}

TEST(MorvaneToBuildLocation, ComparesBothPathsInTheirLongForm) {
  // The build location in short form, the module path as the platform reports it.
  fake::World world = LauncherAndSetup();
  ById(world, 20).modulePath = "C:\\BUILDL~1\\SETUP~1.EXE";
  world.longForms = {{"C:/BUILDL~1/Setup.exe", "C:\\Build location\\Setup.exe"},
                     {"C:\\BUILDL~1\\SETUP~1.EXE", "C:/Build location/Setup.exe"}};
  EXPECT_EQ(CallExport(world, "C:\\BUILDL~1").result, 1);
#ifdef _WIN32
  // Each as every file call resolves it first; then the main module's, which must agree.
  const Lines converted = {"C:\\BUILDL~1\\Setup.exe", "C:\\BUILDL~1\\SETUP~1.EXE",
                           "C:\\BUILDL~1\\SETUP~1.EXE"};
#else
  const Lines converted = {"C:/BUILDL~1/Setup.exe", "C:\\BUILDL~1\\SETUP~1.EXE"};
#endif
  EXPECT_EQ(fake::LongPathArguments(), converted);
}

TEST(MorvaneToBuildLocation, EndsWithoutALineWhenNoSetupMatches) {
  fake::World world = LauncherAndSetup();
  ById(world, 20).name = "Install.exe";
  Outcome outcome = CallExport(world, "C:\\Build");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.lines, Lines{kEntry});
  EXPECT_EQ(outcome.buildLocation, "C:\\Build") << "untouched when no module path was read";
  EXPECT_EQ(outcome.lastError, MORVANE_ERROR_NO_SETUP);

  // A Setup.exe of another folder only: passed over, then the end of the list.
  world = LauncherAndSetup();
  ById(world, 20).modulePath = "C:\\Other\\Setup.exe";
  world.longForms.push_back({"C:\\Other\\Setup.exe", "C:\\Other\\Setup.exe"});
  outcome = CallExport(world, "C:\\Build");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.lines, Lines({kEntry, kReplace, kReplace, kReplace}));
  EXPECT_EQ(outcome.lastError, MORVANE_ERROR_NO_SETUP);
  EXPECT_EQ(fake::Copies().size(), 0u);
  EXPECT_EQ(fake::HandleEvents(),
            Lines({"open snapshot", "open process 20", "close process 20", "close snapshot"}));
}

TEST(MorvaneToBuildLocation, ComparesPathsByteForByteWhereFileNamesAreCaseSensitive) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names are not: morvane_win_test.cpp";
#endif
  fake::World world = LauncherAndSetup();
  ById(world, 20).modulePath = "C:\\build\\Setup.exe";
  world.longForms.push_back({"C:\\build\\Setup.exe", "C:\\build\\Setup.exe"});
  EXPECT_EQ(CallExport(world, "C:\\Build").result, 0);
}

// Each failing step: the line, which handles were closed and in what order, and the caller's
// buffer afterwards.
struct FailureCase {
  const char *step;
  std::function<void(fake::World &)> script;
  Lines lines;
  Lines handleEvents;
  bool buildLocationRewritten;
};

void FailsAt(fake::World &world, Call call, int occurrence, DWORD code) {
  world.failures.push_back({call, occurrence, code});
}

// Which image-name query is the launcher's fallback: on Windows the candidate's is asked first.
#ifdef _WIN32
constexpr int kLauncherImageQuery = 2;
#else
constexpr int kLauncherImageQuery = 1;
#endif

const Lines kCandidateOnly = {"open snapshot", "open process 20", "close process 20",
                              "close snapshot"};
const Lines kUpToTheLauncher = {"open snapshot",   "open process 20", "close process 20",
                                "open process 10", "close snapshot",  "close process 10"};

std::vector<FailureCase> FailureCases() {
  const Lines compared = Successful();
  auto then = [](Lines lines, const std::string &last) {
    lines.push_back(last);
    return lines;
  };
  return {
      {"snapshot",
       [](fake::World &w) { FailsAt(w, Call::kCreateToolhelp32Snapshot, 1, 8); },
       {kEntry, "CreateToolhelp32Snapshot failed : 8"},
       {},
       false},
      {"first entry",
       [](fake::World &w) { FailsAt(w, Call::kProcess32First, 1, 18); },
       {kEntry, "Process32First failed : 18"},
       {"open snapshot", "close snapshot"},
       false},
      {"open candidate",
       [](fake::World &w) { FailsAt(w, Call::kOpenProcess, 1, 87); },
       {kEntry, "OpenProcess failed : 87"},
       {"open snapshot", "close snapshot"},
       false},
#ifdef _WIN32
      // The kernel's image name is compared; the module list is read only for a match, after
      // the candidate's three Replace lines.
      {"candidate image name",
       [](fake::World &w) { FailsAt(w, Call::kQueryFullProcessImageNameA, 1, 6); },
       {kEntry, "GetModuleFileNameEx failed : 6"},
       kCandidateOnly,
       false},
      {"candidate modules",
       [](fake::World &w) {
         FailsAt(w, Call::kEnumProcessModules, 1, 5);
         FailsAt(w, Call::kQueryFullProcessImageNameA, 2, 31);
       },
       then(compared, "EnumProcessModules failed : 5"), kCandidateOnly, true},
      {"candidate module list is a cycle",
       [](fake::World &w) { ById(w, 20).endlessModuleList = true; },
       then(compared, "EnumProcessModules failed : 13"), kCandidateOnly, true},
      {"candidate has no modules",
       [](fake::World &w) {
         ById(w, 20).imagePath = ById(w, 20).modulePath;
         ById(w, 20).modulePath.clear();
       },
       compared, kCandidateOnly, true},
      {"candidate path", [](fake::World &w) { FailsAt(w, Call::kGetModuleFileNameExA, 1, 6); },
       then(compared, "GetModuleFileNameEx failed : 6"), kCandidateOnly, true},
#else
      {"candidate modules",
       [](fake::World &w) {
         FailsAt(w, Call::kEnumProcessModules, 1, 299);
         FailsAt(w, Call::kQueryFullProcessImageNameA, 1, 31);
       },
       {kEntry, "EnumProcessModules failed : 299"},
       kCandidateOnly,
       false},
      {"candidate has no modules",
       [](fake::World &w) { ById(w, 20).modulePath.clear(); },
       {kEntry},
       kCandidateOnly,
       false},
      {"candidate path",
       [](fake::World &w) { FailsAt(w, Call::kGetModuleFileNameExA, 1, 6); },
       {kEntry, "GetModuleFileNameEx failed : 6"},
       kCandidateOnly,
       false},
#endif
      {"setup path long form",
       [](fake::World &w) { w.longForms.clear(); },
       {kEntry, kReplace, "GetLongPathName failed : 2 "},
       kCandidateOnly,
       true},
      {"module path long form",
       [](fake::World &w) { FailsAt(w, Call::kGetLongPathNameA, 2, 3); },
       {kEntry, kReplace, "GetLongPathName failed : 3 "},
       kCandidateOnly,
       true},
      {"open launcher", [](fake::World &w) { FailsAt(w, Call::kOpenProcess, 2, 87); },
       then(compared, "OpenProcess failed : 87"), kCandidateOnly, true},
      {"launcher modules",
       [](fake::World &w) {
         FailsAt(w, Call::kEnumProcessModules, 2, 299);
         FailsAt(w, Call::kQueryFullProcessImageNameA, kLauncherImageQuery, 31);
       },
       then(compared, "EnumProcessModules failed : 299"), kUpToTheLauncher, true},
      {"launcher has no modules", [](fake::World &w) { ById(w, 10).modulePath.clear(); }, compared,
       kUpToTheLauncher, true},
      {"launcher path", [](fake::World &w) { FailsAt(w, Call::kGetModuleFileNameExA, 2, 6); },
       then(compared, "GetModuleFileNameEx failed : 6"), kUpToTheLauncher, true},
#ifndef _WIN32
      // Only Linux has an identity to read: a path there is only text.
      {"candidate's file",
       [](fake::World &w) { FailsAt(w, Call::kReadExecutableIdentity, 1, 3); },
       {kEntry, "GetModuleFileNameEx failed : 3"},
       kCandidateOnly,
       false},
      {"launcher's file", [](fake::World &w) { FailsAt(w, Call::kReadExecutableIdentity, 2, 3); },
       then(compared, "GetModuleFileNameEx failed : 3"), kUpToTheLauncher, true},
#endif
      // Not a full volume (112), for which Windows tries the copy in place.
      {"copy", [](fake::World &w) { FailsAt(w, Call::kCopyFileA, 1, 31); },
       then(compared, "CopyFile failed : 31"), kUpToTheLauncher, true},
  };
}

// The code of the failure line; without one, the only ends in the table are empty module lists.
int ExpectedLastError(const Lines &lines) {
  const std::string marker = " failed : ";
  const size_t at = lines.back().find(marker);
  return at == std::string::npos ? MORVANE_ERROR_NO_MODULES
                                 : std::stoi(lines.back().substr(at + marker.size()));
}

TEST(MorvaneToBuildLocation, EachFailingStepWritesItsLineClosesItsHandlesAndReturnsZero) {
  for (const FailureCase &c : FailureCases()) {
    SCOPED_TRACE(c.step);
    fake::World world = LauncherAndSetup();
    c.script(world);
    const Outcome outcome = CallExport(world, "C:\\Build");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lines, c.lines);
    EXPECT_EQ(fake::HandleEvents(), c.handleEvents);
    EXPECT_EQ(outcome.buildLocation, c.buildLocationRewritten ? "C:/Build" : "C:\\Build");
    EXPECT_EQ(outcome.lastError, ExpectedLastError(c.lines));
    for (const fake::CopyRecord &copy : fake::Copies()) {
      EXPECT_EQ(copy.handlesOpen, 0);
    }
  }
}

TEST(MorvaneToBuildLocation, ACandidateThatFailsEndsTheSearchEvenBeforeAMatch) {
  fake::World world = LauncherAndSetup();
  world.processes.insert(world.processes.begin() + 1, {5, 1, "Setup.exe", "", "", 50});
  FailsAt(world, Call::kOpenProcess, 1, 87);
  const Outcome outcome = CallExport(world, "C:\\Build");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.lines, Lines({kEntry, "OpenProcess failed : 87"}));
  EXPECT_EQ(fake::OpenProcessArguments(), Lines{"1040 0 5"});
}

// Arguments the search cannot use are refused before any platform call, the buffer untouched.
TEST(MorvaneToBuildLocation, RefusesUnusableArgumentsBeforeAnyPlatformCall) {
  const std::string invalid =
      "MorvaneToBuildLocation failed : " + std::to_string(ERROR_INVALID_PARAMETER);
  const std::string tooLong =
      "MorvaneToBuildLocation failed : " + std::to_string(ERROR_FILENAME_EXCED_RANGE);
  struct Case {
    const char *what;
    std::string buildLocation;
    bool nullBuildLocation, nullDestination;
    std::string line;  // empty: accepted
  };
  // With "/Setup.exe" and its terminator, 4095: a Setup.exe path that fills the 4096-character
  // buffer could not be told from one cut short.
  const std::string longest(4084, 'b');
  const std::vector<Case> cases = {
      {"null build location", "", true, false, invalid},
      {"null destination", "C:\\Build", false, true, invalid},
      {"empty build location", "", false, false, invalid},
      {"longest without separator", longest, false, false, ""},
      {"one more", longest + "b", false, false, tooLong},
      {"longest with separator", longest + "/", false, false, ""},
      {"longest with backslash", longest + "\\", false, false, ""},
      {"one more with separator", longest + "b/", false, false, tooLong},
      {"far too long", std::string(100000, '\\'), false, false, tooLong},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::World world;  // no candidate: an accepted location ends at the list's end
    world.processes = {{1, 0, "init", "C:\\Windows\\init.exe", "", 100}};
    fake::Reset(world);
    std::vector<char> buffer(c.buildLocation.begin(), c.buildLocation.end());
    buffer.push_back('\0');
    testing::internal::CaptureStdout();
    const int result = MorvaneToBuildLocation(c.nullBuildLocation ? nullptr : buffer.data(),
                                              c.nullDestination ? nullptr : kDestination);
    const int lastError = errno;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    if (c.line.empty()) {
      EXPECT_EQ(out, kEntry + "\n");
      EXPECT_EQ(fake::CallCount(Call::kCreateToolhelp32Snapshot), 1);
      EXPECT_EQ(lastError, MORVANE_ERROR_NO_SETUP);
    } else {
      EXPECT_EQ(out, kEntry + "\n" + c.line + "\n");
      EXPECT_EQ(fake::CallCount(Call::kCreateToolhelp32Snapshot), 0);
      EXPECT_EQ(lastError, ExpectedLastError({c.line}));
    }
    EXPECT_EQ(std::string(buffer.data()), c.buildLocation) << "the caller's buffer is untouched";
  }
}

// The longest accepted build locations can match: their Setup.exe path, as the module path
// reports it, fits its buffer whole.
TEST(MorvaneToBuildLocation, TheLongestBuildLocationsFitTheirSetupPathWhole) {
  const std::string longest(4084, 'b');
  for (const std::string &location : {longest, longest + "\\"}) {
    SCOPED_TRACE(location.size());
    fake::World world = LauncherAndSetup();
    const std::string setup = longest + "/Setup.exe";
    ById(world, 20).modulePath = setup;
    world.longForms = {{setup, setup}};
    const Outcome outcome = CallExport(world, location);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.lines, Successful());
    ASSERT_FALSE(fake::LongPathArguments().empty());
    EXPECT_EQ(fake::LongPathArguments().front(), AsResolved(setup));
  }
}

// A path that may have been cut short is never compared or copied.
TEST(MorvaneToBuildLocation, RefusesPathsThatDoNotFitTheirBuffer) {
  const std::string tooSmall = std::to_string(ERROR_INSUFFICIENT_BUFFER);
  const std::string huge = "C:\\" + std::string(4200, 'x') + "\\Setup.exe";
  const std::string fills = "C:\\" + std::string(4092, 'x');  // 4095 characters
  struct Case {
    const char *what;
    std::function<void(fake::World &)> script;
    Lines lines;
  };
  const std::vector<Case> cases = {
      // The module path spelled apart from the setup path, which Windows resolves alike.
      {"setup path long form",
       [&](fake::World &w) {
         ById(w, 20).modulePath = "C:\\BUILD\\SETUP.EXE";
         w.longForms = {{"C:/Build/Setup.exe", huge},
                        {"C:\\BUILD\\SETUP.EXE", "C:/Build/Setup.exe"}};
       },
       {kEntry, kReplace, "GetLongPathName failed : " + tooSmall + " "}},
      {"module path long form",
       [&](fake::World &w) {
         ById(w, 20).modulePath = "C:\\BUILD\\SETUP.EXE";
         w.longForms.push_back({"C:\\BUILD\\SETUP.EXE", huge});
       },
       {kEntry, kReplace, "GetLongPathName failed : " + tooSmall + " "}},
      {"candidate path truncated",
       [&](fake::World &w) { ById(w, 20).modulePath = huge; },
       {kEntry, "GetModuleFileNameEx failed : " + tooSmall}},
      {"candidate path fills the buffer",
       [&](fake::World &w) { ById(w, 20).modulePath = fills; },
       {kEntry, "GetModuleFileNameEx failed : " + tooSmall}},
      {"launcher path truncated",
       [&](fake::World &w) { ById(w, 10).modulePath = huge; },
       {kEntry, kReplace, kReplace, kReplace, "GetModuleFileNameEx failed : " + tooSmall}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::World world = LauncherAndSetup();
    c.script(world);
    const Outcome outcome = CallExport(world, "C:\\Build");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lines, c.lines);
    EXPECT_EQ(outcome.lastError, ExpectedLastError(c.lines));
    EXPECT_TRUE(fake::Copies().empty());
  }
}

// Any local user may run the build location's Setup.exe, earlier than the caller's own: where
// the first match is not the caller's, the caller's own ancestry comes first, then a match run by
// the caller's own user, then the first match. The lines stay the first match's.
TEST(MorvaneToBuildLocation, PrefersTheCallersOwnSetupToAnotherUsersEarlierOne) {
  const char kOtherLauncher[] = "C:\\Other\\attacker.exe";
  struct Case {
    const char *what;
    std::function<void(fake::World &)> script;
    const char *copied;
  };
  const std::vector<Case> cases = {
      {"another user's first: the caller's user's", [](fake::World &) {}, kLauncherPath},
      {"every match another user's: the first",
       [](fake::World &w) { ById(w, 20).anotherUser = true; }, kOtherLauncher},
      {"every match the caller's user's: the first",
       [](fake::World &w) { ById(w, 5).anotherUser = false; }, kOtherLauncher},
      {"the caller started by a Setup.exe: that one, whoever runs it",
       [](fake::World &w) {
         ById(w, 5).anotherUser = false;
         ById(w, 20).anotherUser = true;
         w.processes.push_back({31, 20, "host.exe", "C:\\Tools\\host.exe", "", 310});
         w.callerId = 31;
       },
       kLauncherPath},
      {"an ancestor younger than its child is no ancestor (a reused id)",
       [](fake::World &w) {
         ById(w, 5).anotherUser = false;
         w.processes.push_back({31, 20, "host.exe", "C:\\Tools\\host.exe", "", 250});
         w.callerId = 31;
       },
       kOtherLauncher},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::World world = LauncherAndSetup();
    fake::Process attacker{4, 1, "attacker.exe", kOtherLauncher, "", 40};
    fake::Process early{5, 4, "Setup.exe", "C:\\Build\\Setup.exe", "", 50};
    attacker.anotherUser = early.anotherUser = true;
    world.processes.insert(world.processes.begin(), {attacker, early});
    c.script(world);
    const Outcome outcome = CallExport(world, "C:\\Build");
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.lines, Successful()) << "the first match's lines, and no more";
    ASSERT_EQ(fake::Copies().size(), 1u);
    EXPECT_EQ(fake::Copies().front().source, c.copied);
  }
}

// A parent id that now names a process younger than the candidate names an unrelated process.
TEST(MorvaneToBuildLocation, RefusesALauncherCreatedAfterItsCandidate) {
  struct Case {
    const char *what;
    std::optional<ULONGLONG> candidate, launcher;
    int result;
  };
  const std::vector<Case> cases = {
      {"launcher older", 300, 200, 1},
      {"same tick", 300, 300, 1},
      {"launcher younger", 300, 301, 0},
      {"launcher younger by the high word", 300, 1ull << 32, 0},
      {"candidate's time unknown", std::nullopt, 301, 1},
      {"launcher's time unknown", 300, std::nullopt, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::World world = LauncherAndSetup();
    ById(world, 20).created = c.candidate;
    ById(world, 10).created = c.launcher;
    const Outcome outcome = CallExport(world, "C:\\Build");
    EXPECT_EQ(outcome.result, c.result);
    if (c.result == 0) {
      Lines lines = Successful();
      lines.push_back("OpenProcess failed : " + std::to_string(kLauncherGoneError));
      EXPECT_EQ(outcome.lines, lines);
      EXPECT_EQ(outcome.lastError, static_cast<int>(kLauncherGoneError));
      EXPECT_EQ(fake::HandleEvents(),
                Lines({"open snapshot", "open process 20", "close process 20", "open process 10",
                       "close process 10", "close snapshot"}));
      EXPECT_TRUE(fake::Copies().empty());
    } else {
      EXPECT_EQ(outcome.lines, Successful());
    }
  }
}

// Where the module list cannot be read (a 64-bit process seen from a 32-bit caller), the
// image name stands for the main module's path.
TEST(MorvaneToBuildLocation, FallsBackToTheImageNameWhenModulesCannotBeListed) {
  fake::World world = LauncherAndSetup();
  ById(world, 20).imagePath = "C:\\Build\\Setup.exe";
  ById(world, 10).imagePath = "C:\\Tools\\launcher64.exe";
  FailsAt(world, Call::kEnumProcessModules, 1, 299);
  FailsAt(world, Call::kEnumProcessModules, 2, 299);
  const Outcome outcome = CallExport(world, "C:\\Build");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.lines, Successful());
  EXPECT_EQ(fake::CallCount(Call::kGetModuleFileNameExA), 0);
  ASSERT_EQ(fake::Copies().size(), 1u);
  EXPECT_EQ(fake::Copies().front().source, "C:\\Tools\\launcher64.exe");
}

// Where a path may name another file than the one a process runs (another mount namespace, a
// deleted file), the file itself decides: a candidate that runs another file than the build
// location's Setup.exe is passed over, and a launcher whose path names another file is not copied.
TEST(MorvaneToBuildLocation, MatchesAndCopiesOnlyTheFilesTheProcessesRun) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows reports the very file a process runs: its path is the identity";
#endif
  fake::World world = LauncherAndSetup();
  // Setup.exe 5 reports C:\Build\Setup.exe, but runs another file.
  world.processes.insert(world.processes.begin() + 1,
                         {5, 1, "Setup.exe", "C:\\Build\\Setup.exe", "", 50});
  world.processes[1].inode = 7;
  Outcome outcome = CallExport(world, "C:\\Build");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.lines, Successful(1)) << "passed over as any other folder's Setup.exe";
  EXPECT_EQ(fake::OpenProcessArguments(), Lines({"1040 0 5", "1040 0 20", "1040 0 10"}));

  world = LauncherAndSetup();
  world.inodes = {{kLauncherPath, 9}};  // the launcher's path names another file here
  outcome = CallExport(world, "C:\\Build");
  EXPECT_EQ(outcome.result, 0);
  Lines lines = Successful();
  lines.push_back("CopyFile failed : " + std::to_string(ENOENT));
  EXPECT_EQ(outcome.lines, lines);
  EXPECT_TRUE(fake::Copies().empty()) << "nothing is written";
}

// A step that fails for a candidate that provably runs another file than the build location's
// Setup.exe (both identities read, and they differ) passes it over without a line, keeping the
// lines it wrote before; where it may be the one, or either identity is unknown, the step's line
// ends the search as before.
TEST(MorvaneToBuildLocation, PassesOverAFailingCandidateThatRunsAnotherFile) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows tells candidates apart by the kernel's image name: morvane_win_test.cpp";
#endif
  struct Step {
    const char *what;
    std::function<void(fake::World &)> fail;
    Lines linesBefore;  // the failing candidate's own lines before the step
    std::string line;
  };
  const std::vector<Step> steps = {
      {"its module list",
       [](fake::World &w) {
         FailsAt(w, Call::kEnumProcessModules, 1, ENAMETOOLONG);
         FailsAt(w, Call::kQueryFullProcessImageNameA, 1, ENAMETOOLONG);
       },
       {},
       "EnumProcessModules failed : 36"},
      {"its module path",
       [](fake::World &w) { FailsAt(w, Call::kGetModuleFileNameExA, 1, 2); },
       {},
       "GetModuleFileNameEx failed : 2"},
      {"its module path's long form (deleted, another namespace)",
       [](fake::World &w) { FailsAt(w, Call::kGetLongPathNameA, 2, 2); },
       {kReplace},
       "GetLongPathName failed : 2 "},
      {"its empty module list", [](fake::World &w) { ById(w, 5).modulePath.clear(); }, {}, ""},
  };
  struct Identity {
    const char *what;
    uint64_t candidate;                  // the failing candidate's inode
    bool setupKnown;                     // the build location's Setup.exe's identity is read
    std::optional<int> identityFailure;  // the candidate's identity cannot be read
    bool passedOver;
  };
  const std::vector<Identity> identities = {
      {"another file", 7, true, std::nullopt, true},
      {"the same file", 300, true, std::nullopt, false},
      {"the Setup.exe's identity unknown", 7, false, std::nullopt, false},
      {"the candidate's identity unknown", 7, true, ESRCH, false},
  };
  for (const Step &step : steps) {
    for (const Identity &identity : identities) {
      SCOPED_TRACE(std::string(step.what) + ", " + identity.what);
      fake::World world = LauncherAndSetup();
      world.processes.insert(world.processes.begin() + 1,
                             {5, 1, "Setup.exe", "C:\\Other\\Setup.exe", "", 50});
      world.longForms.push_back({"C:\\Other\\Setup.exe", "C:\\Other\\Setup.exe"});
      ById(world, 5).inode = identity.candidate;
      ById(world, 20).inode = 300;
      if (identity.setupKnown) {
        world.inodes = {{"C:/Build/Setup.exe", 300}};
      }
      if (identity.identityFailure) {
        FailsAt(world, Call::kReadExecutableIdentity, 1, *identity.identityFailure);
      }
      step.fail(world);
      const Outcome outcome = CallExport(world, "C:\\Build");
      Lines lines = {kEntry};
      lines.insert(lines.end(), step.linesBefore.begin(), step.linesBefore.end());
      if (identity.passedOver && identity.setupKnown) {
        lines.insert(lines.end(), {kReplace, kReplace, kReplace});
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.lines, lines);
        continue;
      }
      // An identity that cannot be read is reported at once, as before, where the path is read.
      const bool identityLine = identity.identityFailure && step.line.rfind("GetLong", 0) == 0;
      if (identityLine) {
        lines = {kEntry, "GetModuleFileNameEx failed : " + std::to_string(ESRCH)};
      } else if (!step.line.empty()) {
        lines.push_back(step.line);
      }
      EXPECT_EQ(outcome.result, 0);
      EXPECT_EQ(outcome.lines, lines);
      EXPECT_TRUE(fake::Copies().empty());
    }
  }
}

// An elevated process, seen from a caller that is not, refuses the full access but grants the
// limited query right: its image path is read with that instead, and the search goes on.
TEST(MorvaneToBuildLocation, ExaminesElevatedProcessesWithTheLimitedRight) {
  const std::string full = std::to_string(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  const std::string limited = std::to_string(PROCESS_QUERY_LIMITED_INFORMATION);
  struct Case {
    const char *what;
    std::vector<DWORD> elevated;
    Lines openArguments;
  };
  const std::vector<Case> cases = {
      {"an unrelated Setup.exe before the match",
       {5},
       {full + " 0 5", limited + " 0 5", full + " 0 20", full + " 0 10"}},
      {"the matching Setup.exe",
       {20},
       {full + " 0 5", full + " 0 20", limited + " 0 20", full + " 0 10"}},
      {"the launcher", {10}, {full + " 0 5", full + " 0 20", full + " 0 10", limited + " 0 10"}},
      {"all of them",
       {5, 10, 20},
       {full + " 0 5", limited + " 0 5", full + " 0 20", limited + " 0 20", full + " 0 10",
        limited + " 0 10"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::World world = LauncherAndSetup();
    world.processes.insert(world.processes.begin() + 1,
                           {5, 1, "Setup.exe", "C:\\Other\\Setup.exe", "C:\\Other\\Setup.exe", 50});
    world.longForms.push_back({"C:\\Other\\Setup.exe", "C:\\Other\\Setup.exe"});
    for (fake::Process &p : world.processes) {
      p.imagePath = p.modulePath;
    }
    for (DWORD id : c.elevated) {
      ById(world, id).elevated = true;
    }
    const Outcome outcome = CallExport(world, "C:\\Build");
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.lines, Successful(1));
    EXPECT_EQ(fake::OpenProcessArguments(), c.openArguments);
    ASSERT_FALSE(fake::Copies().empty());
    EXPECT_EQ(fake::Copies().front().source, kLauncherPath);
  }
}

// The launcher's creation time is read with the limited right too: a reused id is still refused.
TEST(MorvaneToBuildLocation, RefusesAYoungerElevatedLauncher) {
  fake::World world = LauncherAndSetup();
  ById(world, 10).elevated = true;
  ById(world, 10).imagePath = kLauncherPath;
  ById(world, 10).created = 301;
  const Outcome outcome = CallExport(world, "C:\\Build");
  EXPECT_EQ(outcome.result, 0);
  Lines lines = Successful();
  lines.push_back("OpenProcess failed : " + std::to_string(kLauncherGoneError));
  EXPECT_EQ(outcome.lines, lines);
  EXPECT_TRUE(fake::Copies().empty());
}

// Only a refusal for access is retried; where the retry fails too, the line carries the first
// open's code.
TEST(MorvaneToBuildLocation, ReportsTheFirstOpensCodeWhenBothOpensFail) {
  const std::string denied = "OpenProcess failed : " + std::to_string(ERROR_ACCESS_DENIED);
  const std::string full = std::to_string(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  const std::string limited = std::to_string(PROCESS_QUERY_LIMITED_INFORMATION);
  struct Case {
    const char *what;
    std::function<void(fake::World &)> script;
    Lines lines;
    Lines openArguments;
  };
  const std::vector<Case> cases = {
      {"candidate: the limited open fails too",
       [](fake::World &w) {
         ById(w, 20).elevated = true;
         FailsAt(w, Call::kOpenProcess, 2, 1450);
       },
       {kEntry, denied},
       {full + " 0 20", limited + " 0 20"}},
      {"candidate: refused for another reason",
       [](fake::World &w) { FailsAt(w, Call::kOpenProcess, 1, 1450); },
       {kEntry, "OpenProcess failed : 1450"},
       {full + " 0 20"}},
      {"launcher: the limited open fails too",
       [](fake::World &w) {
         ById(w, 10).elevated = true;
         FailsAt(w, Call::kOpenProcess, 3, 1450);
       },
       {kEntry, kReplace, kReplace, kReplace, denied},
       {full + " 0 20", full + " 0 10", limited + " 0 10"}},
      {"elevated launcher whose image path cannot be read",
       [](fake::World &w) {
         ById(w, 10).elevated = true;
         ById(w, 10).imageNameFails = true;
       },
       {kEntry, kReplace, kReplace, kReplace,
        "EnumProcessModules failed : " + std::to_string(ERROR_ACCESS_DENIED)},
       {full + " 0 20", full + " 0 10", limited + " 0 10"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::World world = LauncherAndSetup();
    c.script(world);
    const Outcome outcome = CallExport(world, "C:\\Build");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lines, c.lines);
    EXPECT_EQ(fake::OpenProcessArguments(), c.openArguments);
    EXPECT_TRUE(fake::Copies().empty());
  }
}

}  // namespace
