// Windows backend of platform/FileLock.h: LockFileEx on the lock file.
//
// Windows locks forbid others to read the bytes they cover, so the lock is
// taken on one byte far beyond the end of the file and the holder's text at
// its start stays readable.
#include "platform/FileLock.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/nothrow.h"
#include "platform/win32api.h"

namespace {

constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFu;

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

HANDLE OpenLockFile(const char* pszPath) {
  const DWORD dwShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = ::CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, dwShare, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // An existing lock file we may not write is still good for locking.
    h = ::CreateFileA(pszPath, GENERIC_READ, dwShare, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return h;
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

bool TryLock(HANDLE h, bool bExclusive) {
  OVERLAPPED ov = {};
  ov.OffsetHigh = kLockOffsetHigh;
  const DWORD dwFlags = LOCKFILE_FAIL_IMMEDIATELY | (bExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return ::LockFileEx(h, dwFlags, 0, 1, 0, &ov) != 0;
}

void Unlock(HANDLE h) {
  OVERLAPPED ov = {};
  ov.OffsetHigh = kLockOffsetHigh;
  ::UnlockFileEx(h, 0, 1, 0, &ov);
}

void Truncate(HANDLE h) {
  LARGE_INTEGER zero = {};
  if (::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) ::SetEndOfFile(h);
}

CString ReadHolder(HANDLE h) {
  char buf[128];
  DWORD n = 0;
  LARGE_INTEGER zero = {};
  if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !::ReadFile(h, buf, sizeof buf - 1, &n, nullptr)) n = 0;
  CString str;
  for (DWORD i = 0; i < n && buf[i] != '\n' && buf[i] != '\r'; ++i) {
    const unsigned char c = static_cast<unsigned char>(buf[i]);
    str += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  str.Trim();
  return str;
}

const char* BaseName(const char* p) {
  const char* pBase = p;
  for (; *p; ++p)
    if (*p == '\\' || *p == '/') pBase = p + 1;
  return pBase;
}

}  // namespace

CFileLock::CFileLock() : m_hFile(-1), m_bExclusive(FALSE), m_dwError(0) {}

CFileLock::~CFileLock() { Release(); }

CString CFileLock::LockPathFor(LPCSTR lpszIndexPath) {
  return NoThrowCall(CString(), [&] {
    const CString strIndex(lpszIndexPath ? lpszIndexPath : "");
    // Beside the file a save replaces, so that every name of one index
    // leads to one lock; a link that cannot be followed keeps its own name.
    CString strTarget;
    if (strIndex.IsEmpty() || !tarvik_file::ResolveLinks(strIndex, strTarget)) strTarget = strIndex;
    return strTarget + ".lock";
  });
}

BOOL CFileLock::Acquire(LPCSTR lpszLockPath, BOOL bExclusive, DWORD dwTimeoutMs) {
  Release();
  m_dwError = 0;
  m_strHolder.Empty();
  if (!lpszLockPath || !*lpszLockPath) {
    m_dwError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  HANDLE h = OpenLockFile(lpszLockPath);
  if (h == INVALID_HANDLE_VALUE) {
    m_dwError = ::GetLastError();
    return FALSE;
  }

  // Polled with a backoff that starts at a millisecond and stays short.
  const ULONGLONG tStart = ::GetTickCount64();
  DWORD dwPause = 1;
  bool bLocked = false;
  DWORD dwErr = 0;
  for (;;) {
    if (TryLock(h, bExclusive != FALSE)) {
      bLocked = true;
      break;
    }
    dwErr = ::GetLastError();
    if (dwErr != ERROR_LOCK_VIOLATION && dwErr != ERROR_IO_PENDING) break;
    const ULONGLONG tSpent = ::GetTickCount64() - tStart;
    if (dwTimeoutMs != INFINITE && tSpent >= dwTimeoutMs) break;
    DWORD dwWait = dwPause;
    if (dwTimeoutMs != INFINITE && tSpent + dwWait > dwTimeoutMs) dwWait = static_cast<DWORD>(dwTimeoutMs - tSpent) + 1;
    ::Sleep(dwWait);
    if (dwPause < 50) dwPause *= 2;
  }

  if (!bLocked) {
    if (dwErr == ERROR_LOCK_VIOLATION || dwErr == ERROR_IO_PENDING) {
      m_dwError = WAIT_TIMEOUT;
      NoThrowCall(0, [&] {
        m_strHolder = ReadHolder(h);
        if (m_strHolder.IsEmpty()) {
          const bool bShared = bExclusive && TryLock(h, false);
          if (bShared) Unlock(h);
          m_strHolder = bShared ? "another process (shared)" : "another process";
        }
        return 0;
      });
    } else {
      m_dwError = dwErr;
    }
    ::CloseHandle(h);
    return FALSE;
  }

  m_hFile = reinterpret_cast<intptr_t>(h);
  m_bExclusive = bExclusive;
  Truncate(h);
  if (bExclusive) {
    char szModule[MAX_PATH] = "";
    const DWORD nLen = ::GetModuleFileNameA(nullptr, szModule, MAX_PATH);
    if (nLen == 0 || nLen >= MAX_PATH) szModule[0] = '\0';
    char text[MAX_PATH + 32];
    const int n = std::snprintf(text, sizeof text, "pid %lu (%s)\r\n", static_cast<unsigned long>(::GetCurrentProcessId()),
                                BaseName(szModule));
    const DWORD nWrite = n < 0 ? 0 : static_cast<size_t>(n) < sizeof text ? static_cast<DWORD>(n) : sizeof text - 1;
    DWORD nDone = 0;
    ::WriteFile(h, text, nWrite, &nDone, nullptr);
  }
  return TRUE;
}

void CFileLock::Release() {
  if (m_hFile == -1) return;
  HANDLE h = AsHandle(m_hFile);
  if (m_bExclusive) Truncate(h);
  Unlock(h);
  ::CloseHandle(h);  // the lock would end with the handle anyway
  m_hFile = -1;
  m_bExclusive = FALSE;
}
