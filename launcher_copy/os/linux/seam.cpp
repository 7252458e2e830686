// The project's constants of the platform services, on Linux (the identity calls and the copy
// have files of their own).
// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

// What OpenProcess reports for an id that names no process.
const DWORD kLauncherGoneError = ESRCH;
// Linux file names are case-sensitive: two paths that differ in case name different files.
const bool kFileNamesCaseSensitive = true;
