/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The process, module, path and file services on Windows: the system's own, and the layer's
// answers to the export's questions (../seam.h).
#pragma once

#include <windows.h>
#include <tlhelp32.h>

// The build defines UNICODE: the generic names the export uses (PROCESSENTRY32, Process32First)
// are the UTF-16 ones, and PathChar is WCHAR.
#ifdef _WIN64
static_assert(sizeof(PROCESSENTRY32) == 568, "the wide process record is 568 bytes");
#else
static_assert(sizeof(PROCESSENTRY32) == 556, "the wide process record is 556 bytes");
#endif

// What the file calls add to a path: the "\\?\UNC\" that replaces "\\" past MAX_PATH.
constexpr DWORD kPathRoom = 8;
// The free buffers the layer's answers use at once: two final paths, or the copy's full path of
// the destination and its temporary's name beside the source's.
constexpr int kFreeBuffers = 2;

// The CLR header, and as much of its metadata root as an IL-only image's stamp holds.
constexpr DWORD kClrHeaderBytes = 72;
constexpr DWORD kMetadataRootBytes = 64;

// What tells one program file from another without reading it whole: fields of its PE headers
// that the loader never changes in the mapped image. An IL-only .NET image that runs as a 64-bit
// process has its mapped headers rewritten (PE32 to PE32+, entry point 0, on Windows likely the
// machine too): its CLR header and metadata root stand in for those fields.
struct ImageStamp {
  WORD machine;
  WORD sections;
  DWORD timeDateStamp;
  DWORD entryPoint;
  DWORD sizeOfImage;
  DWORD checkSum;
  DWORD clrLength;  // the bytes of clr held: 0 for an image that is not IL-only
  unsigned char clr[kClrHeaderBytes + kMetadataRootBytes];
};

// What the search knows of a process's image, read while the process is open. The kernel's name
// for it (never the loader list's, which the process may rewrite) is kept in the export's buffer;
// the stamp of the image it has mapped tells a file that has since taken that name.
//
// A process that runs natively while this caller runs under WOW64 has the native system folder in
// its path, which the caller's opens would find redirected: nativeView tells the copy so.
struct ExecutableImage {
  const WCHAR *name;  // null: the kernel's name could not be read whole
  bool stamped;       // false: the mapped image's headers could not be read
  ImageStamp stamp;
  bool nativeView;
};

// The walk up the caller's ancestry (caller.cpp): the next process's id, the creation time of the
// child it was reached from, and the hops taken.
struct CallerAncestry {
  DWORD next;
  ULONGLONG childCreated;
  int hops;
};

#include "../seam.h"

static_assert(sizeof(PathChar) == sizeof(WCHAR), "the layer's paths are UTF-16");

// The narrow export's arguments, converted once from the ANSI code page (code_page_arguments.cpp).
#include "code_page_arguments.h"

// The module list and the main module's path, as EnumProcessModules and GetModuleFileNameEx give
// them, but always ending: the list is the process's own data (and may have been made a cycle),
// read in a bounded walk of the layer's own (module_list.cpp).
BOOL ListProcessModules(HANDLE hProcess, HMODULE *lphModule, DWORD cb, DWORD *lpcbNeeded);
DWORD ReadModuleFileName(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// What ListProcessModules reports for a list that does not come back to its head.
extern const DWORD kEndlessModuleListError;
// The main module's path from the loader list, into path; where the list cannot be read (a 64-bit
// process seen from a 32-bit caller), the kernel's name for the image (process_image.cpp).
ModulePath ReadMainModulePath(HANDLE process, PathBuffer path, StepFailure *failure);

// The stamp of the image mapped in the process, and of a program file (image_stamp.cpp).
BOOL ReadProcessImageStamp(HANDLE process, ImageStamp *stamp);
BOOL ReadFileImageStamp(LPCWSTR path, ImageStamp *stamp);
bool operator==(const ImageStamp &a, const ImageStamp &b);

// Copies source over destination in one step, replacing an existing file; target and temporary
// are room for the destination's full path and the temporary's name (replace_by_copy.cpp).
BOOL ReplaceFileByCopy(LPCWSTR source, LPCWSTR destination, PathBuffer target,
                       PathBuffer temporary);
// Writes into native the name under which a process running under WOW64 opens the native file
// that path names, where the redirector would give it another; FALSE with the last error when it
// does not fit (native_view.cpp).
BOOL NameInNativeView(LPCWSTR path, PathBuffer native);

// Windows raises no signal for a broken pipe: a failed write only fails. The constructor is the
// user's own so that a guard only held is not taken for an unused variable.
struct StandardOutputGuard {
  StandardOutputGuard() {}
};
