// What this project adds to the platform's own services, declared once for every layer: each
// layer's launcher_os.h defines the two types of its own that the export holds (ExecutableIdentity,
// and StandardOutputGuard around its lines) and then includes this, and defines these in its own
// sources.
#pragma once

// Reads which file the process's main executable is, while the process is open; FALSE with the
// last error set when it cannot be told (the process has ended).
BOOL ReadExecutableIdentity(HANDLE hProcess, ExecutableIdentity *identity);
// Whether a candidate whose main module's long form is modulePath, running the file identity
// names, runs the very file that setupPath names here.
BOOL IsSameExecutable(LPCSTR setupPath, LPCSTR modulePath, const ExecutableIdentity &identity);
// Copies source over destination, replacing an existing file, but only when source names here the
// very file identity names (otherwise the code of a missing file, and nothing written). On
// failure the last error is the code to report, that of the plain copy where the platform's copy
// would itself have failed.
BOOL ReplaceFileByCopy(LPCSTR source, LPCSTR destination, const ExecutableIdentity &identity);

// What the export reports for a launcher created after its candidate: what the platform's
// OpenProcess reports for an id that names no process.
extern const DWORD kLauncherGoneError;

// Whether two paths that differ only in letter case name different files.
extern const bool kFileNamesCaseSensitive;
