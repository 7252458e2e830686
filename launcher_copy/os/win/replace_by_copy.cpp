// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// Copies a file over a destination in one step: the bytes go to a new file beside the
// destination, which then takes the destination's place. A copy that fails half-way leaves the
// old destination as it was, where a plain CopyFileA would have truncated it. The new file is
// filled and renamed through the handle it was created with (replace_by_handle.cpp); where the
// system refuses to mark it for deletion, it is filled and renamed by name, as CopyFileW and
// MoveFileExW take it. Where the one step cannot be had, the bytes are written in place as the
// plain copy writes them, so that a destination the plain copy accepts is never refused.
// Whatever the path taken, the result says what the destination holds: TRUE once the new bytes
// are in place, even where a later step (flushing them, restoring an attribute) failed.
#define _CRT_RAND_S  // rand_s: the system's random numbers, through msvcrt.dll
#include <stdlib.h>
#include <wchar.h>

#include "replace_steps.h"

namespace {

// Unforeseeable names are taken only by chance: after this many in a row, the plain copy.
constexpr int kAttempts = 16;
constexpr DWORD kSharingPauses[] = {10, 20, 40, 80, 160};
constexpr size_t kPauseCount = sizeof(kSharingPauses) / sizeof(kSharingPauses[0]);

// Writes the file's data through to the disk, where it has one. A read-only file (copied from a
// read-only source) has its attribute cleared while it is opened for writing. A device or a pipe
// reached by the name is not flushed: the null device refuses it, and a pipe's flush waits for
// its reader.
BOOL FlushToDisk(LPCWSTR path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return FALSE;
  }
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !SetFileAttributesW(path, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    return FALSE;
  }
  // Shared with whoever holds the file, as the plain copy's in-place write is.
  const HANDLE file =
      CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const BOOL flushed = file != INVALID_HANDLE_VALUE &&
                       (GetFileType(file) != FILE_TYPE_DISK || FlushFileBuffers(file));
  const DWORD code = GetLastError();
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  if (readOnly) {
    SetFileAttributesW(path, attributes);
  }
  SetLastError(code);
  return flushed;
}

// The plain copy, tried once: the destination written in place, then flushed where it can be.
// Once the copy has written it, the destination holds the new bytes whatever the flush gives: a
// path the other calls refuse (past MAX_PATH, which CopyFileA alone accepts) is still a copy made.
BOOL CopyInPlace(LPCWSTR source, LPCWSTR destination) {
  if (!CopyFileW(source, destination, FALSE)) {
    return FALSE;
  }
  FlushToDisk(destination);
  return TRUE;
}

// A name in the device namespace (NUL, CON, dir\nul, \\.\NUL, as the full path gives them) is
// no file in a folder: nothing can be put beside it, and it is written as the plain copy writes
// it, with no flush demanded of it. A file named through that namespace (\\.\C:\...) is written
// so too, as the plain copy would.
bool IsDeviceName(LPCWSTR fullPath) {
  return wcsncmp(fullPath, L"\\\\.\\", 4) == 0;
}

// Removes the temporary, keeping the last error. It carries the source's attributes and may be
// read-only. A reader holding it for an instant is waited for, with pauses of its own: the call's
// may have been spent on the very reader.
void RemoveTemporary(LPCWSTR path) {
  const DWORD code = GetLastError();
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  SharingPauses pauses;
  while (!DeleteFileW(path) && pauses.AfterSharingViolation(GetLastError())) {
  }
  SetLastError(code);
}

// A name in the destination's folder that no other process can foresee: 128 random bits.
bool TemporaryName(LPCWSTR target, size_t folderLength, PathBuffer temporary) {
  unsigned int bits[4];
  for (unsigned int &word : bits) {
    if (rand_s(&word) != 0) {
      return false;
    }
  }
  const int length =
      swprintf(temporary.text, temporary.size, L"%.*ls~morvane-%08x%08x%08x%08x.tmp",
               static_cast<int>(folderLength), target, bits[0], bits[1], bits[2], bits[3]);
  return length > 0 && static_cast<DWORD>(length) < temporary.size;
}

// Puts the finished temporary's bytes at the target: by renaming it over the target, or, where
// the target cannot be replaced (held open by a reader that shares writing but not deletion), by
// writing them into it in place as the plain copy does, from the temporary so that the source is
// read once. A sharing violation from either is tried again, and once the pauses are spent the
// in-place write is tried whatever the rename gave; any other refusal is final, with the plain
// copy's code (5 for a read-only destination). *renamed tells whether the temporary is gone.
BOOL PutInPlace(LPCWSTR temporary, LPCWSTR target, bool *renamed, SharingPauses *pauses) {
  for (;;) {
    if (MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      *renamed = true;
      return TRUE;
    }
    DWORD code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION || pauses->Spent()) {
      if (CopyInPlace(temporary, target)) {
        return TRUE;
      }
      code = GetLastError();
    }
    if (!pauses->AfterSharingViolation(code)) {
      SetLastError(code);
      return FALSE;
    }
  }
}

// Fills the temporary, which this call created, by name, and puts it in the target's place.
BOOL ReplaceThroughTemporary(LPCWSTR source, LPCWSTR temporary, LPCWSTR target,
                             SharingPauses *pauses) {
  BOOL filled;
  while (!(filled = CopyFileW(source, temporary, FALSE)) &&
         pauses->AfterSharingViolation(GetLastError())) {
  }
  if (!filled || !FlushToDisk(temporary)) {
    const bool full = IsVolumeFull(GetLastError());
    RemoveTemporary(temporary);
    // No room for a second whole copy: the plain copy may still fit in the old one's place.
    return full ? WriteInPlace(source, target, pauses) : FALSE;
  }
  bool renamed = false;
  const BOOL put = PutInPlace(temporary, target, &renamed, pauses);
  if (!renamed) {
    RemoveTemporary(temporary);
  }
  return put;
}

}  // namespace

bool SharingPauses::AfterSharingViolation(DWORD code) {
  if (code != ERROR_SHARING_VIOLATION || Spent()) {
    return false;
  }
  Sleep(kSharingPauses[next_++]);
  return true;
}

bool SharingPauses::Spent() const {
  return next_ == kPauseCount;
}

BOOL WriteInPlace(LPCWSTR source, LPCWSTR destination, SharingPauses *pauses) {
  for (;;) {
    if (CopyInPlace(source, destination)) {
      return TRUE;
    }
    if (!pauses->AfterSharingViolation(GetLastError())) {
      return FALSE;
    }
  }
}

bool IsVolumeFull(DWORD code) {
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

// A destination whose full path, or the temporary's name beside it, does not fit the room lent
// is written in place.
BOOL ReplaceFileByCopy(LPCWSTR source, LPCWSTR destination, PathBuffer target,
                       PathBuffer temporary) {
  // The destination's folder as the system resolves the name: a drive-relative C:name.exe lies
  // in drive C:'s current folder, which need not be the process's.
  WCHAR *name = nullptr;
  const DWORD length = GetFullPathNameW(destination, target.size, target.text, &name);
  const bool resolved = length != 0 && length < target.size;
  if (resolved && IsDeviceName(target.text)) {
    return CopyFileW(source, destination, FALSE);
  }
  if (!resolved || name == nullptr) {
    SharingPauses pauses;
    return WriteInPlace(source, destination, &pauses);
  }
  SharingPauses pauses;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!TemporaryName(target.text, static_cast<size_t>(name - target.text), temporary)) {
      break;
    }
    // Made here, new: whatever this call removes later is its own.
    const HANDLE file =
        CreateFileW(temporary.text, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      if (MarkForDeletion(file, true)) {
        return ReplaceThroughHandle(file, source, target.text, temporary, &pauses);
      }
      // A system that cannot mark it: the steps by name.
      CloseHandle(file);
      return ReplaceThroughTemporary(source, temporary.text, target.text, &pauses);
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      // No new file can be made there (a name too long for the folder, no right to create).
      break;
    }
  }
  return WriteInPlace(source, destination, &pauses);
}
