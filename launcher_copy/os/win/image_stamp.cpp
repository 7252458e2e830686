// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// ReadProcessImageStamp and ReadFileImageStamp: a program file's PE header fields, from the image
// a process has mapped (its base from the process's PEB) or from the file.
#include <launcher_os.h>

#include <stdint.h>
#include <string.h>

#include "loader_data.h"

namespace {

// The headers' first page: the DOS header's e_lfanew, then the PE signature, the file header
// and the optional header's fixed fields (at the same offsets in PE32 and PE32+).
constexpr DWORD kHeaderBytes = 4096;
constexpr DWORD kNewHeader = 0x3C;
constexpr DWORD kSignature = 0x00004550;  // "PE\0\0"

uint32_t Read32(const unsigned char *at) {
  uint32_t value;
  memcpy(&value, at, sizeof(value));
  return value;
}

uint16_t Read16(const unsigned char *at) {
  uint16_t value;
  memcpy(&value, at, sizeof(value));
  return value;
}

BOOL Parse(const unsigned char *headers, DWORD length, ImageStamp *stamp) {
  if (length < kNewHeader + 4 || headers[0] != 'M' || headers[1] != 'Z') {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return FALSE;
  }
  const uint32_t nt = Read32(headers + kNewHeader);
  // Signature, file header (20 bytes), optional header up to CheckSum.
  if (nt > length || length - nt < 4 + 20 + 68 || Read32(headers + nt) != kSignature) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return FALSE;
  }
  const unsigned char *file = headers + nt + 4;
  const unsigned char *optional = file + 20;
  *stamp = ImageStamp{Read16(file),          Read16(file + 2),      Read32(file + 4),
                      Read32(optional + 16), Read32(optional + 56), Read32(optional + 64)};
  return TRUE;
}

}  // namespace

bool operator==(const ImageStamp &a, const ImageStamp &b) {
  return a.machine == b.machine && a.sections == b.sections && a.timeDateStamp == b.timeDateStamp &&
         a.entryPoint == b.entryPoint && a.sizeOfImage == b.sizeOfImage && a.checkSum == b.checkSum;
}

BOOL ReadProcessImageStamp(HANDLE process, ImageStamp *stamp) {
  uint64_t peb = 0;
  bool narrow = false;
  if (!FindLoaderData(process, &peb, &narrow)) {
    return FALSE;
  }
  // The PEB's ImageBaseAddress, after two pointer-wide fields.
  const uint64_t field = peb + (narrow ? 8 : 16);
  uint64_t base = 0;
  SIZE_T read = 0;
  const SIZE_T width = narrow ? 4 : 8;
  if (field > UINTPTR_MAX ||
      !ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(field)), &base,
                         width, &read) ||
      read != width || base > UINTPTR_MAX) {
    return FALSE;
  }
  unsigned char headers[kHeaderBytes];
  if (!ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(base)), headers,
                         sizeof(headers), &read)) {
    return FALSE;
  }
  return Parse(headers, static_cast<DWORD>(read), stamp);
}

BOOL ReadFileImageStamp(LPCWSTR path, ImageStamp *stamp) {
  const HANDLE file =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return FALSE;
  }
  unsigned char headers[kHeaderBytes];
  DWORD read = 0;
  const BOOL ok = ReadFile(file, headers, sizeof(headers), &read, nullptr);
  const DWORD code = GetLastError();
  CloseHandle(file);
  if (!ok) {
    SetLastError(code);
    return FALSE;
  }
  return Parse(headers, read, stamp);
}
