// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// Drives the export over the scripted platform with fuzzed processes, paths, failures and build
// locations, and checks on every input what callers rely on: whole known lines, every handle
// closed once and none open during the copy, 1 only for a copy made, and the caller's buffer
// changed only by its separators.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "export_lines.h"
#include "fake_os.h"
#include "morvane.h"

namespace {

// Spellings that the pieces of a world share, so that fuzzed worlds often match.
const char *const kSpellings[] = {
    "C:\\Build",
    "C:\\Build\\",
    "C:/Build",
    "C:\\Build\\Setup.exe",
    "C:/Build/Setup.exe",
    "C:\\Other\\Setup.exe",
    "C:\\Tools\\launcher.exe",
    "",
    "/",
    "\\",
    "Setup.exe",
    "C:\\BUILD~1\\SETUP~1.EXE",
};

std::string Spelling(FuzzedDataProvider &in) {
  if (in.ConsumeBool()) {
    return kSpellings[in.ConsumeIntegralInRange<size_t>(0, std::size(kSpellings) - 1)];
  }
  // Now and then a path far longer than any buffer of the export.
  const size_t longest = in.ConsumeBool() ? 64 : 9000;
  return in.ConsumeRandomLengthString(longest);
}

fake::World MakeWorld(FuzzedDataProvider &in) {
  fake::World world;
  const int processes = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < processes; ++i) {
    fake::Process p;
    p.id = in.ConsumeIntegralInRange<DWORD>(0, 12);
    p.parentId = in.ConsumeIntegralInRange<DWORD>(0, 12);
    p.name = in.ConsumeBool() ? (in.ConsumeBool() ? "Setup.exe" : "sEtUp.ExE")
                              : in.ConsumeRandomLengthString(300);
    p.modulePath = Spelling(in);
    p.imagePath = Spelling(in);
    if (in.ConsumeBool()) {
      p.created = in.ConsumeIntegral<ULONGLONG>();
    }
    world.processes.push_back(p);
  }
  const int files = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < files; ++i) {
    world.longForms.emplace_back(Spelling(in), Spelling(in));
  }
  const int failures = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < failures; ++i) {
    world.failures.push_back({static_cast<fake::Call>(in.ConsumeIntegralInRange<int>(
                                  0, static_cast<int>(fake::Call::kCount) - 1)),
                              in.ConsumeIntegralInRange(1, 3),
                              in.ConsumeIntegralInRange<DWORD>(1, 1500)});
  }
  return world;
}

bool IsNumber(const std::string &text) {
  size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  if (start == text.size()) {
    return false;
  }
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return true;
}

bool IsKnownLine(const std::string &line) {
  if (line == export_lines::kEntry || line == export_lines::kReplace) {
    return true;
  }
  const std::string longPath = "GetLongPathName failed : ";
  if (line.compare(0, longPath.size(), longPath) == 0) {
    return line.back() == ' ' &&
           IsNumber(line.substr(longPath.size(), line.size() - longPath.size() - 1));
  }
  for (const char *call :
       {"MorvaneToBuildLocation", "CreateToolhelp32Snapshot", "Process32First", "OpenProcess",
        "EnumProcessModules", "GetModuleFileNameEx", "CopyFile"}) {
    const std::string prefix = std::string(call) + " failed : ";
    if (line.compare(0, prefix.size(), prefix) == 0) {
      return IsNumber(line.substr(prefix.size()));
    }
  }
  return false;
}

void Require(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const fake::World world = MakeWorld(in);
  const bool nullBuildLocation = in.ConsumeProbability<float>() < 0.02f;
  const bool nullDestination = in.ConsumeProbability<float>() < 0.02f;
  const std::string before = in.ConsumeBool() ? Spelling(in) : in.ConsumeRemainingBytesAsString();
  fake::Reset(world);

  // The caller's buffer is exactly as long as its text, so that any overrun is caught.
  std::vector<char> buffer(before.begin(), before.end());
  buffer.push_back('\0');
  char *output = nullptr;
  size_t outputSize = 0;
  FILE *const console = stdout;
  stdout = open_memstream(&output, &outputSize);
  const int result = MorvaneToBuildLocation(nullBuildLocation ? nullptr : buffer.data(),
                                            nullDestination ? nullptr : "D:\\out\\copy.exe");
  std::fclose(stdout);
  stdout = console;
  const std::string text(output, outputSize);
  std::free(output);

  Require(fake::HandleMisuse().empty(), "a handle closed twice, unknown, or used after close");
  Require(fake::OpenHandles() == 0, "a handle outlived the call");
  for (const fake::CopyRecord &copy : fake::Copies()) {
    Require(copy.handlesOpen == 0, "a handle open during the copy");
  }
  Require(result == 0 || result == 1, "result is 0 or 1");
  bool copyFailed = false;
  for (const fake::Failure &f : world.failures) {
    copyFailed |= f.call == fake::Call::kCopyFileA && f.occurrence == 1;
  }
  Require(result == (fake::Copies().size() == 1 && !copyFailed ? 1 : 0),
          "1 exactly when the copy was made");

  Require(text.empty() || text.back() == '\n', "output ends with a whole line");
  int replaces = 0;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    Require(IsKnownLine(line), "every line is one of the known lines");
    replaces += line == export_lines::kReplace ? 1 : 0;
  }
  Require(text.compare(0, export_lines::kEntry.size() + 1, export_lines::kEntry + "\n") == 0,
          "the entry line comes first");

  // The export sees the text up to its first terminator, and nothing after it may change.
  std::string expected = before;
  if (replaces > 0) {
    for (char &c : expected) {
      if (c == '\0') {
        break;
      }
      c = c == '\\' ? '/' : c;
    }
  }
  Require(nullBuildLocation || std::string(buffer.data(), before.size()) == expected,
          "the build location changes only by its separators, once a path was read");
  return 0;
}
