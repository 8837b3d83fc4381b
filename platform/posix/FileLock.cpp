// POSIX backend of platform/FileLock.h: flock on the lock file.
#include "platform/FileLock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/nothrow.h"

namespace {

using Clock = std::chrono::steady_clock;

int OpenLockFile(const char* pszPath) {
  // Never through a symbolic link (the holder's text would be written to
  // whatever it names) and never blocking on something that is not a file.
  const int nFlags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(pszPath, O_RDWR | nFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // An existing lock file we may not write is still good for locking.
    do {
      fd = ::open(pszPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return -1;
  struct stat st;
  int nErr = 0;
  if (::fstat(fd, &st) != 0) nErr = errno;
  else if (!S_ISREG(st.st_mode)) nErr = EINVAL;
  if (nErr != 0) {
    ::close(fd);
    errno = nErr;
    return -1;
  }
  return fd;
}

const char* ProgramName() {
#if defined(__GLIBC__)
  return program_invocation_short_name;
#else
  return "?";
#endif
}

// What the holder wrote, printable ASCII only, at most one short line.
CString ReadHolder(int fd) {
  char buf[128];
  ssize_t n;
  do {
    n = ::pread(fd, buf, sizeof buf - 1, 0);
  } while (n < 0 && errno == EINTR);
  CString str;
  for (ssize_t i = 0; i < n && buf[i] != '\n'; ++i) {
    const unsigned char c = static_cast<unsigned char>(buf[i]);
    str += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  str.Trim();
  return str;
}

bool TryLock(int fd, bool bExclusive) {
  int r;
  do {
    r = ::flock(fd, (bExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0;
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
    m_dwError = EINVAL;
    return FALSE;
  }
  const int fd = OpenLockFile(lpszLockPath);
  if (fd < 0) {
    m_dwError = static_cast<DWORD>(errno);
    return FALSE;
  }

  // Polled with a backoff that starts at a millisecond and stays short, so
  // that a lock given up is taken soon and the time limit is kept.
  const Clock::time_point tEnd = Clock::now() + std::chrono::milliseconds(dwTimeoutMs);
  std::chrono::milliseconds tPause(1);
  bool bLocked = false;
  for (;;) {
    if (TryLock(fd, bExclusive)) {
      bLocked = true;
      break;
    }
    if (errno != EWOULDBLOCK) break;
    const Clock::time_point tNow = Clock::now();
    if (dwTimeoutMs != INFINITE && tNow >= tEnd) break;
    std::chrono::milliseconds tWait = tPause;
    if (dwTimeoutMs != INFINITE && tNow + tWait > tEnd)
      tWait = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - tNow) + std::chrono::milliseconds(1);
    std::this_thread::sleep_for(tWait);
    if (tPause < std::chrono::milliseconds(50)) tPause *= 2;
  }

  if (!bLocked) {
    const int nErr = errno;
    if (nErr == EWOULDBLOCK) {
      m_dwError = WAIT_TIMEOUT;
      NoThrowCall(0, [&] {
        m_strHolder = ReadHolder(fd);
        // Readers write nothing; an empty file and a shared lock we can
        // take mean the holders are readers.
        if (m_strHolder.IsEmpty())
          m_strHolder = bExclusive && TryLock(fd, false) ? "another process (shared)" : "another process";
        return 0;
      });
    } else {
      m_dwError = static_cast<DWORD>(nErr);
    }
    ::close(fd);  // also gives up a probing shared lock
    return FALSE;
  }

  m_hFile = fd;
  m_bExclusive = bExclusive;
  // The holder's text: written by an exclusive holder; a shared holder
  // clears what an exclusive holder that was killed may have left.
  if (::ftruncate(fd, 0) == 0 && bExclusive) {
    char text[96];
    const int n = std::snprintf(text, sizeof text, "pid %ld (%s)\n", static_cast<long>(::getpid()), ProgramName());
    const size_t nLen = n < 0 ? 0 : static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    ssize_t r;
    do {
      r = ::pwrite(fd, text, nLen, 0);
    } while (r < 0 && errno == EINTR);
  }
  return TRUE;
}

void CFileLock::Release() {
  if (m_hFile < 0) return;
  const int fd = static_cast<int>(m_hFile);
  if (m_bExclusive) {
    const int r = ::ftruncate(fd, 0);  // on failure the text stays; the next holder replaces it
    (void)r;
  }
  ::close(fd);  // the lock ends with the descriptor
  m_hFile = -1;
  m_bExclusive = FALSE;
}
