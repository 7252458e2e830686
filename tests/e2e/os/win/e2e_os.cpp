// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The end-to-end tests' platform on Windows: CreateProcessA, a job per program run, files under
// the temporary folder.
#include <stdio.h>
#include <windows.h>
#include <tlhelp32.h>

#include "await_running.h"
#include "command_line.h"
#include "e2e_os.h"
#include "start_process.h"

namespace e2e {

const char kLineEnd[] = "\r\n";
const char kSeparator[] = "\\";
const char kLibraryWithoutExport[] = "kernel32.dll";

namespace {

constexpr DWORD kWaitMilliseconds = 60000;
constexpr size_t kLineSize = 32768;

bool CommandLine(const std::vector<std::string> &argv, std::vector<char> *line) {
  line->assign(kLineSize, '\0');
  size_t length = 0;
  for (const std::string &arg : argv) {
    if (!AppendArgument(line->data(), line->size(), &length, arg.c_str())) {
      return false;
    }
  }
  return true;
}

HANDLE OpenInheritable(const std::string &path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The inheritable write end of a pipe whose read end is already closed: every write to it fails.
HANDLE PipeWithoutReader() {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    return INVALID_HANDLE_VALUE;
  }
  CloseHandle(readEnd);
  return writeEnd;
}

std::string LastError(const char *call) {
  return std::string(call) + " failed : " + std::to_string(GetLastError());
}

// A job that ends every process in it when its handle closes.
HANDLE MakeJob() {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) {
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

DWORD ActiveProcesses(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                 sizeof(accounting), nullptr)) {
    return 0;
  }
  return accounting.ActiveProcesses;
}

}  // namespace

std::string BuiltPath(const char *path) {
  // The build names its files by their Linux paths; Wine's drive Z: is the Linux root.
  std::string windows = path[0] == '/' ? std::string("Z:") + path : std::string(path);
  for (char &c : windows) {
    if (c == '/') {
      c = '\\';
    }
  }
  return windows;
}

std::string MakeTemporaryFolder() {
  char base[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof(base), base);
  if (length == 0 || length >= sizeof(base)) {
    return std::string();
  }
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    char folder[MAX_PATH + 64];
    snprintf(folder, sizeof(folder), "%smorvane-e2e-%lx-%x", base, GetCurrentProcessId(), attempt);
    if (CreateDirectoryA(folder, nullptr)) {
      return folder;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  return std::string();
}

bool CopyWithPermissions(const std::string &from, const std::string &to) {
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

bool MakeFolder(const std::string &path) {
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool Exists(const std::string &path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Outcome RunProgram(const std::vector<std::string> &argv, const std::string &scratchFolder,
                   const RunOptions &options) {
  Outcome outcome;
  const bool captured = options.output == Output::kCaptured;
  std::vector<char> line;
  if (!CommandLine(argv, &line)) {
    outcome.failure = "command line too long";
    return outcome;
  }
  const std::string outPath = scratchFolder + "\\stdout";
  const std::string errPath = scratchFolder + "\\stderr";
  STARTUPINFOA start = {};
  start.cb = sizeof(start);
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = OpenInheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  start.hStdOutput =
      captured ? OpenInheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS) : PipeWithoutReader();
  start.hStdError = OpenInheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE job = MakeJob();
  PROCESS_INFORMATION process = {};
  bool started = false;
  if (start.hStdInput == INVALID_HANDLE_VALUE || start.hStdOutput == INVALID_HANDLE_VALUE ||
      start.hStdError == INVALID_HANDLE_VALUE) {
    outcome.failure = LastError("CreateFile");
  } else if (job == nullptr) {
    outcome.failure = LastError("CreateJobObject");
  } else if (!StartProcess(nullptr, line.data(), CREATE_SUSPENDED,
                           options.folder.empty() ? nullptr : options.folder.c_str(), &start,
                           &process)) {
    outcome.failure = LastError("CreateProcess") + " for " + argv[0];
  } else {
    started = true;
  }
  for (HANDLE handle : {start.hStdInput, start.hStdOutput, start.hStdError}) {
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
  if (!started) {
    if (job != nullptr) {
      CloseHandle(job);
    }
    return outcome;
  }
  // In the job before it runs: whatever it starts is in the job too, and can be ended with it.
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    outcome.failure = LastError("AssignProcessToJobObject");
    TerminateProcess(process.hProcess, 1);
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, kWaitMilliseconds) != WAIT_OBJECT_0) {
    TerminateJobObject(job, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    outcome.failure = argv[0] + " did not end";
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  outcome.exitCode = static_cast<int>(exitCode);
  CloseHandle(process.hProcess);
  // Anything still in the job was left behind: closing the job ends it, but the test fails.
  if (ActiveProcesses(job) != 0 && outcome.failure.empty()) {
    outcome.failure = "processes were left running";
  }
  CloseHandle(job);
  if ((captured && !ReadBytes(outPath, &outcome.out)) || !ReadBytes(errPath, &outcome.err)) {
    outcome.failure = "outputs not captured";
  }
  return outcome;
}

std::string RunningSetups() {
  std::string list;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return list;
  }
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (lstrcmpiA(entry.szExeFile, "Setup.exe") != 0) {
      continue;
    }
    char path[MAX_PATH * 16] = "?";
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process != nullptr) {
      DWORD size = sizeof(path);
      QueryFullProcessImageNameA(process, 0, path, &size);
      CloseHandle(process);
    }
    list += std::to_string(entry.th32ProcessID) + " " + path + "\n";
  }
  CloseHandle(snapshot);
  return list;
}

struct RunningSetup::State {
  HANDLE process;
  HANDLE input;
};

bool RunningSetup::Start(const std::string &path, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char> line;
  if (!CommandLine(argv, &line)) {
    failure_ = "command line too long";
    return false;
  }
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
    failure_ = LastError("CreatePipe");
    return false;
  }
  // Only the read end is inherited: closing the write end must end its input.
  if (!SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    failure_ = LastError("SetHandleInformation");
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return false;
  }
  const HANDLE nul = OpenInheritable("NUL", GENERIC_WRITE, OPEN_EXISTING);
  STARTUPINFOA start = {};
  start.cb = sizeof(start);
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = readEnd;
  start.hStdOutput = nul;
  start.hStdError = nul;
  PROCESS_INFORMATION process = {};
  const BOOL started = StartProcess(path.c_str(), line.data(), 0, nullptr, &start, &process);
  if (!started) {
    failure_ = LastError("CreateProcess") + " for " + path;
  }
  CloseHandle(readEnd);
  if (nul != INVALID_HANDLE_VALUE) {
    CloseHandle(nul);
  }
  if (!started) {
    CloseHandle(writeEnd);
    return false;
  }
  CloseHandle(process.hThread);
  state_ = new State{process.hProcess, writeEnd};
  if (!AwaitRunning(process.hProcess)) {
    failure_ = "Setup.exe did not start running: " + path;
    Stop();
    return false;
  }
  return true;
}

void RunningSetup::Stop() {
  if (state_ == nullptr) {
    return;
  }
  CloseHandle(state_->input);
  if (WaitForSingleObject(state_->process, kWaitMilliseconds) != WAIT_OBJECT_0) {
    TerminateProcess(state_->process, 1);
    WaitForSingleObject(state_->process, INFINITE);
  }
  CloseHandle(state_->process);
  delete state_;
  state_ = nullptr;
}

}  // namespace e2e
