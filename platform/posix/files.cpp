// POSIX backend of platform/files.h.
#include "platform/files.h"

#include "platform/FileReadBackend.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarvik_fileread {

// Makes the POSIX system calls beneath whole-file reading and atomic file replacement. The reading
// half is driven by ReadWholeFile and MapWholeFile, which open and size a file, then read or map
// it through a plain file descriptor kept in an intptr_t. The other half is a set of separate
// primitives that report by return value and leave the cause in errno, where LastError picks it
// up. Cleanup that could overwrite errno is therefore preceded by saving it.
const unsigned kNoSuchFile = ENOENT;

// h and nSize are set only with kReadOK; on any failure the descriptor is already closed, so the
// caller has nothing to release.
int Open(const char* pszPath, intptr_t& h, unsigned long long& nSize, unsigned& nError) {
  // O_NONBLOCK: opening a FIFO that no one writes returns at once.
  int fd;
  do {
    fd = ::open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    nError = static_cast<unsigned>(errno);
    return tarvik_file::kReadCannotOpen;
  }
  struct stat st;
  // Checking the descriptor rather than the path makes sure that the file examined is the one
  // later read, even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    nError = static_cast<unsigned>(errno);
    ::close(fd);
    return tarvik_file::kReadFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return tarvik_file::kReadNotAFile;
  }
  h = fd;
  nSize = static_cast<unsigned long long>(st.st_size);
  return tarvik_file::kReadOK;
}

// Loops until n bytes have come or the file ends, so a count below n means end of file.
// ReadWholeFile relies on this: for a 10-byte file it asks for 11, gets 10 and stops.
long long Read(intptr_t h, char* p, size_t n, unsigned& nError) {
  const int fd = static_cast<int>(h);
  size_t nDone = 0;
  while (nDone < n) {
    const size_t nChunk = n - nDone > (size_t{1} << 30) ? (size_t{1} << 30) : n - nDone;
    const ssize_t r = ::read(fd, p + nDone, nChunk);
    if (r < 0) {
      if (errno == EINTR) continue;
      nError = static_cast<unsigned>(errno);
      return -1;
    }
    if (r == 0) break;
    nDone += static_cast<size_t>(r);
  }
  return static_cast<long long>(nDone);
}

void Close(intptr_t h) { ::close(static_cast<int>(h)); }

// n must not be 0, which mmap refuses; MapWholeFile handles empty files before coming here. The
// mapping outlives the descriptor, so h may be closed at once.
const char* Map(intptr_t h, size_t n, unsigned& nError) {
  void* p = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE, static_cast<int>(h), 0);
  if (p == MAP_FAILED) {
    nError = static_cast<unsigned>(errno);
    return nullptr;
  }
  return static_cast<const char*>(p);
}

void Unmap(const char* p, size_t n) { ::munmap(const_cast<char*>(p), n); }

}  // namespace tarvik_fileread

namespace tarvik_file {

unsigned LastError() { return static_cast<unsigned>(errno); }

CString ErrorText(unsigned nError) {
  char buf[256];
  buf[0] = '\0';
  // The GNU strerror_r may return a static text instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* p = ::strerror_r(static_cast<int>(nError), buf, sizeof buf);
  return CString(p ? p : "");
#else
  // This strerror_r returns a status instead of a text; when it fails, the bare number is shown.
  if (::strerror_r(static_cast<int>(nError), buf, sizeof buf) != 0) std::snprintf(buf, sizeof buf, "error %u", nError);
  return CString(buf);
#endif
}

// stat follows links, so a dangling link counts as not existing. *pInfo is filled on failure too,
// with everything false or 0.
bool GetFileInfo(const char* pszPath, FileInfo* pInfo) {
  FileInfo info = {false, false, false, 0};
  struct stat st;
  bool bOK = false;
  if (pszPath && ::stat(pszPath, &st) == 0) {
    info.bExists = true;
    info.bRegular = S_ISREG(st.st_mode);
    info.nMode = static_cast<unsigned>(st.st_mode) & 07777u;
    // No write bit at all counts even for a user the permissions do not
    // bind (root): the file was made read-only on purpose.
    info.bReadOnly = (st.st_mode & 0222) == 0 || (::access(pszPath, W_OK) != 0 && (errno == EACCES || errno == EROFS));
    bOK = true;
  } else if (!pszPath) {
    errno = EINVAL;
  }
  if (pInfo) *pInfo = info;
  return bOK;
}

int GetNameKind(const char* pszPath) {
  struct stat st;
  if (!pszPath || !*pszPath) {
    errno = ENOENT;
    return kNameMissing;
  }
  // ENOTDIR means that something earlier in the path is not a folder, so the name cannot exist.
  if (::lstat(pszPath, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? kNameMissing : kNameUnknown;
  if (S_ISREG(st.st_mode)) return kNameFile;
  if (S_ISDIR(st.st_mode)) return kNameFolder;
  if (S_ISLNK(st.st_mode)) return kNameLink;
  if (S_ISFIFO(st.st_mode)) return kNameFifo;
  return kNameOther;
}

bool ResolveLinks(const char* pszPath, CString& strOut) {
  if (!pszPath) {
    errno = EINVAL;
    return false;
  }
  CString strPath(pszPath);
  // The bound ends a cycle such as a -> b -> a, which would otherwise loop forever.
  for (int nHops = 0; nHops < 40; ++nHops) {
    struct stat st;
    if (::lstat(strPath, &st) != 0 || !S_ISLNK(st.st_mode)) {
      strOut = strPath;  // not a link (or no such name): the path to write
      return true;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlink(strPath, target, sizeof target - 1);
    if (n < 0) return false;
    // readlink cuts a long target without saying so, so a full buffer is treated as too long.
    if (n == static_cast<ssize_t>(sizeof target - 1)) {
      errno = ENAMETOOLONG;
      return false;
    }
    target[n] = '\0';
    if (target[0] == '/') {
      strPath = target;
    } else {
      // Keeps the link's folder with its slash: link "kb/a" to "../b" gives "kb/../b", and a bare
      // "a" to "b" gives "b".
      int nSlash = strPath.GetLength();
      while (nSlash > 0 && strPath[nSlash - 1] != '/') --nSlash;
      strPath = strPath.Left(nSlash) + target;
    }
  }
  errno = ELOOP;
  return false;
}

bool ListFolder(const char* pszDir, CStringArray& arrNames) {
  DIR* d = ::opendir(pszDir && *pszDir ? pszDir : ".");
  if (!d) return false;
  struct Closer {
    DIR* d;
    ~Closer() {
      if (d) ::closedir(d);
    }
  } closer{d};  // also when adding a name runs out of memory
  for (;;) {
    // readdir returns null both at the end and on error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    arrNames.Add(CString(e->d_name));
  }
  const int nErr = errno;
  // Disarms the guard so that the folder is not closed twice.
  closer.d = nullptr;
  ::closedir(d);
  errno = nErr;
  return nErr == 0;
}

bool ProcessExists(unsigned long nPid) {
  if (nPid == 0 || nPid > static_cast<unsigned long>(INT_MAX)) return false;
  // Signal 0 delivers nothing and only tests the target; EPERM still proves that the process
  // exists.
  return ::kill(static_cast<pid_t>(nPid), 0) == 0 || errno != ESRCH;
}

int CreateExclusive(const char* pszPath, unsigned nMode, bool bDefaultMode) {
  if (!pszPath || !*pszPath) return -1;
  int fd;
  do {
    // Without the default mode the file starts private at 0600, and fchmod then sets nMode
    // exactly, since the process mask does not apply to it.
    fd = ::open(pszPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                bDefaultMode ? 0666 : 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (!bDefaultMode && ::fchmod(fd, static_cast<mode_t>(nMode & 07777)) != 0) {
    const int nErr = errno;
    ::close(fd);
    ::unlink(pszPath);
    errno = nErr;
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
    // No progress without an error would repeat endlessly, so it is reported as EIO.
    if (r == 0) {
      errno = EIO;
      return false;
    }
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
  errno = nErr;
  // EINVAL and ENOTSUP mean that the file system cannot sync a folder, which counts as success.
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

// Open descriptors do not stop rename or unlink on POSIX.
bool IsHeldOpen(const char* /*pszPath*/) { return false; }

}  // namespace tarvik_file
