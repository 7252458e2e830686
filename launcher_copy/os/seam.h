// What this project adds to the platform's own services, declared once for every layer: each
// layer's launcher_os.h includes this after its types, and defines these in its own sources.
#pragma once

// Copies source over destination, replacing an existing file. On failure the last error is the
// code to report, that of the plain copy where the platform's copy would itself have failed.
BOOL ReplaceFileByCopy(LPCSTR source, LPCSTR destination);

// What the export reports for a launcher created after its candidate: what the platform's
// OpenProcess reports for an id that names no process.
extern const DWORD kLauncherGoneError;

// Whether two paths that differ only in letter case name different files.
extern const bool kFileNamesCaseSensitive;
