#include "exact_narrow.h"

BOOL NarrowExactly(const WCHAR *wide, int length, LPSTR narrow, DWORD size, DWORD *written) {
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (length == 0) {
    narrow[0] = '\0';
    *written = 0;
    return TRUE;
  }
  const UINT codePage = AreFileApisANSI() ? GetACP() : GetOEMCP();
  // UTF-8 has every character but takes neither the best-fit flag nor a default character; an
  // unpaired surrogate is refused. Every other code page says whether it had to substitute.
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL substituted = FALSE;
  // Measured first, so that no code of the conversion's own needs reading.
  const int needed = WideCharToMultiByte(codePage, flags, wide, length, nullptr, 0, nullptr,
                                         utf8 ? nullptr : &substituted);
  if (needed <= 0 || substituted) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return FALSE;
  }
  if (static_cast<DWORD>(needed) >= size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const int bytes =
      WideCharToMultiByte(codePage, flags, wide, length, narrow, needed, nullptr, nullptr);
  if (bytes != needed) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return FALSE;
  }
  narrow[bytes] = '\0';
  *written = static_cast<DWORD>(bytes);
  return TRUE;
}
