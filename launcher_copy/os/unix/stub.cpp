// Temporary: replaced by the real Linux layer.
#include "launcher_os.h"
HANDLE CreateToolhelp32Snapshot(DWORD, DWORD) { return INVALID_HANDLE_VALUE; }
BOOL Process32First(HANDLE, PROCESSENTRY32 *) { return FALSE; }
BOOL Process32Next(HANDLE, PROCESSENTRY32 *) { return FALSE; }
HANDLE OpenProcess(DWORD, BOOL, DWORD) { return nullptr; }
BOOL EnumProcessModules(HANDLE, HMODULE *, DWORD, DWORD *) { return FALSE; }
DWORD GetModuleFileNameExA(HANDLE, HMODULE, LPSTR, DWORD) { return 0; }
BOOL QueryFullProcessImageNameA(HANDLE, DWORD, LPSTR, DWORD *) { return FALSE; }
BOOL GetProcessTimes(HANDLE, FILETIME *, FILETIME *, FILETIME *, FILETIME *) { return FALSE; }
DWORD GetLongPathNameA(LPCSTR, LPSTR, DWORD) { return 0; }
BOOL CopyFileA(LPCSTR, LPCSTR, BOOL) { return FALSE; }
BOOL CloseHandle(HANDLE) { return FALSE; }
DWORD GetLastError() { return ENOSYS; }
