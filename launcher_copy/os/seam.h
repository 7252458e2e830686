// What this project adds to the platform's own services, declared once for every layer: each
// layer's launcher_os.h defines the two types of its own that the export holds (ExecutableIdentity,
// and StandardOutputGuard around its lines) and then includes this, and defines these in its own
// sources.
#pragma once

#include <type_traits>

// The character of the layer's paths: that of its process records' names. Bytes on Linux, where
// a file name is bytes; UTF-16 on Windows, where the system's own names are.
using PathChar = std::remove_extent_t<decltype(PROCESSENTRY32::szExeFile)>;

// Reads which file the process's main executable is, while the process is open; FALSE with the
// last error set when it cannot be told (the process has ended).
BOOL ReadExecutableIdentity(HANDLE hProcess, ExecutableIdentity *identity);
// Whether a candidate whose main module's long form is modulePath, running the file identity
// names, runs the very file that setupPath names here.
BOOL IsSameExecutable(const PathChar *setupPath, const PathChar *modulePath,
                      const ExecutableIdentity &identity);
// Whether a candidate provably runs another file than the one setupPath names here, told from
// what the kernel records of it: identity (null where it could not be read), or the kernel's name
// for its image (imagePath, null where it was not read). FALSE where it cannot be told.
BOOL IsProvablyAnotherFile(const PathChar *setupPath, const PathChar *imagePath,
                           const ExecutableIdentity *identity);
// Copies source over destination, replacing an existing file, but only when source names here the
// very file identity names (otherwise the code of a missing file, and nothing written). On
// failure the last error is the code to report, that of the plain copy where the platform's copy
// would itself have failed.
BOOL ReplaceFileByCopy(const PathChar *source, const PathChar *destination,
                       const ExecutableIdentity &identity);

// The module list and the main module's path, as EnumProcessModules and GetModuleFileNameEx give
// them, but always ending: where the platform's calls read a list that the process itself keeps
// (and may have made a cycle), a bounded walk of the layer's own.
BOOL ListProcessModules(HANDLE hProcess, HMODULE *lphModule, DWORD cb, DWORD *lpcbNeeded);
DWORD ReadModuleFileName(HANDLE hProcess, HMODULE hModule, PathChar *lpFilename, DWORD nSize);
// The full path of the process's image file as the kernel names it, in the layer's path
// characters; FALSE with the last error set where it cannot be read.
BOOL ReadImageName(HANDLE hProcess, PathChar *lpExeName, DWORD *lpdwSize);
// Rewrites path in place in its canonical form (".", "..", doubled separators), as the platform's
// file calls resolve it; FALSE with the last error set where it cannot.
BOOL MakeCanonical(PathChar *path, DWORD size);

// What the export reports for a launcher created after its candidate: what the platform's
// OpenProcess reports for an id that names no process.
extern const DWORD kLauncherGoneError;
// What ListProcessModules reports for a list that does not end within the array: no fallback
// hides it.
extern const DWORD kEndlessModuleListError;

// Whether two paths that differ only in letter case name different files.
extern const bool kFileNamesCaseSensitive;
// Whether the module list is the process's own data (Windows: its loader list, which it may
// rewrite) rather than the kernel's record. Then candidates are compared by the kernel's name for
// their image, and only a match has its module list read, which must agree.
extern const bool kModuleListIsProcessData;
