// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The whole export over the real layer, with real processes and real files, each of the layer's
// system calls failed in turn through its system-call table with the errors that call really
// gives. Each run must end as documented: the failure line names the export's step with that
// code, or the fallback is taken and the launcher copied; the old destination stays byte for byte
// and nothing is left beside it; no descriptor is left open; the host's signal state is as it was.
// The calls are counted in a PID namespace of the program's own, where the processes that the
// snapshot reads are the test's and stay the same from run to run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "export_lines.h"
#include "launcher_os.h"
#include "own_pid_namespace.h"
#include "posix_test_support.h"
#include "real_processes.h"
#include "system_call_faults.h"

// Which of the export's calls into the layer is running, so that each system call is logged with
// it: each is wrapped by the linker (--wrap) and names itself as the log's context.
namespace {

class InLayerCall {
 public:
  explicit InLayerCall(const char *name) {
    layer_faults::SetContext(name);
  }
  ~InLayerCall() {
    layer_faults::SetContext("");
  }
};

}  // namespace

#define MORVANE_WRAP(mangled, name, result, params, args) \
  extern "C" result __real_##mangled params;              \
  extern "C" result __wrap_##mangled params {             \
    const InLayerCall call(name);                         \
    return __real_##mangled args;                         \
  }

MORVANE_WRAP(_Z24CreateToolhelp32Snapshotjj, "CreateToolhelp32Snapshot", HANDLE,
             (DWORD flags, DWORD id), (flags, id))
MORVANE_WRAP(_Z11OpenProcessjij, "OpenProcess", HANDLE, (DWORD access, BOOL inherit, DWORD id),
             (access, inherit, id))
MORVANE_WRAP(_Z15GetProcessTimesPvP8FILETIMES1_S1_S1_, "GetProcessTimes", BOOL,
             (HANDLE process, FILETIME *a, FILETIME *b, FILETIME *c, FILETIME *d),
             (process, a, b, c, d))
MORVANE_WRAP(_Z18EnumProcessModulesPvPP10ModuleBasejPj, "EnumProcessModules", BOOL,
             (HANDLE process, HMODULE *modules, DWORD size, DWORD *needed),
             (process, modules, size, needed))
MORVANE_WRAP(_Z20GetModuleFileNameExAPvP10ModuleBasePcj, "GetModuleFileNameExA", DWORD,
             (HANDLE process, HMODULE module, LPSTR path, DWORD size),
             (process, module, path, size))
MORVANE_WRAP(_Z26QueryFullProcessImageNameAPvjPcPj, "QueryFullProcessImageNameA", BOOL,
             (HANDLE process, DWORD flags, LPSTR path, DWORD *size), (process, flags, path, size))
MORVANE_WRAP(_Z22ReadExecutableIdentityPvP18ExecutableIdentity, "ReadExecutableIdentity", BOOL,
             (HANDLE process, ExecutableIdentity *identity), (process, identity))
MORVANE_WRAP(_Z17ConvertToLongForm10PathBufferS_, "ConvertToLongForm", BOOL,
             (PathBuffer path, PathBuffer scratch), (path, scratch))
MORVANE_WRAP(_Z15NamesExecutablePKcRK18ExecutableIdentityPb, "NamesExecutable", BOOL,
             (LPCSTR path, const ExecutableIdentity &identity, bool *same), (path, identity, same))
MORVANE_WRAP(_Z17ReplaceFileByCopyPKcS0_RK18ExecutableIdentity, "ReplaceFileByCopy", BOOL,
             (LPCSTR source, LPCSTR destination, const ExecutableIdentity &identity),
             (source, destination, identity))
MORVANE_WRAP(_Z11CloseHandlePv, "CloseHandle", BOOL, (HANDLE handle), (handle))

namespace {

using layer_faults::LoggedCall;
using layer_faults::NameOf;
using layer_faults::SystemCallFaults;
using morvane_os::SystemCall;
namespace fs = std::filesystem;

bool IsTmpfileOpen(const LoggedCall &call) {
  return (call.call == SystemCall::kOpen || call.call == SystemCall::kOpenat) &&
         (call.flags & O_TMPFILE) == O_TMPFILE;
}

// The named temporary's creation, beside the destination.
bool IsTemporaryCreation(const LoggedCall &call) {
  return call.call == SystemCall::kOpenat && (call.flags & O_CREAT) != 0;
}

// The folder opened to be flushed once the copy has its name.
bool IsFolderOpenForFlush(const LoggedCall &call) {
  return call.call == SystemCall::kOpenat && call.path == "." && !IsTmpfileOpen(call) &&
         (call.flags & O_DIRECTORY) != 0;
}

// A link of the unnamed file by its descriptor, which an old kernel refuses an unprivileged
// caller with ENOENT.
bool LinksByDescriptor(const LoggedCall &call) {
  return call.call == SystemCall::kLinkat && (call.flags & AT_EMPTY_PATH) != 0;
}

// Whether a call's last path is a temporary's name beside the destination (".<name>.XXXXXX").
bool NamesTemporary(const LoggedCall &call) {
  const size_t arrow = call.path.rfind(" -> ");
  const std::string last = arrow == std::string::npos ? call.path : call.path.substr(arrow + 4);
  return !last.empty() && last[0] == '.' && last != ".";
}

// The errors each call really gives, as its manual page and the kernel's sources list them.
std::vector<int> ErrorsOf(const LoggedCall &call) {
  switch (call.call) {
    case SystemCall::kOpen:
    case SystemCall::kOpenat:
      if (IsTmpfileOpen(call)) {
        return {EACCES, EOPNOTSUPP, EISDIR, ENOSPC, EDQUOT, EMFILE, EROFS};
      }
      if (IsTemporaryCreation(call)) {
        return {EACCES, EEXIST, ENOSPC, EDQUOT, EMFILE, EROFS};
      }
      if (call.call == SystemCall::kOpenat) {
        return {ENOENT, ESRCH, EACCES, EPERM, EMFILE};
      }
      return {ENOENT, EACCES, EMFILE, ENFILE, ENOMEM};
    case SystemCall::kClose:
      return {EIO, EINTR};
    case SystemCall::kRead:
      return {EIO, EINTR, ESRCH};
    case SystemCall::kWrite:
      return {ENOSPC, EDQUOT, EIO, EFBIG, EINTR};
    case SystemCall::kGetdents64:
      return {ENOENT, EIO, EINTR};
    case SystemCall::kReadlinkat:
      return {ENOENT, EACCES, ENAMETOOLONG};
    case SystemCall::kFstat:
      return {EIO, EOVERFLOW};
    case SystemCall::kFstatat:
      return {ENOENT, EACCES, ESRCH};
    case SystemCall::kLstat:
      return {ENOTDIR, EACCES, ELOOP, ENAMETOOLONG};
    case SystemCall::kStat:
      return {ENOENT, EACCES, ELOOP};
    case SystemCall::kLinkat:
      if (LinksByDescriptor(call)) {
        return {ENOENT, EEXIST, ENOSPC, EDQUOT, EACCES, EMLINK, EIO};
      }
      return {EEXIST, ENOSPC, EDQUOT, EACCES, EMLINK, EIO};
    case SystemCall::kRenameat:
      return {EACCES, EBUSY, EISDIR, ENOSPC, EIO, EXDEV};
    case SystemCall::kUnlinkat:
      return {EACCES, EBUSY, EIO};
    case SystemCall::kFsync:
      return {EIO, ENOSPC, EDQUOT};
    case SystemCall::kFchmod:
      return {EPERM, EIO};
    case SystemCall::kFtruncate:
      return {EIO, EPERM, EFBIG};
    case SystemCall::kCopyFileRange:
      return {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EPERM, ENOSPC, EDQUOT, EIO, EFBIG, EINTR};
    case SystemCall::kGetrandom:
      return {ENOSYS, EAGAIN};
    case SystemCall::kRealpath:
      return {ENOENT, EACCES, ELOOP, ENAMETOOLONG};
    // With the arguments the layer gives, these never fail.
    case SystemCall::kPthreadSigmask:
    case SystemCall::kSigpending:
      return {};
    case SystemCall::kSigtimedwait:
      return {EINTR, EAGAIN};
    // SEEK_DATA and SEEK_HOLE unknown to an old kernel or filesystem; a position past what the
    // offset type holds.
    case SystemCall::kLseek:
      return {EINVAL, EOVERFLOW};
    case SystemCall::kFallocate:
      return {ENOSPC, EDQUOT, EOPNOTSUPP, EIO, EFBIG};
    case SystemCall::kFaccessat:
      return {EACCES, EROFS, ENOENT, ELOOP};
    case SystemCall::kStatx:
      return {ENOENT, EACCES, ENOMEM};
    case SystemCall::kFstatfs:
      return {EIO, ENOSYS};
    case SystemCall::kCount:
      break;
  }
  return {};
}

// How a run ends.
enum class Outcome {
  kStepFails,       // result 0, "<step> failed : <code>" last, nothing written
  kCopies,          // result 1, the destination holds the launcher
  kFindsNoSetup,    // result 0, no failure line: the build location's Setup.exe was not seen
  kFindsNoModules,  // result 0, no failure line: its process was taken for one with no modules
  kCutShort         // result 0, "CopyFile failed : <code>": the destination written in place
                    // holds the start of the launcher, or all of it
};

const char *NameOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kStepFails:
      return "the step fails";
    case Outcome::kCopies:
      return "the launcher is copied";
    case Outcome::kFindsNoSetup:
      return "no Setup.exe is found";
    case Outcome::kFindsNoModules:
      return "a process with no modules";
    case Outcome::kCutShort:
      return "the destination written in place is cut short";
  }
  return "?";
}

struct Expectation {
  Outcome outcome;
  std::string step = "";  // the step the failure line names
  int code = 0;           // and the code it reports
};

// One run of the export: what it returned and printed, and the state it left.
struct ExportRun {
  int result = -1;
  export_lines::Lines lines;
  int lastError = 0;
  std::vector<LoggedCall> log;
  std::string logText;
};

// What the host's signal state is: the mask, what is pending, and the two dispositions the layer
// guards against.
struct SignalState {
  sigset_t mask;
  sigset_t pending;
  void (*pipe)(int);
  void (*fileSize)(int);

  static SignalState Now() {
    SignalState state;
    sigprocmask(SIG_BLOCK, nullptr, &state.mask);
    sigpending(&state.pending);
    struct sigaction action;
    sigaction(SIGPIPE, nullptr, &action);
    state.pipe = action.sa_handler;
    sigaction(SIGXFSZ, nullptr, &action);
    state.fileSize = action.sa_handler;
    return state;
  }
  bool operator==(const SignalState &other) const {
    for (int signal = 1; signal < NSIG; ++signal) {
      if (sigismember(&mask, signal) != sigismember(&other.mask, signal) ||
          sigismember(&pending, signal) != sigismember(&other.pending, signal)) {
        return false;
      }
    }
    return pipe == other.pipe && fileSize == other.fileSize;
  }
};

// The step of the export's that reports a failure of this layer call, as its line names it.
std::string StepOf(const std::string &context) {
  if (context == "GetModuleFileNameExA" || context == "ReadExecutableIdentity") {
    return "GetModuleFileNameEx";
  }
  if (context == "ConvertToLongForm") {
    return "GetLongPathName";
  }
  if (context == "ReplaceFileByCopy") {
    return "CopyFile";
  }
  return context;
}

// The line a failed step prints: GetLongPathName's carries a blank before its end.
std::string FailureLine(const std::string &step, int code) {
  return step + " failed : " + std::to_string(code) + (step == "GetLongPathName" ? " " : "");
}

// The path of the descriptor call index is made on: what the last open that gave it named.
std::string OpenedBefore(const std::vector<LoggedCall> &log, size_t index) {
  for (size_t i = index; i-- > 0;) {
    const SystemCall kind = log[i].call;
    if ((kind == SystemCall::kOpen || kind == SystemCall::kOpenat) &&
        log[i].result == log[index].fd) {
      return log[i].path;
    }
  }
  return "";
}

class ExportFaults : public testing::Test {
 protected:
  TempDir dir;
  const std::string build = dir / "build location";
  const std::string launcher = dir / "launcher";
  std::string folder = dir / "destination folder";
  std::string destination = folder + "/copy of the launcher";
  // A file is mounted on the destination: it is written, never removed.
  bool mountedDestination = false;
  const std::string old = "the old copy, which a failure leaves as it was\n";
  std::unique_ptr<reliability::RunningLauncher> running;
  std::string launcherBytes;

  void SetUp() override {
    const std::string why = WhyNotInOwnPidNamespace();
    if (!why.empty()) {
      GTEST_SKIP() << "the calls are counted in a PID namespace of the test's own, which this "
                      "machine does not give: "
                   << why;
    }
    fs::create_directory(build);
    fs::create_directory(folder);
    reliability::CopyExecutable(MORVANE_LAUNCHER, launcher);
    launcherBytes = ReadFile(launcher);
    running = std::make_unique<reliability::RunningLauncher>(launcher, build);
    ASSERT_GT(running->setup(), 0);
    // The launcher's command too, so that the processes stay the same from run to run.
    ASSERT_GT(reliability::WaitForChild(running->pid(), "idle-command"), 0);
  }

  // Runs the export once with the failures arrange asks for, the destination holding old (or
  // absent), and checks what every run must leave: no descriptor open and the host's signals as
  // they were.
  ExportRun Call(const std::function<void(SystemCallFaults &)> &arrange,
                 bool destinationExists = true) {
    if (!mountedDestination) {
      fs::remove(destination);
    }
    if (destinationExists) {
      WriteFile(destination, old);
    }
    const int descriptors = CountOpenDescriptors();
    const SignalState signals = SignalState::Now();
    ExportRun run;
    {
      SystemCallFaults faults;
      arrange(faults);
      const export_lines::Call call = export_lines::CallCapturingOutput(build, destination.c_str());
      run.result = call.result;
      run.lines = call.lines;
      run.lastError = call.lastError;
      run.log = faults.log();
      run.logText = faults.Describe();
    }
    EXPECT_EQ(CountOpenDescriptors(), descriptors) << "no descriptor left open";
    EXPECT_TRUE(SignalState::Now() == signals) << "the host's signal state is as it was";
    return run;
  }

  // Checks that a run ended as expected and left the destination's folder as that outcome says.
  void Check(const ExportRun &run, const Expectation &expected, bool destinationExists = true) {
    SCOPED_TRACE("expected: " + std::string(NameOf(expected.outcome)) + "\ncalls:\n" + run.logText);
    const std::vector<std::string> alone = {fs::path(destination).filename()};
    const std::vector<std::string> listing = dir.List(folder.substr(dir.path().size() + 1));
    switch (expected.outcome) {
      case Outcome::kCopies:
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.lines, export_lines::Successful());
        EXPECT_TRUE(ReadFile(destination) == launcherBytes) << "the destination is the launcher";
        EXPECT_EQ(listing, alone) << "nothing beside the destination";
        return;
      case Outcome::kCutShort: {
        EXPECT_EQ(run.result, 0);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.back(), FailureLine("CopyFile", expected.code));
        const std::string held = ReadFile(destination);
        EXPECT_TRUE(launcherBytes.compare(0, held.size(), held) == 0 &&
                    held.size() <= launcherBytes.size())
            << "the start of the launcher, " << held.size() << " bytes";
        EXPECT_EQ(listing, alone) << "nothing beside the destination";
        return;
      }
      case Outcome::kStepFails:
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.back(), FailureLine(expected.step, expected.code));
        EXPECT_EQ(run.lastError, expected.code);
        break;
      // No failure line: the entry's, then those of the candidates' paths compared.
      case Outcome::kFindsNoSetup:
      case Outcome::kFindsNoModules:
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.front(), export_lines::kEntry);
        EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), export_lines::kReplace),
                  static_cast<long>(run.lines.size() - 1));
        EXPECT_EQ(run.lastError, expected.outcome == Outcome::kFindsNoSetup
                                     ? MORVANE_ERROR_NO_SETUP
                                     : MORVANE_ERROR_NO_MODULES);
        break;
    }
    EXPECT_EQ(run.result, 0);
    if (destinationExists) {
      EXPECT_TRUE(ReadFile(destination) == old) << "the old destination byte for byte";
      EXPECT_EQ(listing, alone) << "nothing beside the destination";
    } else {
      EXPECT_TRUE(listing.empty()) << "nothing in the destination's folder";
    }
  }

  // Fails each call that a run with arrange makes after its first `from` calls, one at a time,
  // with each error it can give, and checks each run against expect.
  void FailEachCallInTurn(
      const std::function<void(SystemCallFaults &)> &arrange, bool destinationExists,
      const std::function<bool(const LoggedCall &)> &chosen,
      const std::function<Expectation(const std::vector<LoggedCall> &, size_t, int)> &expect) {
    const ExportRun dry = Call(arrange, destinationExists);
    ASSERT_EQ(dry.result, 1) << dry.logText;
    int counts[static_cast<int>(SystemCall::kCount)] = {};
    size_t runs = 0;
    for (size_t i = 0; i < dry.log.size(); ++i) {
      const LoggedCall &call = dry.log[i];
      const int occurrence = ++counts[static_cast<int>(call.call)];
      if (!chosen(call) || call.injected) {
        continue;
      }
      for (const int code : ErrorsOf(call)) {
        SCOPED_TRACE(std::string(NameOf(call.call)) + " " + call.path + " (call " +
                     std::to_string(occurrence) + " of its kind, in " + call.context +
                     ") failing with " + strerrorname_np(code));
        const ExportRun run = Call(
            [&](SystemCallFaults &faults) {
              arrange(faults);
              faults.Fail(call.call, occurrence, code);
            },
            destinationExists);
        // The same calls as the first run up to the failed one: the same processes were read.
        size_t failed = 0;
        while (
            failed < run.log.size() &&
            !(run.log[failed].injected && !(failed < dry.log.size() && dry.log[failed].injected))) {
          ++failed;
        }
        ASSERT_EQ(failed, i) << run.logText;
        for (size_t k = 0; k < i; ++k) {
          ASSERT_EQ(run.log[k].call, dry.log[k].call) << "call " << k << "\n" << run.logText;
        }
        Check(run, expect(dry.log, i, code), destinationExists);
        ++runs;
        if (HasFatalFailure()) {
          return;
        }
      }
    }
    EXPECT_GT(runs, 0u);
  }
};

// The outcome the export's documents give for call i of the log failing with code, on the path
// of an unnamed copy: the failure is the step's, but where the export or the layer goes on.
Expectation Documented(const std::vector<LoggedCall> &log, size_t i, int code, pid_t setup,
                       bool exists) {
  const LoggedCall &call = log[i];
  const std::string context = call.context;
  const SystemCall kind = call.call;
  // The signal guards only keep a write's signal from the host: without one, the copy goes on.
  if (kind == SystemCall::kPthreadSigmask || kind == SystemCall::kSigpending ||
      kind == SystemCall::kSigtimedwait) {
    return {Outcome::kCopies};
  }
  // Linux releases a descriptor whatever close says; no close of these paths reports a write.
  if (kind == SystemCall::kClose) {
    return {Outcome::kCopies};
  }
  // Interrupted reads, writes, listings and copies are made again.
  if (code == EINTR && (kind == SystemCall::kRead || kind == SystemCall::kWrite ||
                        kind == SystemCall::kGetdents64 || kind == SystemCall::kCopyFileRange)) {
    return {Outcome::kCopies};
  }
  // Creation times only ever make the export refuse a launcher younger than its Setup.exe.
  if (context == "GetProcessTimes" || context == "CloseHandle" || context.empty()) {
    return {Outcome::kCopies};
  }
  if (context == "CreateToolhelp32Snapshot") {
    // A process that ends while the list is read, or is hidden (EPERM: /proc with hidepid=1), is
    // left out of it.
    const std::string stat = kind == SystemCall::kRead ? OpenedBefore(log, i) : call.path;
    const bool perProcess = (kind == SystemCall::kOpenat || kind == SystemCall::kRead) &&
                            stat.size() > 5 && stat.compare(stat.size() - 5, 5, "/stat") == 0;
    if (perProcess && (code == ENOENT || code == ESRCH || code == EACCES || code == EPERM)) {
      return {stat == std::to_string(setup) + "/stat" ? Outcome::kFindsNoSetup : Outcome::kCopies};
    }
    return {Outcome::kStepFails, "CreateToolhelp32Snapshot", code};
  }
  // Refused the full access, the export asks for the limited one, which this layer grants alike.
  if (context == "OpenProcess" && code == EACCES) {
    return {Outcome::kCopies};
  }
  if (context == "EnumProcessModules") {
    // No "exe": a kernel thread's or an ended process's, which has no modules.
    if (kind == SystemCall::kReadlinkat && code == ENOENT) {
      return {Outcome::kFindsNoModules};
    }
    // The image path is asked for instead, and read.
    return {Outcome::kCopies};
  }
  // A candidate whose file cannot be told to be the build location's is not it.
  if (context == "NamesExecutable") {
    return {Outcome::kFindsNoSetup};
  }
  if (context == "ReplaceFileByCopy") {
    // Not between these files, or refused by a sandbox: read and written instead.
    if (kind == SystemCall::kCopyFileRange && (code == EXDEV || code == EINVAL || code == ENOSYS ||
                                               code == EOPNOTSUPP || code == EPERM)) {
      return {Outcome::kCopies};
    }
    // A loader that cannot be looked at cannot be told to be the launcher's file.
    if (kind == SystemCall::kStat && call.path == ProgramLoader()) {
      return {Outcome::kCopies};
    }
    // Where the source's holes lie cannot be told: all of it is copied as data.
    if (kind == SystemCall::kLseek && (call.flags == SEEK_DATA || call.flags == SEEK_HOLE)) {
      return {Outcome::kCopies};
    }
    // Room that cannot be taken ahead on this filesystem is not taken.
    if (kind == SystemCall::kFallocate && code == EOPNOTSUPP) {
      return {Outcome::kCopies};
    }
    // Only a refusal to write the destination refuses it (13, 30 on a read-only mount);
    // otherwise the copy decides.
    if (kind == SystemCall::kFaccessat && code != EACCES && code != EROFS) {
      return {Outcome::kCopies};
    }
    // A rename refused for the destination's name, or a folder that refuses the temporary name
    // beside it: the old file written in place.
    if (exists && ((kind == SystemCall::kRenameat && (code == EACCES || code == EBUSY)) ||
                   (kind == SystemCall::kLinkat && code == EACCES && NamesTemporary(call)))) {
      return {Outcome::kCopies};
    }
    // A link by the descriptor refused: the unnamed file is named through /proc/self/fd.
    if (LinksByDescriptor(call) && code == ENOENT) {
      return {Outcome::kCopies};
    }
    // No random bytes: the temporary name is drawn from the clock.
    if (kind == SystemCall::kGetrandom) {
      return {Outcome::kCopies};
    }
    // A temporary name taken meanwhile: another is drawn. A new destination's name taken
    // meanwhile: that file is replaced as an old destination is.
    if (kind == SystemCall::kLinkat && code == EEXIST) {
      return {Outcome::kCopies};
    }
    // No unnamed files here: a named temporary. A folder that refuses a new file: the existing
    // destination written in place.
    if (IsTmpfileOpen(call) &&
        (code == EOPNOTSUPP || code == EISDIR || (code == EACCES && exists))) {
      return {Outcome::kCopies};
    }
    // The folder's flush after the copy took its name: the copy is in place, and it is reported
    // as made.
    const bool folderOpen = IsFolderOpenForFlush(call);
    const bool folderSync = kind == SystemCall::kFsync && i > 0 && IsFolderOpenForFlush(log[i - 1]);
    if (folderOpen || folderSync) {
      return {Outcome::kCopies};
    }
  }
  return {Outcome::kStepFails, StepOf(context), code};
}

bool InCopy(const LoggedCall &call) {
  return std::string(call.context) == "ReplaceFileByCopy";
}

void Unchanged(SystemCallFaults &) {}

void NoUnnamedFiles(SystemCallFaults &faults) {
  faults.FailWhere(SystemCall::kOpenat, IsTmpfileOpen, EOPNOTSUPP);
}

void FolderRefusesNewFiles(SystemCallFaults &faults) {
  faults.FailWhere(SystemCall::kOpenat, IsTmpfileOpen, EACCES);
}

// The search, the module reader and the copy over an existing destination, through an unnamed
// file named beside it and renamed over it.
TEST_F(ExportFaults, EachCallOfACopyOverAnOldDestinationFailedInTurn) {
  const pid_t setup = running->setup();
  const bool exists = true;
  FailEachCallInTurn(
      Unchanged, true, [](const LoggedCall &) { return true; },
      [&](const std::vector<LoggedCall> &log, size_t i, int code) {
        return Documented(log, i, code, setup, exists);
      });
}

// A new destination: the unnamed file takes the name in one step, never another file's place.
TEST_F(ExportFaults, EachCallOfACopyToANewDestinationFailedInTurn) {
  const pid_t setup = running->setup();
  const bool exists = false;
  FailEachCallInTurn(Unchanged, false, InCopy,
                     [&](const std::vector<LoggedCall> &log, size_t i, int code) {
                       return Documented(log, i, code, setup, exists);
                     });
}

// A filesystem without unnamed files: a named temporary, made with O_EXCL and mode 0600, given the
// source's mode less the umask when whole, renamed over the destination; removed on failure.
TEST_F(ExportFaults, EachCallOfTheNamedTemporaryFallbackFailedInTurn) {
  const pid_t setup = running->setup();
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "over an old destination" : "to a new destination");
    FailEachCallInTurn(
        NoUnnamedFiles, exists, InCopy,
        [&](const std::vector<LoggedCall> &log, size_t i, int code) -> Expectation {
          const LoggedCall &call = log[i];
          // A filesystem that reports a failed write only when the file is closed.
          if (call.call == SystemCall::kClose && i > 0 && log[i - 1].call == SystemCall::kFchmod) {
            return {Outcome::kStepFails, "CopyFile", code};
          }
          // The umask, read from /proc/self/status; owner-only where it cannot be read.
          const bool umask = (call.call == SystemCall::kOpen && call.path == "/proc/self/status") ||
                             ((call.call == SystemCall::kRead || call.call == SystemCall::kClose) &&
                              OpenedBefore(log, i) == "/proc/self/status");
          if (umask) {
            return {Outcome::kCopies};
          }
          // A folder that refuses new files: an existing destination written in place.
          if (IsTemporaryCreation(call) && code == EACCES && exists) {
            return {Outcome::kCopies};
          }
          // A name taken meanwhile: another is drawn.
          if (IsTemporaryCreation(call) && code == EEXIST) {
            return {Outcome::kCopies};
          }
          return Documented(log, i, code, setup, exists);
        });
  }
}

// A folder that takes no new file: the existing destination rewritten in place, as cp does, once
// the room for it is reserved. A failure before its first byte is written leaves it as it was; one
// after leaves it cut short, and the result says it was not copied.
// The outcome for call i of the log failing with code where the copy is written in place, the
// name or the folder having refused it with refusal.
Expectation InPlace(const std::vector<LoggedCall> &log, size_t i, int code, pid_t setup,
                    const std::string &destination, int refusal) {
  const bool exists = true;
  const LoggedCall &call = log[i];
  // Whether the destination is a mount of its own: where that cannot be told, the folder's
  // refusal stands.
  if (call.call == SystemCall::kStatx) {
    return {Outcome::kStepFails, "CopyFile", refusal};
  }
  const auto written = std::find_if(log.begin(), log.end(), [](const LoggedCall &c) {
    return c.call == SystemCall::kCopyFileRange;
  });
  const size_t cut = static_cast<size_t>(written - log.begin());
  // The destination opened and checked: any failure there is the folder's refusal.
  if ((call.call == SystemCall::kOpen && call.path == destination) ||
      (call.call == SystemCall::kFstat && OpenedBefore(log, i) == destination)) {
    return {Outcome::kStepFails, "CopyFile", refusal};
  }
  if (i > cut && cut < log.size()) {
    if (call.call == SystemCall::kClose && OpenedBefore(log, i) == destination) {
      return {Outcome::kCutShort, "CopyFile", code};
    }
    const Expectation documented = Documented(log, i, code, setup, true);
    if (documented.outcome == Outcome::kStepFails) {
      return {Outcome::kCutShort, "CopyFile", code};
    }
    return documented;
  }
  return Documented(log, i, code, setup, exists);
}

TEST_F(ExportFaults, EachCallOfTheCopyInPlaceFailedInTurn) {
  const pid_t setup = running->setup();
  FailEachCallInTurn(FolderRefusesNewFiles, true, InCopy,
                     [&](const std::vector<LoggedCall> &log, size_t i, int code) {
                       return InPlace(log, i, code, setup, destination, EACCES);
                     });
}

// A file bind-mounted on the destination in a read-only folder (a container's read-only root):
// the folder refuses the unnamed file with EROFS, and the mounted file is written in place.
TEST_F(ExportFaults, EachCallOfTheCopyIntoAFileMountedInAReadOnlyFolderFailedInTurn) {
  const std::string mounted = dir / "mounted";
  WriteFile(mounted, old);
  WriteFile(destination, "under the mount");
  if (mount(mounted.c_str(), destination.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here: " << strerror(errno);
  }
  mountedDestination = true;
  const pid_t setup = running->setup();
  FailEachCallInTurn(
      [](SystemCallFaults &faults) { faults.FailWhere(SystemCall::kOpenat, IsTmpfileOpen, EROFS); },
      true, InCopy,
      [&](const std::vector<LoggedCall> &log, size_t i, int code) {
        return InPlace(log, i, code, setup, destination, EROFS);
      });
  umount2(destination.c_str(), MNT_DETACH);
}

// A destination whose path is a few bytes short of the limit: every name the copy gives is
// relative to the folder's descriptor, where the temporary's full path would not fit.
TEST_F(ExportFaults, EachCallOfACopyNearThePathLimitFailedInTurn) {
  constexpr size_t kLength = 4090;
  for (folder = dir.path(); kLength - folder.size() - 1 > 200;) {
    folder += "/" + std::string(std::min<size_t>(250, kLength - folder.size() - 102), 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << strerror(errno);
  }
  destination = folder + "/" + std::string(kLength - folder.size() - 1, 'n');
  ASSERT_EQ(destination.size(), kLength);
  const pid_t setup = running->setup();
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "over an old destination" : "to a new destination");
    FailEachCallInTurn(Unchanged, exists, InCopy,
                       [&](const std::vector<LoggedCall> &log, size_t i, int code) {
                         return Documented(log, i, code, setup, exists);
                       });
  }
}

// A kernel that refuses the link of the unnamed file by its descriptor: it is linked through
// /proc/self/fd, and where that has no entry either, written again under a temporary name.
TEST_F(ExportFaults, EachCallOfACopyLinkedThroughProcSelfFailedInTurn) {
  const pid_t setup = running->setup();
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "over an old destination" : "to a new destination");
    FailEachCallInTurn(
        [](SystemCallFaults &faults) {
          faults.FailWhere(SystemCall::kLinkat, LinksByDescriptor, ENOENT);
        },
        exists, InCopy,
        [&](const std::vector<LoggedCall> &log, size_t i, int code) -> Expectation {
          if (log[i].call == SystemCall::kLinkat && code == ENOENT) {
            return {Outcome::kCopies};
          }
          return Documented(log, i, code, setup, exists);
        });
  }
}

// The copy is flushed to the disk before it takes the destination's name, and its folder after,
// on both paths: were the order otherwise, a crash could leave the name on an empty file.
TEST_F(ExportFaults, TheCopyIsOnTheDiskBeforeItIsNamedAndTheFolderAfter) {
  for (const bool unnamed : {true, false}) {
    for (const bool exists : {true, false}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named temporary") +
                   (exists ? ", over an old destination" : ", to a new destination"));
      const ExportRun run = Call(unnamed ? Unchanged : NoUnnamedFiles, exists);
      ASSERT_EQ(run.result, 1) << run.logText;
      std::vector<LoggedCall> copy;
      std::copy_if(run.log.begin(), run.log.end(), std::back_inserter(copy), InCopy);
      // The copy's descriptor, flushed before any call gives it the destination's name.
      const auto made = std::find_if(copy.begin(), copy.end(), [&](const LoggedCall &c) {
        return unnamed ? IsTmpfileOpen(c) && !c.injected : IsTemporaryCreation(c) && c.result >= 0;
      });
      ASSERT_NE(made, copy.end()) << run.logText;
      const long fd = made->result;
      const auto flushed = std::find_if(made, copy.end(), [&](const LoggedCall &c) {
        return c.call == SystemCall::kFsync && c.fd == fd;
      });
      const std::string name = fs::path(destination).filename();
      const auto named = std::find_if(made, copy.end(), [&](const LoggedCall &c) {
        return (c.call == SystemCall::kLinkat || c.call == SystemCall::kRenameat) &&
               (c.path == name || (c.path.size() > name.size() + 4 &&
                                   c.path.compare(c.path.size() - name.size() - 4, name.size() + 4,
                                                  " -> " + name) == 0));
      });
      ASSERT_NE(flushed, copy.end()) << "the copy is flushed\n" << run.logText;
      ASSERT_NE(named, copy.end()) << "the copy is named\n" << run.logText;
      EXPECT_LT(flushed - copy.begin(), named - copy.begin()) << run.logText;
      const auto folderOpened = std::find_if(named, copy.end(), IsFolderOpenForFlush);
      ASSERT_NE(folderOpened, copy.end()) << "the folder is opened after\n" << run.logText;
      EXPECT_TRUE(std::any_of(folderOpened, copy.end(),
                              [&](const LoggedCall &c) {
                                return c.call == SystemCall::kFsync && c.fd == folderOpened->result;
                              }))
          << "and flushed\n"
          << run.logText;
    }
  }
}

// The one case where the folder keeps a file: a temporary name the copy had, which can be removed
// neither by the rename nor after it failed. The failure is the rename's.
TEST_F(ExportFaults, ATemporaryThatCannotBeRemovedIsLeftAndTheRenameReported) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named temporary");
    const ExportRun run = Call([&](SystemCallFaults &faults) {
      if (!unnamed) {
        NoUnnamedFiles(faults);
      }
      faults.Fail(SystemCall::kRenameat, 1, ENOSPC);
      faults.Fail(SystemCall::kUnlinkat, 1, EBUSY);
    });
    EXPECT_EQ(run.result, 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), FailureLine("CopyFile", ENOSPC));
    EXPECT_TRUE(ReadFile(destination) == old);
    const std::vector<std::string> listing = dir.List(folder.substr(dir.path().size() + 1));
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].rfind(".copy of the launcher.", 0), 0u) << listing[0];
    EXPECT_TRUE(ReadFile(folder + "/" + listing[0]) == launcherBytes) << "the whole copy";
    fs::remove(folder + "/" + listing[0]);
  }
}

}  // namespace
