// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The temporary as one handle from its creation to its rename. It is shared for reading only, so
// a reader that will not share writing (a scanner, an indexer, a sync agent opening every new
// file) fails its own open rather than this call's; and it is marked for deletion throughout, so
// that the system removes it whenever the handle closes unrenamed, a killed host included. The
// one instant it is not marked is between clearing the mark and the rename itself.
#include <stdint.h>
#include <wchar.h>

#include "replace_steps.h"

namespace {

// The attributes CopyFileW gives the copy from its source, as a handle may set them.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

enum class Outcome { kReplaced, kFailed, kWriteInPlace };

// The source, shared for reading and deletion as a running program's file is.
HANDLE OpenSource(LPCWSTR source, SharingPauses *pauses) {
  for (;;) {
    const HANDLE file = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file != INVALID_HANDLE_VALUE || !pauses->AfterSharingViolation(GetLastError())) {
      return file;
    }
  }
}

// Every byte of from into to, through room.
bool Fill(HANDLE from, HANDLE to, PathBuffer room) {
  const DWORD size = room.size * static_cast<DWORD>(sizeof(*room.text));
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(from, room.text, size, &read, nullptr)) {
      return false;
    }
    if (read == 0) {
      return true;
    }
    DWORD written = 0;
    if (!WriteFile(to, room.text, read, &written, nullptr)) {
      return false;
    }
    if (written != read) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
  }
}

// The rename's record in room, aligned as the system reads it: target's full path in the NT
// form, as the handle's rename takes it (a name without a folder would be taken from the current
// folder under Wine, where Windows keeps the file's own). False where it does not fit.
FILE_RENAME_INFO *RenameRecord(LPCWSTR target, PathBuffer room, DWORD *bytes) {
  const WCHAR *prefix = L"\\??\\";
  const WCHAR *rest = target;
  if (wcsncmp(target, L"\\\\?\\", 4) == 0) {
    rest = target + 4;
  } else if (wcsncmp(target, L"\\\\", 2) == 0) {
    prefix = L"\\??\\UNC\\";
    rest = target + 2;
  }
  const size_t prefixLength = wcslen(prefix);
  const size_t length = prefixLength + wcslen(rest);
  const uintptr_t start = reinterpret_cast<uintptr_t>(room.text);
  const uintptr_t aligned =
      (start + alignof(FILE_RENAME_INFO) - 1) & ~uintptr_t{alignof(FILE_RENAME_INFO) - 1};
  const size_t room_bytes = room.size * sizeof(WCHAR) - (aligned - start);
  const size_t needed = offsetof(FILE_RENAME_INFO, FileName) + (length + 1) * sizeof(WCHAR);
  if (needed > room_bytes) {
    return nullptr;
  }
  FILE_RENAME_INFO *info = reinterpret_cast<FILE_RENAME_INFO *>(aligned);
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(length * sizeof(WCHAR));
  wmemcpy(info->FileName, prefix, prefixLength);
  wmemcpy(info->FileName + prefixLength, rest, wcslen(rest) + 1);
  *bytes = static_cast<DWORD>(needed);
  return info;
}

// Renames the temporary over the target, the mark cleared for each try only; a sharing
// violation is tried again within pauses. On failure the temporary is marked again.
bool RenameOver(HANDLE file, FILE_RENAME_INFO *record, DWORD bytes, SharingPauses *pauses) {
  for (;;) {
    if (!MarkForDeletion(file, false)) {
      return false;
    }
    // The instant that stays open: a host ended here leaves the unmarked temporary behind.
    if (SetFileInformationByHandle(file, FileRenameInfo, record, bytes)) {
      return true;
    }
    const DWORD code = GetLastError();
    MarkForDeletion(file, true);
    if (!pauses->AfterSharingViolation(code)) {
      SetLastError(code);
      return false;
    }
  }
}

Outcome FillAndRename(HANDLE file, LPCWSTR source, LPCWSTR target, PathBuffer room,
                      SharingPauses *pauses) {
  const HANDLE from = OpenSource(source, pauses);
  if (from == INVALID_HANDLE_VALUE) {
    return Outcome::kFailed;
  }
  FILE_BASIC_INFO basic{};
  const bool filled = Fill(from, file, room) &&
                      GetFileInformationByHandleEx(from, FileBasicInfo, &basic, sizeof(basic));
  const DWORD code = GetLastError();
  CloseHandle(from);
  SetLastError(code);
  if (!filled) {
    return IsVolumeFull(code) ? Outcome::kWriteInPlace : Outcome::kFailed;
  }
  // As CopyFileW sets them: the source's attributes and its last write time. Read-only comes
  // after the rename, so that the temporary can still be marked for deletion until then.
  const DWORD attributes = basic.FileAttributes & kCopiedAttributes;
  FILE_BASIC_INFO copied{};
  copied.LastWriteTime = basic.LastWriteTime;
  copied.FileAttributes = (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != 0
                              ? attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}
                              : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(file, FileBasicInfo, &copied, sizeof(copied)) ||
      !FlushFileBuffers(file)) {
    return IsVolumeFull(GetLastError()) ? Outcome::kWriteInPlace : Outcome::kFailed;
  }
  DWORD bytes = 0;
  FILE_RENAME_INFO *record = RenameRecord(target, room, &bytes);
  // Not replaceable (held open by a reader that shares writing but not deletion): the plain
  // copy's way.
  if (record == nullptr || !RenameOver(file, record, bytes, pauses)) {
    return Outcome::kWriteInPlace;
  }
  // The bytes are in place: what follows cannot undo that. The flush puts the rename on the disk.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    copied.FileAttributes = attributes;
    SetFileInformationByHandle(file, FileBasicInfo, &copied, sizeof(copied));
  }
  FlushFileBuffers(file);
  return Outcome::kReplaced;
}

}  // namespace

bool MarkForDeletion(HANDLE file, bool marked) {
  // By position: the headers' DeleteFile macro renames the member.
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(marked ? TRUE : FALSE)};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) !=
         FALSE;
}

BOOL ReplaceThroughHandle(HANDLE temporary, LPCWSTR source, LPCWSTR target, PathBuffer room,
                          SharingPauses *pauses) {
  const Outcome outcome = FillAndRename(temporary, source, target, room, pauses);
  const DWORD code = GetLastError();
  // Closed before any write in place: still marked, it is gone, and its room with it.
  CloseHandle(temporary);
  SetLastError(code);
  switch (outcome) {
    case Outcome::kReplaced:
      return TRUE;
    case Outcome::kWriteInPlace:
      return WriteInPlace(source, target, pauses);
    case Outcome::kFailed:
      break;
  }
  return FALSE;
}
