// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// RunsAsCallersUser: the process's token names the caller's own user, at an integrity level at
// least the caller's, so that an elevated caller never takes an unelevated process for its own.
// The token calls are ntdll's, found at run time: the library imports only KERNEL32.dll.
#include <launcher_os.h>

#include <string.h>

namespace {

typedef LONG(WINAPI *OpenToken)(HANDLE, ACCESS_MASK, PHANDLE);
typedef LONG(WINAPI *QueryToken)(HANDLE, TOKEN_INFORMATION_CLASS, PVOID, ULONG, PULONG);

// A token's user or label: a SID of at most SECURITY_MAX_SID_SIZE bytes after its header.
struct TokenSid {
  union {
    TOKEN_USER user;
    TOKEN_MANDATORY_LABEL label;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  };
};

struct Identity {
  TokenSid user;
  DWORD integrity;
};

template <typename Call>
Call Ntdll(const char *name) {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll == nullptr
             ? nullptr
             : reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, name)));
}

DWORD SidLength(const SID *sid) {
  return 8 + 4 * DWORD{sid->SubAuthorityCount};
}

// The process's user and integrity level (its label's last sub-authority).
bool ReadIdentity(HANDLE process, Identity *identity) {
  const OpenToken open = Ntdll<OpenToken>("NtOpenProcessToken");
  const QueryToken query = Ntdll<QueryToken>("NtQueryInformationToken");
  HANDLE token = nullptr;
  if (open == nullptr || query == nullptr || open(process, TOKEN_QUERY, &token) < 0) {
    return false;
  }
  TokenSid label;
  ULONG size = 0;
  const bool read = query(token, TokenUser, &identity->user, sizeof(identity->user), &size) >= 0 &&
                    query(token, TokenIntegrityLevel, &label, sizeof(label), &size) >= 0;
  CloseHandle(token);
  if (!read) {
    return false;
  }
  const SID *level = static_cast<const SID *>(label.label.Label.Sid);
  identity->integrity =
      level->SubAuthorityCount > 0 ? level->SubAuthority[level->SubAuthorityCount - 1] : 0;
  return true;
}

}  // namespace

// A token that cannot be read is another user's.
bool RunsAsCallersUser(HANDLE process) {
  Identity caller, other;
  if (!ReadIdentity(GetCurrentProcess(), &caller) || !ReadIdentity(process, &other)) {
    return false;
  }
  const SID *a = static_cast<const SID *>(caller.user.user.User.Sid);
  const SID *b = static_cast<const SID *>(other.user.user.User.Sid);
  return SidLength(a) == SidLength(b) && memcmp(a, b, SidLength(a)) == 0 &&
         other.integrity >= caller.integrity;
}
