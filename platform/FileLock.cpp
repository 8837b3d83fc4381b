// The portable part of CFileLock (platform/FileLock.h): the lock path, the
// polling with backoff on one steady clock, the holder's text, why a lock
// path does not serve. The calls on the lock file are
// the backend's (platform/FileLockBackend.h).
#include "platform/FileLock.h"
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/FileLockBackend.h"
#include "platform/files.h"
#include "platform/nothrow.h"

namespace fl = tarvik_filelock;

namespace {

// What the holder wrote, printable ASCII only, at most one short line.
CString ReadHolder(intptr_t h) {
  char buf[128];
  const size_t n = fl::ReadStart(h, buf, sizeof buf - 1);
  CString str;
  for (size_t i = 0; i < n && buf[i] != '\n' && buf[i] != '\r'; ++i) {
    const unsigned char c = static_cast<unsigned char>(buf[i]);
    str += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  str.Trim();
  return str;
}

}  // namespace

CFileLock::CFileLock() : m_hFile(-1), m_bExclusive(FALSE), m_dwError(0), m_nFailure(kNoFailure) {}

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

namespace {

using tarvik_clock::Clock;

// The time from now to tEnd in whole milliseconds, at least 1 (a pause
// never ends before it), at most 50.
DWORD MsUntil(Clock::time_point tEnd) {
  return static_cast<DWORD>(std::min<int64_t>(tarvik_clock::MsLeft(tEnd) + 1, 50));
}

void Pause(DWORD dwMs) { std::this_thread::sleep_for(std::chrono::milliseconds(dwMs)); }

// Why the lock file at pszPath could not be opened (with dwError) or
// locked: the failure and its words.
int Diagnose(const char* pszPath, DWORD dwError, bool bOpened, CString& strReason) {
  const int nKind = tarvik_file::GetNameKind(pszPath);
  switch (nKind) {
    case tarvik_file::kNameFolder:
      strReason = "is a folder";
      return CFileLock::kNotALockFile;
    case tarvik_file::kNameLink:
      strReason = "is a symbolic link";
      return CFileLock::kNotALockFile;
    case tarvik_file::kNameFifo:
      strReason = "is a FIFO";
      return CFileLock::kNotALockFile;
    case tarvik_file::kNameOther:
      strReason = "is not a regular file";
      return CFileLock::kNotALockFile;
    default:
      break;
  }
  const CString strError = tarvik_file::ErrorText(dwError);
  const CString strWhy = strError.IsEmpty() ? CString() : " (" + strError + ")";
  if (bOpened) {
    strReason = "cannot be locked" + strWhy;
    return CFileLock::kNotALockFile;
  }
  if (nKind == tarvik_file::kNameMissing && fl::MayNotCreate(dwError)) {
    strReason = "cannot be created" + strWhy;
    return CFileLock::kCannotCreate;
  }
  strReason = (nKind == tarvik_file::kNameMissing ? "cannot be created" : "cannot be opened") + strWhy;
  return CFileLock::kNotALockFile;
}

}  // namespace

BOOL CFileLock::Acquire(LPCSTR lpszLockPath, BOOL bExclusive, DWORD dwTimeoutMs) {
  Release();
  m_dwError = 0;
  m_nFailure = kNoFailure;
  m_strHolder.Empty();
  m_strReason.Empty();
  if (!lpszLockPath || !*lpszLockPath) {
    m_dwError = fl::kInvalidArgument;
    m_nFailure = kNotALockFile;
    NoThrowCall(0, [&] {
      m_strReason = "is empty";
      return 0;
    });
    return FALSE;
  }
  DWORD dwErr = 0;
  const intptr_t h = fl::Open(lpszLockPath, dwErr);
  if (h == -1) {
    m_dwError = dwErr;
    m_nFailure = NoThrowCall(int(kNotALockFile), [&] { return Diagnose(lpszLockPath, dwErr, false, m_strReason); });
    return FALSE;
  }

  // Polled with a backoff that starts at a millisecond and stays short, so
  // that a lock given up is taken soon and the time limit is kept.
  const Clock::time_point tStart = Clock::now();
  const bool bForever = dwTimeoutMs == INFINITE;
  const Clock::time_point tEnd = tStart + std::chrono::milliseconds(bForever ? 0 : dwTimeoutMs);
  DWORD dwPause = 1;
  bool bLocked = false;
  bool bBusy = false;
  for (;;) {
    if (fl::TryLock(h, bExclusive != FALSE, bBusy, dwErr)) {
      bLocked = true;
      break;
    }
    if (!bBusy) break;
    if (!bForever && Clock::now() >= tEnd) break;
    Pause(bForever ? dwPause : std::min(dwPause, MsUntil(tEnd)));
    if (dwPause < 50) dwPause *= 2;
  }

  if (!bLocked && bBusy) {
    // Who holds it. An exclusive holder writes its text just after taking
    // the lock: until it has, it is asked again, a moment at a time, and
    // the lock is taken if it is given up meanwhile. Readers write nothing:
    // a shared lock we can take while our exclusive one is refused means
    // the holders are readers.
    NoThrowCall(0, [&] {
      const Clock::time_point tAskEnd = Clock::now() + std::chrono::milliseconds(200);
      for (;;) {
        m_strHolder = ReadHolder(h);
        if (!m_strHolder.IsEmpty()) break;
        bool bOtherBusy = false;
        DWORD dwOtherErr = 0;
        if (bExclusive && fl::TryLock(h, false, bOtherBusy, dwOtherErr)) {
          fl::Unlock(h);
          m_strHolder = "another process (shared)";
          break;
        }
        if (Clock::now() >= tAskEnd) {
          m_strHolder = "another process";
          break;
        }
        Pause(std::min<DWORD>(5, MsUntil(tAskEnd)));
        if (fl::TryLock(h, bExclusive != FALSE, bBusy, dwErr)) {
          bLocked = true;
          m_strHolder.Empty();
          break;
        }
        if (!bBusy) break;
      }
      return 0;
    });
  }

  if (!bLocked) {
    if (bBusy) {
      m_dwError = WAIT_TIMEOUT;
      m_nFailure = kBusy;
    } else {
      m_dwError = dwErr;
      m_strHolder.Empty();
      m_nFailure = NoThrowCall(int(kNotALockFile), [&] { return Diagnose(lpszLockPath, dwErr, true, m_strReason); });
    }
    fl::Close(h);
    return FALSE;
  }

  m_hFile = h;
  m_bExclusive = bExclusive;
  // The holder's text: written by an exclusive holder; a shared holder
  // clears what an exclusive holder that was killed may have left.
  if (fl::Truncate(h) && bExclusive) {
    char szProgram[260] = "";
    fl::ProgramName(szProgram, sizeof szProgram);
    char text[sizeof szProgram + 32];
    const int n = std::snprintf(text, sizeof text, "pid %lu (%s)%s", tarvik_file::GetProcessNumber(), szProgram, fl::kLineEnd);
    const size_t nLen = n < 0 ? 0 : static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    fl::WriteStart(h, text, nLen);
  }
  return TRUE;
}

void CFileLock::Release() {
  if (m_hFile == -1) return;
  // An exclusive holder's text goes with it; when the file cannot be
  // emptied the text stays and the next holder replaces it.
  if (m_bExclusive) fl::Truncate(m_hFile);
  fl::Unlock(m_hFile);
  fl::Close(m_hFile);  // the lock ends with the handle anyway
  m_hFile = -1;
  m_bExclusive = FALSE;
}
