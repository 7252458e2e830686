// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The questions the export asks of its layer, declared once for every layer: each layer's
// launcher_os.h defines the types of its own that the export holds (ExecutableImage, and
// StandardOutputGuard around its lines) and kPathRoom, then includes this; its sources answer
// each question whole. The export owns every buffer and lends it for one call.
#pragma once

#include <type_traits>

// The character of the layer's paths: that of its process records' names. Bytes on Linux, where
// a file name is bytes; UTF-16 on Windows, where the system's own names are.
using PathChar = std::remove_extent_t<decltype(PROCESSENTRY32::szExeFile)>;

// A buffer of the export's, lent for one call: room for size characters, terminator included.
// Besides the paths it names, the export lends each answer the free buffers the layer asks for
// (its kFreeBuffers, one or two); a second the layer did not ask for is empty.
struct PathBuffer {
  PathChar *text;
  DWORD size;
};

// A step that failed: the name of the call its line reports and the system's code. No call: an
// empty module list, which ends the search without a line.
struct StepFailure {
  const char *call = nullptr;
  DWORD code = 0;
};

enum class ModulePath { kRead, kEmpty, kFailed };
enum class Verdict { kMatches, kPassedOver, kEnds };

// Reads, while the candidate is open, the path of its main executable into path as the search
// compares it, and what tells its file (ExecutableImage) into image. On kFailed or kEmpty,
// failure is the step to report, and image->identified tells whether the file is known anyway.
ModulePath ReadCandidateImage(HANDLE candidate, PathBuffer path, ExecutableImage *image,
                              StepFailure *failure);
// The same for the launcher, whose file is then copied: path is the name it is copied by.
ModulePath ReadLauncherImage(HANDLE launcher, PathBuffer path, ExecutableImage *image,
                             StepFailure *failure);

// Rewrites path in place in its long form, as the layer's file calls resolve it; scratch is free
// room of the same size. FALSE with the last error set where it cannot; path is then unchanged.
BOOL ConvertToLongForm(PathBuffer path, PathBuffer scratch);

// Whether the candidate, whose image is compared with the build location's Setup.exe in the
// long forms setupPath and imagePath (separators unified), runs that very file. Quiet unless the
// search must end (kEnds, with failure to report). first and second are free room.
Verdict RunsBuildLocationSetup(HANDLE candidate, const PathChar *setupPath,
                               const PathChar *imagePath, const ExecutableImage &image,
                               PathBuffer first, PathBuffer second, StepFailure *failure);

// Whether a candidate whose step failed provably runs another file than the expected setup path
// names, told from what was read of it (image), never from what it could not give. setupPath's
// buffer may be rewritten; scratch is free room.
bool IsProvablyAnotherFile(PathBuffer setupPath, const ExecutableImage &image, PathBuffer scratch);

// Copies the launcher's very file, named by path as ReadLauncherImage read it, over the file that
// destination holds the name of, replacing an existing one. destination's buffer may be rewritten;
// first and second are free room, and so is path's buffer once the name has been taken from it.
// On failure the last error is the code to report.
BOOL CopyLauncherFile(PathBuffer path, PathBuffer destination, const ExecutableImage &image,
                      PathBuffer first, PathBuffer second);

// The caller's own ancestry, nearest first: the caller itself, then each parent no younger than
// its child (a reused id names a younger process), a hop that cannot be read ending the walk, the
// walk bounded. CallerAncestry is the layer's state of the walk.
CallerAncestry StartCallerAncestry();
// The next process of the walk, into entry (its id, its parent's and its name); FALSE at the end.
BOOL NextCallerAncestor(HANDLE snapshot, CallerAncestry *ancestry, PROCESSENTRY32 *entry);
// Whether the open process runs as the caller's own user; false where that cannot be told.
bool RunsAsCallersUser(HANDLE process);

// What the export reports for a launcher created after its candidate: what the platform's
// OpenProcess reports for an id that names no process.
extern const DWORD kLauncherGoneError;
