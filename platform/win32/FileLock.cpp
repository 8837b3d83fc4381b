// Windows backend of platform/FileLock.h: LockFileEx on the lock file.
//
// Windows locks forbid others to read the bytes they cover, so the lock is
// taken on one byte far beyond the end of the file and the holder's text at
// its start stays readable.
#include <cstdio>

#include "platform/FileLockBackend.h"
#include "platform/files.h"
#include "platform/win32api.h"

namespace tarvik_filelock {

namespace {

constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFu;

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool Rewind(HANDLE h) {
  LARGE_INTEGER zero = {};
  return ::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

const char kLineEnd[] = "\r\n";
const DWORD kInvalidArgument = ERROR_INVALID_PARAMETER;

intptr_t Open(const char* pszPath, DWORD& dwError) {
  const DWORD dwShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = ::CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, dwShare, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // An existing lock file we may not write is still good for locking.
    h = ::CreateFileA(pszPath, GENERIC_READ, dwShare, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    dwError = ::GetLastError();
    return -1;
  }
  // A symbolic link (opened as itself, never followed) is no lock file.
  BY_HANDLE_FILE_INFORMATION info = {};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    ::CloseHandle(h);
    dwError = ERROR_INVALID_PARAMETER;
    return -1;
  }
  return reinterpret_cast<intptr_t>(h);
}

void Close(intptr_t h) { ::CloseHandle(AsHandle(h)); }

bool TryLock(intptr_t h, bool bExclusive, bool& bBusy, DWORD& dwError) {
  OVERLAPPED ov = {};
  ov.OffsetHigh = kLockOffsetHigh;
  const DWORD dwFlags = LOCKFILE_FAIL_IMMEDIATELY | (bExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (::LockFileEx(AsHandle(h), dwFlags, 0, 1, 0, &ov)) return true;
  dwError = ::GetLastError();
  bBusy = dwError == ERROR_LOCK_VIOLATION || dwError == ERROR_IO_PENDING;
  return false;
}

void Unlock(intptr_t h) {
  OVERLAPPED ov = {};
  ov.OffsetHigh = kLockOffsetHigh;
  ::UnlockFileEx(AsHandle(h), 0, 1, 0, &ov);
}

size_t ReadStart(intptr_t h, char* pBuf, size_t nSize) {
  DWORD n = 0;
  if (!Rewind(AsHandle(h)) || !::ReadFile(AsHandle(h), pBuf, static_cast<DWORD>(nSize), &n, nullptr)) n = 0;
  return n;
}

bool Truncate(intptr_t h) { return Rewind(AsHandle(h)) && ::SetEndOfFile(AsHandle(h)); }

void WriteStart(intptr_t h, const char* pText, size_t nLen) {
  DWORD nDone = 0;
  if (Rewind(AsHandle(h))) ::WriteFile(AsHandle(h), pText, static_cast<DWORD>(nLen), &nDone, nullptr);
}

void ProgramName(char* pBuf, size_t nSize) {
  char szModule[MAX_PATH] = "";
  const DWORD nLen = ::GetModuleFileNameA(nullptr, szModule, MAX_PATH);
  if (nLen == 0 || nLen >= MAX_PATH) szModule[0] = '\0';
  std::snprintf(pBuf, nSize, "%s", tarvik_file::BaseNameOf(CString(szModule)).GetString());
}

bool MayNotCreate(DWORD dwError) { return dwError == ERROR_ACCESS_DENIED || dwError == ERROR_WRITE_PROTECT; }

}  // namespace tarvik_filelock
