// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// ListProcessModules and ReadModuleFileName: the process's loader list (the in-memory-order list
// that winternl.h documents), read with ReadProcessMemory in a walk that always ends. The list is
// the process's own data: EnumProcessModules and GetModuleFileNameEx walk it until it comes back
// to its head, and Windows documents only that they "may fail or return incorrect information"
// on a corrupted list; a list made into a cycle never comes back (under Wine the call spins).
#include <launcher_os.h>

#include <stdint.h>
#include <string.h>
#include <winternl.h>

#include "loader_data.h"

// "The data is invalid": a loader list that does not come back to its head.
const DWORD kEndlessModuleListError = ERROR_INVALID_DATA;

namespace {

// Where the documented fields lie, for a process whose pointers are Pointer wide: the PEB's Ldr,
// PEB_LDR_DATA's InMemoryOrderModuleList, and from an entry's InMemoryOrderLinks its DllBase and
// FullDllName.
template <typename Pointer>
struct Layout;
template <>
struct Layout<uint32_t> {
  static constexpr uintptr_t kLdr = 0x0C, kList = 0x14, kBase = 0x10, kName = 0x1C;
};
template <>
struct Layout<uint64_t> {
  static constexpr uintptr_t kLdr = 0x18, kList = 0x20, kBase = 0x20, kName = 0x38;
};

template <typename T>
bool Read(HANDLE process, uint64_t address, T *value) {
  SIZE_T read = 0;
  if (address > UINTPTR_MAX) {
    SetLastError(ERROR_PARTIAL_COPY);
    return false;
  }
  return ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)),
                           value, sizeof(T), &read) &&
         read == sizeof(T);
}

typedef LONG(WINAPI *QueryProcess)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

// ntdll's documented query, found at run time: the library imports only KERNEL32.dll.
bool QueryInformation(HANDLE process, PROCESSINFOCLASS what, void *buffer, ULONG size) {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const QueryProcess query = ntdll == nullptr
                                 ? nullptr
                                 : reinterpret_cast<QueryProcess>(reinterpret_cast<void (*)()>(
                                       GetProcAddress(ntdll, "NtQueryInformationProcess")));
  if (query == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  ULONG returned = 0;
  const LONG status = query(process, what, buffer, size, &returned);
  if (status < 0) {
    SetLastError(ERROR_PARTIAL_COPY);
    return false;
  }
  return true;
}

bool IsWow64(HANDLE process, bool *wow64) {
  BOOL flag = FALSE;
  if (!IsWow64Process(process, &flag)) {
    return false;
  }
  *wow64 = flag != FALSE;
  return true;
}

// One walk of the list: visit(base, link) for each entry, at most limit of them. FALSE with
// kEndlessModuleListError where the list has not come back to its head by then; visit returns
// false to stop early.
template <typename Pointer, typename Visit>
BOOL Walk(HANDLE process, uint64_t peb, DWORD limit, Visit visit) {
  using L = Layout<Pointer>;
  Pointer ldr = 0;
  if (!Read(process, peb + L::kLdr, &ldr)) {
    return FALSE;
  }
  const uint64_t head = uint64_t{ldr} + L::kList;
  Pointer link = 0;
  if (!Read(process, head, &link)) {
    return FALSE;
  }
  for (DWORD count = 0; link != head; ++count) {
    if (count == limit) {
      SetLastError(kEndlessModuleListError);
      return FALSE;
    }
    Pointer base = 0;
    if (!Read(process, uint64_t{link} + L::kBase, &base)) {
      return FALSE;
    }
    if (!visit(process, uint64_t{base}, uint64_t{link})) {
      return TRUE;
    }
    if (!Read(process, uint64_t{link}, &link)) {
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

BOOL FindLoaderData(HANDLE process, uint64_t *peb, bool *narrow) {
  bool callerWow64 = false, targetWow64 = false;
  if (!IsWow64(GetCurrentProcess(), &callerWow64) || !IsWow64(process, &targetWow64)) {
    return FALSE;
  }
  const bool callerNarrow = sizeof(void *) == 4;
  if (callerNarrow && callerWow64 && !targetWow64) {
    SetLastError(ERROR_PARTIAL_COPY);
    return FALSE;
  }
  if (!callerNarrow && targetWow64) {
    // Documented as the 32-bit PEB's address; Wine 8 answers 1. An answer in the lowest 64 KiB,
    // which the system never maps, is no address: the list cannot be read, as for 299.
    ULONG_PTR peb32 = 0;
    if (!QueryInformation(process, ProcessWow64Information, &peb32, sizeof(peb32))) {
      return FALSE;
    }
    if (peb32 < 0x10000) {
      SetLastError(ERROR_PARTIAL_COPY);
      return FALSE;
    }
    *peb = peb32;
    *narrow = true;
    return TRUE;
  }
  PROCESS_BASIC_INFORMATION basic;
  if (!QueryInformation(process, ProcessBasicInformation, &basic, sizeof(basic))) {
    return FALSE;
  }
  *peb = reinterpret_cast<uintptr_t>(basic.PebBaseAddress);
  *narrow = callerNarrow;
  return TRUE;
}

namespace {

template <typename Visit>
BOOL WalkList(HANDLE process, DWORD limit, Visit visit) {
  uint64_t peb = 0;
  bool narrow = false;
  if (!FindLoaderData(process, &peb, &narrow)) {
    return FALSE;
  }
  return narrow ? Walk<uint32_t>(process, peb, limit, visit)
                : Walk<uint64_t>(process, peb, limit, visit);
}

// Reads an entry's FullDllName into name, with a terminator; 0 on failure.
template <typename Pointer>
DWORD ReadFullName(HANDLE process, uint64_t link, LPWSTR name, DWORD size) {
  uint16_t bytes = 0;
  Pointer buffer = 0;
  const uint64_t field = link + Layout<Pointer>::kName;
  if (!Read(process, field, &bytes) || !Read(process, field + sizeof(Pointer), &buffer)) {
    return 0;
  }
  const DWORD length = bytes / sizeof(WCHAR);
  if (length >= size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  SIZE_T read = 0;
  if (length > 0 &&
      (uint64_t{buffer} > UINTPTR_MAX ||
       !ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(buffer)), name,
                          length * sizeof(WCHAR), &read) ||
       read != length * sizeof(WCHAR))) {
    SetLastError(ERROR_PARTIAL_COPY);
    return 0;
  }
  name[length] = L'\0';
  return length;
}

}  // namespace

BOOL ListProcessModules(HANDLE hProcess, HMODULE *lphModule, DWORD cb, DWORD *lpcbNeeded) {
  const DWORD capacity = cb / sizeof(HMODULE);
  DWORD count = 0;
  const BOOL listed = WalkList(hProcess, capacity, [&](HANDLE, uint64_t base, uint64_t) {
    lphModule[count++] = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(base));
    return true;
  });
  if (!listed) {
    return FALSE;
  }
  *lpcbNeeded = count * sizeof(HMODULE);
  return TRUE;
}

DWORD ReadModuleFileName(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  uint64_t peb = 0;
  bool narrow = false;
  if (!FindLoaderData(hProcess, &peb, &narrow)) {
    return 0;
  }
  const uint64_t wanted = reinterpret_cast<uintptr_t>(hModule);
  DWORD length = 0;
  bool found = false;
  auto visit = [&](HANDLE process, uint64_t base, uint64_t link) {
    if (base != wanted) {
      return true;
    }
    found = true;
    length = narrow ? ReadFullName<uint32_t>(process, link, lpFilename, nSize)
                    : ReadFullName<uint64_t>(process, link, lpFilename, nSize);
    return false;
  };
  // As many entries as a whole module array holds, as the list was walked.
  constexpr DWORD kLimit = 1024;
  const BOOL walked = narrow ? Walk<uint32_t>(hProcess, peb, kLimit, visit)
                             : Walk<uint64_t>(hProcess, peb, kLimit, visit);
  if (!walked) {
    return 0;
  }
  if (!found) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return length;
}
