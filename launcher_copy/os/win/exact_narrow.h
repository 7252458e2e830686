// A wide name in the narrow form the file calls take, exactly or not at all.
#pragma once

// By the include path: the tests compile the callers again over their fake.
#include <launcher_os.h>

// Converts length wide characters to the code page of the narrow file calls into narrow, with a
// terminator. FALSE with ERROR_NO_UNICODE_TRANSLATION where a character has no exact form there
// (a best-fit or default character would name another file), with ERROR_INSUFFICIENT_BUFFER
// where it does not fit; on success *written is the narrow length.
BOOL NarrowExactly(const WCHAR *wide, int length, LPSTR narrow, DWORD size, DWORD *written);
