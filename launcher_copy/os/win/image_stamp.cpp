// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// ReadProcessImageStamp and ReadFileImageStamp: a program file's PE header fields, from the image
// a process has mapped (its base from the process's PEB) or from the file; for an IL-only .NET
// image, its CLR header and the start of its metadata root too.
#include <launcher_os.h>

#include <stdint.h>
#include <string.h>

#include "loader_data.h"

namespace {

// The headers' first page: the DOS header's e_lfanew, then the PE signature, the file header,
// the optional header and the section table.
constexpr DWORD kHeaderBytes = 4096;
constexpr DWORD kNewHeader = 0x3C;
constexpr DWORD kSignature = 0x00004550;  // "PE\0\0"
constexpr WORD kPe32Plus = 0x20B;
constexpr DWORD kClrDirectory = 14;
constexpr DWORD kIlOnly = 0x1;  // COMIMAGE_FLAGS_ILONLY
constexpr DWORD kSectionHeader = 40;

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

// Besides the stamp's header fields: the CLR header's address (0: none) and, for a file's
// headers, where its section table is.
struct Headers {
  uint32_t clr;
  const unsigned char *sections;
  WORD count;
};

BOOL Parse(const unsigned char *headers, DWORD length, ImageStamp *stamp, Headers *found) {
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
  *stamp = ImageStamp{Read16(file),
                      Read16(file + 2),
                      Read32(file + 4),
                      Read32(optional + 16),
                      Read32(optional + 56),
                      Read32(optional + 64),
                      0,
                      {}};
  // The data directories follow the optional header's fixed part, which PE32+ makes longer (and
  // which the loader makes PE32+ in an IL-only image it runs as a 64-bit process).
  const DWORD fixed = Read16(optional) == kPe32Plus ? 112 : 96;
  const DWORD room = length - nt - 4 - 20;
  *found = Headers{0, nullptr, 0};
  if (room >= fixed && Read32(optional + fixed - 4) > kClrDirectory &&
      room - fixed >= 8 * (kClrDirectory + 1)) {
    found->clr = Read32(optional + fixed + 8 * kClrDirectory);
  }
  const DWORD table = 20 + Read16(file + 16);
  if (length - nt - 4 >= table && (length - nt - 4 - table) / kSectionHeader >= stamp->sections) {
    found->sections = file + table;
    found->count = stamp->sections;
  }
  return TRUE;
}

// Fills the stamp's CLR bytes where the image's CLR header says IL-only, by read(address, into,
// bytes), which reads at an address of the mapped image.
template <typename ReadAt>
BOOL ReadClr(uint32_t address, ReadAt read, ImageStamp *stamp) {
  if (address == 0) {
    return TRUE;
  }
  unsigned char *header = stamp->clr;
  if (!read(address, header, kClrHeaderBytes)) {
    return FALSE;
  }
  if ((Read32(header + 16) & kIlOnly) == 0) {
    return TRUE;
  }
  const uint32_t size = Read32(header + 12);
  const DWORD root = size < kMetadataRootBytes ? size : kMetadataRootBytes;
  if (!read(Read32(header + 8), header + kClrHeaderBytes, root)) {
    return FALSE;
  }
  stamp->clrLength = kClrHeaderBytes + root;
  return TRUE;
}

// Reads bytes at an address of the image from its file, by the section that holds them there.
BOOL ReadFileAt(HANDLE file, const Headers &found, uint32_t address, unsigned char *into,
                DWORD bytes) {
  for (WORD index = 0; index < found.count; ++index) {
    const unsigned char *section = found.sections + kSectionHeader * index;
    const uint32_t start = Read32(section + 12);
    const uint32_t raw = Read32(section + 16);
    if (address < start || address - start >= raw || raw - (address - start) < bytes) {
      continue;
    }
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(Read32(section + 20)) + (address - start);
    DWORD read = 0;
    if (!SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) ||
        !ReadFile(file, into, bytes, &read, nullptr)) {
      return FALSE;
    }
    if (read == bytes) {
      return TRUE;
    }
    break;
  }
  SetLastError(ERROR_BAD_EXE_FORMAT);
  return FALSE;
}

}  // namespace

// An IL-only image is compared by what the 64-bit loader leaves alone in it: not the machine, the
// optional header's magic or the entry point, which it rewrites.
bool operator==(const ImageStamp &a, const ImageStamp &b) {
  if (a.clrLength != 0 || b.clrLength != 0) {
    return a.clrLength == b.clrLength && a.sections == b.sections &&
           a.timeDateStamp == b.timeDateStamp && a.checkSum == b.checkSum &&
           memcmp(a.clr, b.clr, a.clrLength) == 0;
  }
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
  Headers found;
  if (!Parse(headers, static_cast<DWORD>(read), stamp, &found)) {
    return FALSE;
  }
  // The mapped image lies at its addresses from its base.
  return ReadClr(
      found.clr,
      [process, base](uint32_t address, unsigned char *into, DWORD bytes) {
        SIZE_T got = 0;
        const uint64_t at = base + address;
        return at <= UINTPTR_MAX &&
               ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(at)),
                                 into, bytes, &got) &&
               got == bytes;
      },
      stamp);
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
  Headers found;
  const BOOL ok = ReadFile(file, headers, sizeof(headers), &read, nullptr) &&
                  Parse(headers, read, stamp, &found) &&
                  ReadClr(
                      found.clr,
                      [file, &found](uint32_t address, unsigned char *into, DWORD bytes) {
                        return ReadFileAt(file, found, address, into, bytes);
                      },
                      stamp);
  const DWORD code = GetLastError();
  CloseHandle(file);
  SetLastError(code);
  return ok;
}
