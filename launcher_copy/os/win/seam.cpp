// The project's constants of the platform services, on Windows (ReplaceFileByCopy has a file of
// its own).
// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

// What OpenProcess reports for an id that names no process.
const DWORD kLauncherGoneError = ERROR_INVALID_PARAMETER;
// Windows file names compare without regard to case.
const bool kFileNamesCaseSensitive = false;
