/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The steps the one-step copy shares between its two ways of filling the temporary: through the
// handle it was created with (replace_by_handle.cpp), or by name (replace_by_copy.cpp).
#pragma once

#include <stddef.h>

// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

// A sharing violation anywhere in the copy, because another process holds a file for an instant
// (a virus scanner or an indexer reading a new file, another call writing the destination), is
// tried again after each of these pauses: 310 ms in all for one call, so that a file held for
// good costs a call well under half a second.
class SharingPauses {
 public:
  // Pauses and returns true where code is a sharing violation and a pause is left.
  bool AfterSharingViolation(DWORD code);
  bool Spent() const;

 private:
  size_t next_ = 0;
};

// The plain copy: the destination written in place as CopyFileW writes it, then flushed where it
// can be; a sharing violation is tried again within pauses.
BOOL WriteInPlace(LPCWSTR source, LPCWSTR destination, SharingPauses *pauses);

// Whether the volume has no room for the temporary beside the old destination, while it may
// have room for the new bytes in the destination's own place.
bool IsVolumeFull(DWORD code);

// Marks the file, through a handle with DELETE access, to be removed when its last handle closes
// (marked true), or clears that.
bool MarkForDeletion(HANDLE file, bool marked);

// Fills the temporary, which this call created and has marked for deletion, from source through
// its handle, and renames it over target; closes the handle. room is free room: the temporary's
// name is no longer needed.
BOOL ReplaceThroughHandle(HANDLE temporary, LPCWSTR source, LPCWSTR target, PathBuffer room,
                          SharingPauses *pauses);
