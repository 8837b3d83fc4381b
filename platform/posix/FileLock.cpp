// POSIX backend of platform/FileLock.h: flock on the lock file.
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileLockBackend.h"

namespace tarvik_filelock {

const char kLineEnd[] = "\n";
const DWORD kInvalidArgument = EINVAL;

intptr_t Open(const char* pszPath, DWORD& dwError) {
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
  if (fd < 0) {
    dwError = static_cast<DWORD>(errno);
    return -1;
  }
  struct stat st;
  int nErr = 0;
  if (::fstat(fd, &st) != 0) nErr = errno;
  else if (!S_ISREG(st.st_mode)) nErr = EINVAL;
  if (nErr != 0) {
    ::close(fd);
    dwError = static_cast<DWORD>(nErr);
    return -1;
  }
  return fd;
}

void Close(intptr_t h) { ::close(static_cast<int>(h)); }

bool TryLock(intptr_t h, bool bExclusive, bool& bBusy, DWORD& dwError) {
  int r;
  do {
    r = ::flock(static_cast<int>(h), (bExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  bBusy = errno == EWOULDBLOCK;
  dwError = static_cast<DWORD>(errno);
  return false;
}

void Unlock(intptr_t h) { ::flock(static_cast<int>(h), LOCK_UN); }

size_t ReadStart(intptr_t h, char* pBuf, size_t nSize) {
  ssize_t n;
  do {
    n = ::pread(static_cast<int>(h), pBuf, nSize, 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

bool Truncate(intptr_t h) { return ::ftruncate(static_cast<int>(h), 0) == 0; }

void WriteStart(intptr_t h, const char* pText, size_t nLen) {
  ssize_t r;
  do {
    r = ::pwrite(static_cast<int>(h), pText, nLen, 0);
  } while (r < 0 && errno == EINTR);
}

void ProgramName(char* pBuf, size_t nSize) {
#if defined(__GLIBC__)
  std::snprintf(pBuf, nSize, "%s", program_invocation_short_name);
#else
  std::snprintf(pBuf, nSize, "?");
#endif
}

bool MayNotCreate(DWORD dwError) { return dwError == EACCES || dwError == EPERM || dwError == EROFS; }

}  // namespace tarvik_filelock
