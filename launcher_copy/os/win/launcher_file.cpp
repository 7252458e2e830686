// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// CopyLauncherFile: the file copied is the one the kernel names for the launcher's image when it
// was last open, which the loader list's path may not be. Where that name could not be had
// exactly, or the file under it now is not the image the launcher has mapped (it was renamed
// while it runs, and another took its name: the name does not follow a rename under Wine, and
// Windows does not say it does), the running file cannot be named and nothing is written.
// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

#include "path_forms.h"

// A 64-bit launcher's file in the system folder is read, stamp and bytes, through the native view
// where this caller's opens would be redirected to its 32-bit twin. Paths past MAX_PATH are
// opened in their extended form.
BOOL CopyLauncherFile(PathBuffer path, PathBuffer destination, const ExecutableImage &image,
                      PathBuffer first, PathBuffer second) {
  if (image.name == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  const PathBuffer source = first;
  const BOOL named =
      image.nativeView ? NameInNativeView(image.name, source) : CopyPath(image.name, source);
  if (!named || !ExtendedForm(source.text, source) ||
      !ExtendedForm(destination.text, destination)) {
    return FALSE;
  }
  ImageStamp file;
  if (image.stamped && (!ReadFileImageStamp(source.text, &file) || !(file == image.stamp))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // The name has been taken: path's buffer holds the temporary's.
  return ReplaceFileByCopy(source.text, destination.text, second, path);
}
