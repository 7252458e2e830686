// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
#include "system_call_faults.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <tuple>
#include <utility>
#include <type_traits>

namespace layer_faults {

namespace {

using morvane_os::kLibcCalls;
using morvane_os::sys;
using morvane_os::SystemCalls;

constexpr int kKinds = static_cast<int>(SystemCall::kCount);

struct Failure {
  SystemCall call;
  int first;  // the count of its kind at which it starts
  int last;
  int code;
};

struct FailureWhere {
  SystemCall call;
  std::function<bool(const LoggedCall &)> chosen;
  int code;
};

struct State {
  std::vector<LoggedCall> log;
  std::vector<Failure> failures;
  std::vector<FailureWhere> failuresWhere;
  int counts[kKinds] = {};
};

State *state = nullptr;
const char *context = "";

void CollectPaths(std::string *) {}

template <typename First, typename... Rest>
void CollectPaths(std::string *paths, First first, Rest... rest) {
  // A char * is a buffer the call fills.
  if constexpr (std::is_same_v<First, const char *>) {
    if (!paths->empty()) {
      *paths += " -> ";
    }
    *paths += first == nullptr ? "(null)" : first;
  }
  CollectPaths(paths, rest...);
}

// The errno the call is to fail with, or 0 when it is to be made; counts it either way.
int InjectedError(SystemCall call, const LoggedCall &logged) {
  const int count = ++state->counts[static_cast<int>(call)];
  for (const FailureWhere &failure : state->failuresWhere) {
    if (failure.call == call && failure.chosen(logged)) {
      return failure.code;
    }
  }
  for (const Failure &failure : state->failures) {
    if (failure.call == call && count >= failure.first && count <= failure.last) {
      return failure.code;
    }
  }
  return 0;
}

template <typename T>
struct Entry;

template <typename R, typename... A>
struct Entry<R (*)(A...)> {
  template <SystemCall kCall, auto kMember>
  static R Call(A... args) {
    LoggedCall logged{kCall, context, "", 0, -1, 0, 0, false};
    CollectPaths(&logged.path, args...);
    const std::tuple<A...> all(args...);
    if constexpr (sizeof...(A) > 0) {
      if constexpr (std::is_same_v<std::tuple_element_t<0, std::tuple<A...>>, int>) {
        logged.fd = std::get<0>(all);
      }
    }
    if constexpr (kCall == SystemCall::kOpen) {
      logged.flags = std::get<1>(all);
    } else if constexpr (kCall == SystemCall::kOpenat) {
      logged.flags = std::get<2>(all);
    } else if constexpr (kCall == SystemCall::kLinkat) {
      logged.flags = std::get<4>(all);
    } else if constexpr (kCall == SystemCall::kLseek) {
      logged.flags = std::get<2>(all);  // whence
    } else if constexpr (kCall == SystemCall::kFallocate) {
      logged.flags = std::get<1>(all);  // mode
    }
    R result;
    if (const int code = InjectedError(kCall, logged)) {
      logged.injected = true;
      // Linux releases a descriptor even when close reports an error.
      if constexpr (kCall == SystemCall::kClose) {
        (kLibcCalls.*kMember)(args...);
      }
      // pthread_sigmask returns its error; the others say -1 (or nullptr) and set errno.
      if constexpr (std::is_pointer_v<R>) {
        result = nullptr;
      } else if (kCall == SystemCall::kPthreadSigmask) {
        result = code;
      } else {
        result = -1;
      }
      errno = code;
    } else {
      result = (kLibcCalls.*kMember)(args...);
    }
    const int error = errno;
    if constexpr (std::is_pointer_v<R>) {
      logged.result = result == nullptr ? 0 : 1;
      logged.error = result == nullptr ? error : 0;
    } else {
      logged.result = static_cast<long>(result);
      if (kCall == SystemCall::kPthreadSigmask) {
        logged.error = static_cast<int>(result);
      } else {
        logged.error = result < 0 ? error : 0;
      }
    }
    state->log.push_back(logged);
    errno = error;
    return result;
  }
};

#define MORVANE_ENTRY(member, kind) \
  sys.member = Entry<decltype(sys.member)>::Call<SystemCall::kind, &SystemCalls::member>

void Install() {
  MORVANE_ENTRY(open, kOpen);
  MORVANE_ENTRY(openat, kOpenat);
  MORVANE_ENTRY(close, kClose);
  MORVANE_ENTRY(read, kRead);
  MORVANE_ENTRY(write, kWrite);
  MORVANE_ENTRY(getdents64, kGetdents64);
  MORVANE_ENTRY(readlinkat, kReadlinkat);
  MORVANE_ENTRY(fstat, kFstat);
  MORVANE_ENTRY(fstatat, kFstatat);
  MORVANE_ENTRY(lstat, kLstat);
  MORVANE_ENTRY(stat, kStat);
  MORVANE_ENTRY(linkat, kLinkat);
  MORVANE_ENTRY(renameat, kRenameat);
  MORVANE_ENTRY(unlinkat, kUnlinkat);
  MORVANE_ENTRY(fsync, kFsync);
  MORVANE_ENTRY(fchmod, kFchmod);
  MORVANE_ENTRY(ftruncate, kFtruncate);
  MORVANE_ENTRY(copy_file_range, kCopyFileRange);
  MORVANE_ENTRY(getrandom, kGetrandom);
  MORVANE_ENTRY(realpath, kRealpath);
  MORVANE_ENTRY(pthread_sigmask, kPthreadSigmask);
  MORVANE_ENTRY(sigpending, kSigpending);
  MORVANE_ENTRY(sigtimedwait, kSigtimedwait);
  MORVANE_ENTRY(lseek, kLseek);
  MORVANE_ENTRY(fallocate, kFallocate);
  MORVANE_ENTRY(faccessat, kFaccessat);
  MORVANE_ENTRY(statx, kStatx);
  MORVANE_ENTRY(fstatfs, kFstatfs);
}

#undef MORVANE_ENTRY

}  // namespace

void SetContext(const char *now) {
  context = now;
}

const char *NameOf(SystemCall call) {
  static const char *const kNames[] = {
      "open",       "openat",    "close",           "read",       "write",        "getdents64",
      "readlinkat", "fstat",     "fstatat",         "lstat",      "stat",         "linkat",
      "renameat",   "unlinkat",  "fsync",           "fchmod",     "ftruncate",    "copy_file_range",
      "getrandom",  "realpath",  "pthread_sigmask", "sigpending", "sigtimedwait", "lseek",
      "fallocate",  "faccessat", "statx",           "fstatfs"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == kKinds, "a name for each call");
  const int index = static_cast<int>(call);
  return index >= 0 && index < kKinds ? kNames[index] : "?";
}

SystemCallFaults::SystemCallFaults() {
  state = new State;
  Install();
}

SystemCallFaults::~SystemCallFaults() {
  sys = kLibcCalls;
  delete state;
  state = nullptr;
}

void SystemCallFaults::Fail(SystemCall call, int occurrence, int code, int times) {
  const int now = state->counts[static_cast<int>(call)];
  state->failures.push_back({call, now + occurrence, now + occurrence + times - 1, code});
}

void SystemCallFaults::FailWhere(SystemCall call, std::function<bool(const LoggedCall &)> chosen,
                                 int code) {
  state->failuresWhere.push_back({call, std::move(chosen), code});
}

void SystemCallFaults::Reset() {
  const State empty;
  *state = empty;
}

const std::vector<LoggedCall> &SystemCallFaults::log() const {
  return state->log;
}

int SystemCallFaults::Count(SystemCall call) const {
  return state->counts[static_cast<int>(call)];
}

std::string SystemCallFaults::Describe() const {
  std::ostringstream out;
  for (const LoggedCall &call : state->log) {
    out << call.context << ": " << NameOf(call.call) << ' ' << call.path << " = " << call.result;
    if (call.error != 0) {
      out << " (" << strerrorname_np(call.error) << (call.injected ? ", injected" : "") << ')';
    }
    out << '\n';
  }
  return out.str();
}

}  // namespace layer_faults
