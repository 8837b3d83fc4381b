// POSIX backend of platform/files.h.
#include "platform/files.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarvik_file {

namespace {

// Reads up to n bytes at p, retrying interrupted and short reads; the count
// read (less than n only at the end of the file), or -1.
ssize_t ReadFully(int fd, char* p, size_t n) {
  size_t nDone = 0;
  while (nDone < n) {
    const size_t nChunk = n - nDone > (size_t{1} << 30) ? (size_t{1} << 30) : n - nDone;
    const ssize_t r = ::read(fd, p + nDone, nChunk);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    nDone += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(nDone);
}

}  // namespace

int ReadWholeFile(const char* pszPath, size_t nMaxBytes, CString& strOut) {
  if (!pszPath || !*pszPath) return kReadCannotOpen;
  int fd;
  do {
    fd = ::open(pszPath, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kReadCannotOpen;

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return kReadFailed;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kReadCannotOpen;
  }
  const size_t nLimit = nMaxBytes > static_cast<size_t>(INT_MAX) - 1 ? static_cast<size_t>(INT_MAX) - 1 : nMaxBytes;
  if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > nLimit) {
    ::close(fd);
    return kReadTooLarge;
  }

  // A regular file is read in one piece of its size (plus one byte, to see
  // that it did not grow); anything else in growing pieces up to the limit.
  size_t nCap = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : 65536;
  if (nCap > nLimit + 1) nCap = nLimit + 1;
  strOut.Empty();
  size_t nLen = 0;
  for (;;) {
    char* p = strOut.GetBuffer(static_cast<int>(nCap));
    const ssize_t r = ReadFully(fd, p + nLen, nCap - nLen);
    if (r < 0) {
      strOut.ReleaseBuffer(0);
      ::close(fd);
      return kReadFailed;
    }
    nLen += static_cast<size_t>(r);
    strOut.ReleaseBuffer(static_cast<int>(nLen));
    if (nLen > nLimit) {
      ::close(fd);
      return kReadTooLarge;
    }
    if (nLen < nCap) break;  // end of file
    nCap = nCap * 2 > nLimit + 1 ? nLimit + 1 : nCap * 2;
  }
  ::close(fd);
  return kReadOK;
}

int CreateExclusive(const char* pszPath, unsigned nMode, bool bDefaultMode) {
  if (!pszPath || !*pszPath) return -1;
  int fd;
  do {
    fd = ::open(pszPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                bDefaultMode ? 0666 : 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (!bDefaultMode && ::fchmod(fd, static_cast<mode_t>(nMode & 07777)) != 0) {
    ::close(fd);
    ::unlink(pszPath);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const size_t nChunk = n > (size_t{1} << 30) ? (size_t{1} << 30) : n;
    const ssize_t r = ::write(fd, p, nChunk);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool SyncFile(int fd) {
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool CloseFile(int fd) { return ::close(fd) == 0; }

bool ReplaceFile(const char* pszFrom, const char* pszTo) {
  return pszFrom && pszTo && ::rename(pszFrom, pszTo) == 0;
}

bool SyncDirectory(const char* pszDir) {
  if (!pszDir) return false;
  const int fd = ::open(*pszDir ? pszDir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  const int nErr = errno;
  ::close(fd);
  return r == 0 || nErr == EINVAL || nErr == ENOTSUP;
}

bool LinkFile(const char* pszExisting, const char* pszNew) {
  return pszExisting && pszNew && ::link(pszExisting, pszNew) == 0;
}

bool RemoveFile(const char* pszPath) { return pszPath && ::unlink(pszPath) == 0; }

bool GetFileMode(const char* pszPath, unsigned* pnMode) {
  struct stat st;
  if (!pszPath || ::stat(pszPath, &st) != 0) return false;
  if (pnMode) *pnMode = static_cast<unsigned>(st.st_mode) & 07777u;
  return true;
}

unsigned long GetProcessNumber() { return static_cast<unsigned long>(::getpid()); }

}  // namespace tarvik_file
