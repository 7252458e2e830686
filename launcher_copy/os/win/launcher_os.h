// The process, module, path and file services on Windows: the system's own.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

// GetLongPathName as the search asks it, over paths in either form (path_forms.h): made in the
// extended form where the path needs it, the result in the plain form (seam.cpp).
DWORD LongPathName(LPCWSTR shortPath, LPWSTR longPath, DWORD size);
#undef GetLongPathName
#define GetLongPathName LongPathName

// The build defines UNICODE: the generic names the export uses (PROCESSENTRY32, Process32First,
// GetLongPathName) are the UTF-16 ones, and PathChar is WCHAR.
#ifdef _WIN64
static_assert(sizeof(PROCESSENTRY32) == 568, "the wide process record is 568 bytes");
static_assert(sizeof(HMODULE[1024]) == 8192, "the module array is 8192 bytes");
#else
static_assert(sizeof(PROCESSENTRY32) == 556, "the wide process record is 556 bytes");
static_assert(sizeof(HMODULE[1024]) == 4096, "the module array is 4096 bytes");
#endif

// What tells one program file from another without reading it whole: fields of its PE headers
// that the loader never changes in the mapped image.
struct ImageStamp {
  WORD machine;
  WORD sections;
  DWORD timeDateStamp;
  DWORD entryPoint;
  DWORD sizeOfImage;
  DWORD checkSum;
};

// The kernel's name for the process's image, read while the process is open: the file the
// launcher runs is copied by that name, never by the loader list's, which the process may rewrite.
// The stamp of the image it has mapped tells a file that has since taken that name.
//
// A process that runs natively while this caller runs under WOW64 has the native system folder in
// its path, which the caller's opens would find redirected: nativeView tells the copy so.
struct ExecutableIdentity {
  bool named;  // false: the kernel's name could not be read whole
  WCHAR imageName[32768];
  bool stamped;  // false: the mapped image's headers could not be read
  ImageStamp stamp;
  bool nativeView;
};

// The stamp of the image mapped in the process, and of a program file (image_stamp.cpp).
BOOL ReadProcessImageStamp(HANDLE process, ImageStamp *stamp);
BOOL ReadFileImageStamp(LPCWSTR path, ImageStamp *stamp);
bool operator==(const ImageStamp &a, const ImageStamp &b);

#include "../seam.h"

static_assert(sizeof(PathChar) == sizeof(WCHAR), "the layer's paths are UTF-16");

// The narrow export's arguments, converted once from the ANSI code page (code_page_arguments.cpp).
#include "code_page_arguments.h"

// Copies source over destination in one step, replacing an existing file (replace_by_copy.cpp).
BOOL ReplaceFileByCopy(LPCWSTR source, LPCWSTR destination);
// Writes into native (size bytes) the name under which a process running under WOW64 opens the
// native file that path names, where the redirector would give it another; FALSE with the last
// error when it does not fit (native_view.cpp); size is in characters.
BOOL NameInNativeView(LPCWSTR path, WCHAR *native, size_t size);

// Windows raises no signal for a broken pipe: a failed write only fails. The constructor is the
// user's own so that a guard only held is not taken for an unused variable.
struct StandardOutputGuard {
  StandardOutputGuard() {}
};
