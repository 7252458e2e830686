// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// RunsBuildLocationSetup and IsProvablyAnotherFile: whether a candidate runs the build location's
// very Setup.exe. The file decides, not its name: Windows gives one file many names (junctions,
// directory links, subst and mapped drives, 8.3 forms), and the kernel names an image by its final
// path, so the two files are opened and their final paths and ids compared.
// FILE_ID_INFO is Windows 8's: on Windows 7 the call that reads it fails, and the older id is read.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602

// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

#include <string.h>

#include "../ascii_case.h"
#include "path_forms.h"

namespace {

enum class Sameness { kSame, kDifferent, kUnknown };

// A file's volume and id; an id of 0 is no id.
struct FileId {
  ULONGLONG volume;
  BYTE id[16];
};

bool IsKnown(const FileId &file) {
  for (BYTE byte : file.id) {
    if (byte != 0) {
      return true;
    }
  }
  return false;
}

// The 128-bit id where the system has it (Windows 8 and later); else the 64-bit index with the
// volume's serial. The same kind for both files, or none.
bool ReadFileIds(HANDLE a, HANDLE b, FileId *first, FileId *second) {
  FILE_ID_INFO ids[2];
  if (GetFileInformationByHandleEx(a, FileIdInfo, &ids[0], sizeof(ids[0])) &&
      GetFileInformationByHandleEx(b, FileIdInfo, &ids[1], sizeof(ids[1]))) {
    *first = FileId{ids[0].VolumeSerialNumber, {}};
    *second = FileId{ids[1].VolumeSerialNumber, {}};
    memcpy(first->id, &ids[0].FileId, sizeof(first->id));
    memcpy(second->id, &ids[1].FileId, sizeof(second->id));
    return IsKnown(*first) && IsKnown(*second);
  }
  BY_HANDLE_FILE_INFORMATION info[2];
  if (!GetFileInformationByHandle(a, &info[0]) || !GetFileInformationByHandle(b, &info[1])) {
    return false;
  }
  *first = FileId{info[0].dwVolumeSerialNumber, {}};
  *second = FileId{info[1].dwVolumeSerialNumber, {}};
  const ULONGLONG index[2] = {(ULONGLONG{info[0].nFileIndexHigh} << 32) | info[0].nFileIndexLow,
                              (ULONGLONG{info[1].nFileIndexHigh} << 32) | info[1].nFileIndexLow};
  memcpy(first->id, &index[0], sizeof(index[0]));
  memcpy(second->id, &index[1], sizeof(index[1]));
  return IsKnown(*first) && IsKnown(*second);
}

// Opens the file path names for its attributes only: no access to its data, every sharing mode,
// so that neither a reader nor a writer of it is disturbed. room holds the name in the form the
// call takes.
HANDLE OpenForAttributes(LPCWSTR path, PathBuffer room) {
  if (!ExtendedForm(path, room)) {
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(room.text, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The final path of the open file, in room; false where it cannot be had whole.
bool ReadFinalPath(HANDLE file, PathBuffer room) {
  const DWORD length =
      GetFinalPathNameByHandleW(file, room.text, room.size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  return length > 0 && length < room.size;
}

// Whether the two names name one file: both opened, their final paths compared and their ids,
// read while both are open, confirming it (or deciding where no final path can be had).
Sameness CompareFiles(LPCWSTR setupPath, LPCWSTR imagePath, PathBuffer first, PathBuffer second) {
  const HANDLE setup = OpenForAttributes(setupPath, first);
  if (setup == INVALID_HANDLE_VALUE) {
    return Sameness::kUnknown;
  }
  const HANDLE image = OpenForAttributes(imagePath, second);
  if (image == INVALID_HANDLE_VALUE) {
    CloseHandle(setup);
    return Sameness::kUnknown;
  }
  FileId setupId, imageId;
  const bool identified = ReadFileIds(setup, image, &setupId, &imageId);
  const bool named = ReadFinalPath(setup, first) && ReadFinalPath(image, second);
  CloseHandle(image);
  CloseHandle(setup);
  const bool sameId = identified && memcmp(&setupId, &imageId, sizeof(setupId)) == 0;
  if (named) {
    const bool sameName = EqualIgnoringAsciiCase(first.text, second.text);
    return sameName && (!identified || sameId) ? Sameness::kSame : Sameness::kDifferent;
  }
  if (identified) {
    return sameId ? Sameness::kSame : Sameness::kDifferent;
  }
  return Sameness::kUnknown;
}

// The loader list is the process's own data: it must agree, as a name and never opened (a hostile
// process could point a privileged caller at a share of its choosing), with the kernel's name or
// the build location's Setup.exe path. Its long form failing is no agreement.
Verdict ConfirmByModuleList(HANDLE candidate, LPCWSTR setupPath, LPCWSTR imagePath,
                            PathBuffer first, PathBuffer second, StepFailure *failure) {
  const ModulePath read = ReadMainModulePath(candidate, first, failure);
  if (read != ModulePath::kRead) {
    return Verdict::kEnds;
  }
  if (!ConvertToLongForm(first, second)) {
    return Verdict::kPassedOver;
  }
  for (WCHAR *c = first.text; *c != L'\0'; ++c) {
    *c = *c == L'\\' ? L'/' : *c;
  }
  return EqualIgnoringAsciiCase(first.text, imagePath) ||
                 EqualIgnoringAsciiCase(first.text, setupPath)
             ? Verdict::kMatches
             : Verdict::kPassedOver;
}

}  // namespace

// Where either file cannot be opened (another user's folder, a share out of reach), the names
// decide, as compared in their long forms.
Verdict RunsBuildLocationSetup(HANDLE candidate, LPCWSTR setupPath, LPCWSTR imagePath,
                               const ExecutableImage &, PathBuffer first, PathBuffer second,
                               StepFailure *failure) {
  Sameness same = CompareFiles(setupPath, imagePath, first, second);
  if (same == Sameness::kUnknown) {
    same = EqualIgnoringAsciiCase(setupPath, imagePath) ? Sameness::kSame : Sameness::kDifferent;
  }
  if (same == Sameness::kDifferent) {
    return Verdict::kPassedOver;
  }
  return ConfirmByModuleList(candidate, setupPath, imagePath, first, second, failure);
}

// The kernel's name for the candidate's image names no file here while the build location's
// Setup.exe exists: by name, another file (a Setup.exe that renamed or deleted its own file).
bool IsProvablyAnotherFile(PathBuffer setupPath, const ExecutableImage &image, PathBuffer scratch) {
  if (image.name == nullptr || !CopyPath(setupPath.text, scratch)) {
    return false;
  }
  // As the file calls resolve it, from the plain form: the prefix turns those rules off.
  MakePlain(scratch.text);
  const DWORD full = GetFullPathNameW(scratch.text, setupPath.size, setupPath.text, nullptr);
  if (full == 0 || full >= setupPath.size || !ExtendedForm(setupPath.text, scratch) ||
      GetFileAttributesW(scratch.text) == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  if (!ExtendedForm(image.name, scratch) ||
      GetFileAttributesW(scratch.text) != INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}
