// Copies a file over a destination in one step: the bytes go to a new file beside the
// destination, which then takes the destination's place. A copy that fails half-way leaves the
// old destination as it was, where a plain CopyFileA would have truncated it.
#include <stdio.h>
#include <string.h>

#include "launcher_os.h"

namespace {

constexpr int kAttempts = 16;

// Removes a temporary copy, which carries the source's attributes and may be read-only.
void RemoveTemporary(const char *path) {
  SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(path);
}

}  // namespace

BOOL ReplaceFileByCopy(LPCSTR source, LPCSTR destination) {
  // The temporary lives in the destination's folder, so that the replacement is a rename.
  const char *name = destination;
  for (const char *p = destination; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') {
      name = p + 1;
    }
  }
  const int folderLength = static_cast<int>(name - destination);
  char temporary[MAX_PATH * 16];
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Process and thread ids keep concurrent callers apart; fail-if-exists keeps any other file.
    const int length = snprintf(temporary, sizeof(temporary), "%.*s~morvane-%lx-%lx-%x.tmp",
                                folderLength, destination, GetCurrentProcessId(),
                                GetCurrentThreadId(), static_cast<unsigned>(attempt));
    if (length < 0 || static_cast<size_t>(length) >= sizeof(temporary)) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return FALSE;
    }
    if (!CopyFileA(source, temporary, TRUE)) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
        continue;
      }
      RemoveTemporary(temporary);
      SetLastError(code);
      return FALSE;
    }
    if (!MoveFileExA(temporary, destination, MOVEFILE_REPLACE_EXISTING)) {
      const DWORD code = GetLastError();
      RemoveTemporary(temporary);
      SetLastError(code);
      return FALSE;
    }
    return TRUE;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return FALSE;
}
