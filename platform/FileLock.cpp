// The portable part of CFileLock (platform/FileLock.h): the lock path, the
// polling with backoff, the holder's text. The calls on the lock file are
// the backend's (platform/FileLockBackend.h).
#include "platform/FileLock.h"

#include <cstdio>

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
    m_dwError = fl::kInvalidArgument;
    return FALSE;
  }
  DWORD dwErr = 0;
  const intptr_t h = fl::Open(lpszLockPath, dwErr);
  if (h == -1) {
    m_dwError = dwErr;
    return FALSE;
  }

  // Polled with a backoff that starts at a millisecond and stays short, so
  // that a lock given up is taken soon and the time limit is kept.
  const uint64_t tStart = fl::NowMs();
  DWORD dwPause = 1;
  bool bLocked = false;
  bool bBusy = false;
  for (;;) {
    if (fl::TryLock(h, bExclusive != FALSE, bBusy, dwErr)) {
      bLocked = true;
      break;
    }
    if (!bBusy) break;
    const uint64_t tSpent = fl::NowMs() - tStart;
    if (dwTimeoutMs != INFINITE && tSpent >= dwTimeoutMs) break;
    DWORD dwWait = dwPause;
    if (dwTimeoutMs != INFINITE && tSpent + dwWait > dwTimeoutMs) dwWait = static_cast<DWORD>(dwTimeoutMs - tSpent) + 1;
    fl::PauseMs(dwWait);
    if (dwPause < 50) dwPause *= 2;
  }

  if (!bLocked) {
    if (bBusy) {
      m_dwError = WAIT_TIMEOUT;
      NoThrowCall(0, [&] {
        m_strHolder = ReadHolder(h);
        // Readers write nothing; an empty file and a shared lock we can
        // take mean the holders are readers.
        if (m_strHolder.IsEmpty()) {
          bool bOtherBusy = false;
          DWORD dwOtherErr = 0;
          const bool bShared = bExclusive && fl::TryLock(h, false, bOtherBusy, dwOtherErr);
          if (bShared) fl::Unlock(h);
          m_strHolder = bShared ? "another process (shared)" : "another process";
        }
        return 0;
      });
    } else {
      m_dwError = dwErr;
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
