// Windows backend of platform/files.h, over the ANSI file functions (paths
// are in the host's code page). A handle is a C run-time descriptor that
// owns the Win32 file handle.
#include "platform/files.h"

#include "platform/FileReadBackend.h"

#include <climits>
#include <cstring>

#include <fcntl.h>
#include <io.h>

#include "platform/win32api.h"

namespace tarvik_file {

namespace {

// Reads, writes, renames and lists files through Win32 calls, and answers questions about paths,
// error codes and processes. A new file can pass from CreateExclusive through WriteAll, SyncFile
// and CloseFile, after which ReplaceFile or LinkFile gives it its final name. WriteAll and
// SyncFile look up the Win32 handle under the descriptor on each call; the descriptor keeps owning
// it, so it must not be closed separately. A failed Win32 call leaves its cause in the thread's
// last error, which LastError reads and ErrorText words, while ReadWholeFile hands out its own
// code and error number.
HANDLE OsHandle(int fd) {
  const intptr_t h = _get_osfhandle(fd);
  return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

// Wraps h in a descriptor; closes h and returns -1 when that fails.
int Adopt(HANDLE h, int nFlags) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), nFlags);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

}  // namespace

}  // namespace tarvik_file

namespace tarvik_fileread {

const unsigned kNoSuchFile = ERROR_FILE_NOT_FOUND;

int Open(const char* pszPath, intptr_t& h, unsigned long long& nSize, unsigned& nError) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open; it is told
  // apart from a file that may not be read by its attributes.
  HANDLE hFile = ::CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) {
    nError = ::GetLastError();
    const DWORD dwAttr = ::GetFileAttributesA(pszPath);
    if (dwAttr != INVALID_FILE_ATTRIBUTES && (dwAttr & FILE_ATTRIBUTE_DIRECTORY)) {
      nError = 0;
      return tarvik_file::kReadNotAFile;
    }
    return tarvik_file::kReadCannotOpen;
  }
  // Pipes, consoles and devices are not read at all.
  if (::GetFileType(hFile) != FILE_TYPE_DISK) {
    ::CloseHandle(hFile);
    return tarvik_file::kReadNotAFile;
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(hFile, &size)) {
    nError = ::GetLastError();
    ::CloseHandle(hFile);
    return tarvik_file::kReadFailed;
  }
  h = reinterpret_cast<intptr_t>(hFile);
  nSize = static_cast<unsigned long long>(size.QuadPart);
  return tarvik_file::kReadOK;
}

long long Read(intptr_t h, char* p, size_t n, unsigned& nError) {
  HANDLE hFile = reinterpret_cast<HANDLE>(h);
  size_t nDone = 0;
  while (nDone < n) {
    const size_t nWant = n - nDone > (size_t{1} << 30) ? (size_t{1} << 30) : n - nDone;
    DWORD nGot = 0;
    if (!::ReadFile(hFile, p + nDone, static_cast<DWORD>(nWant), &nGot, nullptr)) {
      nError = ::GetLastError();
      return -1;
    }
    if (nGot == 0) break;
    nDone += nGot;
  }
  return static_cast<long long>(nDone);
}

void Close(intptr_t h) { ::CloseHandle(reinterpret_cast<HANDLE>(h)); }

const char* Map(intptr_t h, size_t n, unsigned& nError) {
  // The view keeps the mapping (and the file) open after both handles go.
  HANDLE hMap = ::CreateFileMappingA(reinterpret_cast<HANDLE>(h), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!hMap) {
    nError = ::GetLastError();
    return nullptr;
  }
  const void* p = ::MapViewOfFile(hMap, FILE_MAP_READ, 0, 0, n);
  if (!p) nError = ::GetLastError();
  ::CloseHandle(hMap);
  return static_cast<const char*>(p);
}

void Unmap(const char* p, size_t /*n*/) { ::UnmapViewOfFile(p); }

}  // namespace tarvik_fileread

namespace tarvik_file {

int CreateExclusive(const char* pszPath, unsigned nMode, bool bDefaultMode) {
  if (!pszPath || !*pszPath) return -1;
  // CREATE_NEW fails for any existing name; FILE_FLAG_OPEN_REPARSE_POINT
  // keeps a symbolic link there from being followed. Windows files have no
  // permission bits: a mode without the owner's write bit is ignored here
  // rather than made read-only, which would keep the later replacement from
  // working.
  (void)nMode;
  (void)bDefaultMode;
  // Share mode 0 keeps others from opening the file until the descriptor is closed.
  HANDLE h = ::CreateFileA(pszPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const int fd = Adopt(h, _O_WRONLY | _O_BINARY);
  // CREATE_NEW succeeded, so the name is this call's own to delete. Adopt has already closed the
  // handle, which would otherwise block the deletion.
  if (fd < 0) ::DeleteFileA(pszPath);
  return fd;
}

bool WriteAll(int fd, const char* p, size_t n) {
  HANDLE h = OsHandle(fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  while (n > 0) {
    const DWORD nChunk = static_cast<DWORD>(n > (size_t{1} << 30) ? (size_t{1} << 30) : n);
    DWORD nDone = 0;
    // A write that succeeds with no progress counts as failure, or the loop would never end. Bytes
    // already written stay in the file.
    if (!::WriteFile(h, p, nChunk, &nDone, nullptr) || nDone == 0) return false;
    p += nDone;
    n -= nDone;
  }
  return true;
}

bool SyncFile(int fd) {
  HANDLE h = OsHandle(fd);
  return h != INVALID_HANDLE_VALUE && ::FlushFileBuffers(h) != 0;
}

bool CloseFile(int fd) { return _close(fd) == 0; }

bool ReplaceFile(const char* pszFrom, const char* pszTo) {
  // Without MOVEFILE_COPY_ALLOWED, moving a file to another volume fails instead of turning into a
  // copy.
  return pszFrom && pszTo && ::MoveFileExA(pszFrom, pszTo, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Flushes nothing and does not check that the folder exists; ReplaceFile asks for write-through
// itself.
bool SyncDirectory(const char* pszDir) { return pszDir != nullptr; }

bool LinkFile(const char* pszExisting, const char* pszNew) {
  // CreateHardLinkA takes the new name first, hence the swapped arguments.
  return pszExisting && pszNew && ::CreateHardLinkA(pszNew, pszExisting, nullptr) != 0;
}

bool RemoveFile(const char* pszPath) { return pszPath && ::DeleteFileA(pszPath) != 0; }

bool GetFileMode(const char* pszPath, unsigned* pnMode) {
  if (!pszPath) return false;
  const DWORD dwAttr = ::GetFileAttributesA(pszPath);
  if (dwAttr == INVALID_FILE_ATTRIBUTES) return false;
  // The mode is made up from the read-only attribute alone.
  if (pnMode) *pnMode = (dwAttr & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u;
  return true;
}

unsigned LastError() { return ::GetLastError(); }

CString ErrorText(unsigned nError) {
  char buf[512];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, nError,
                             MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, sizeof buf, nullptr);
  // Falls back to the system's choice of language when no English text is found.
  if (n == 0)
    n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, nError, 0, buf,
                         sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
  if (n == 0) return CString();
  return CString(buf, static_cast<int>(n));
}

bool GetFileInfo(const char* pszPath, FileInfo* pInfo) {
  FileInfo info = {false, false, false, 0};
  bool bOK = false;
  const DWORD dwAttr = pszPath ? ::GetFileAttributesA(pszPath) : INVALID_FILE_ATTRIBUTES;
  if (dwAttr != INVALID_FILE_ATTRIBUTES) {
    info.bExists = true;
    info.bRegular = (dwAttr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    info.bReadOnly = (dwAttr & FILE_ATTRIBUTE_READONLY) != 0;
    info.nMode = info.bReadOnly ? 0444u : 0666u;
    bOK = true;
  } else if (!pszPath) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
  }
  // Filled on failure too, with every flag false and mode 0.
  if (pInfo) *pInfo = info;
  return bOK;
}

int GetNameKind(const char* pszPath) {
  if (!pszPath || !*pszPath) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return kNameMissing;
  }
  const DWORD dwAttr = ::GetFileAttributesA(pszPath);
  if (dwAttr == INVALID_FILE_ATTRIBUTES) {
    const DWORD dwErr = ::GetLastError();
    return dwErr == ERROR_FILE_NOT_FOUND || dwErr == ERROR_PATH_NOT_FOUND ? kNameMissing : kNameUnknown;
  }
  if (dwAttr & FILE_ATTRIBUTE_REPARSE_POINT) return kNameLink;
  if (dwAttr & FILE_ATTRIBUTE_DIRECTORY) return kNameFolder;
  if (dwAttr & FILE_ATTRIBUTE_DEVICE) return kNameOther;
  return kNameFile;
}

bool ResolveLinks(const char* pszPath, CString& strOut) {
  if (!pszPath) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The path is handed back as given, with no link followed and no check that it exists.
  strOut = pszPath;
  return true;
}

// Appends bare names, subfolders included, without clearing arrNames first; after a failure it may
// hold a partial list.
bool ListFolder(const char* pszDir, CStringArray& arrNames) {
  CString strPattern(pszDir && *pszDir ? pszDir : ".");
  strPattern += "\\*";
  WIN32_FIND_DATAA fd;
  HANDLE h = ::FindFirstFileA(strPattern, &fd);
  // No match at all counts as an empty folder, not an error.
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  struct Closer {
    HANDLE h;
    ~Closer() {
      if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
    }
  } closer{h};  // also when adding a name runs out of memory
  do {
    if (std::strcmp(fd.cFileName, ".") == 0 || std::strcmp(fd.cFileName, "..") == 0) continue;
    arrNames.Add(CString(fd.cFileName));
  } while (::FindNextFileA(h, &fd));
  // FindNextFileA returns zero both at the end and on error, and only this code tells them apart.
  // It is saved because FindClose may change it, then restored for LastError.
  const DWORD dwErr = ::GetLastError();
  // Disarms the guard so the handle is not closed twice.
  closer.h = INVALID_HANDLE_VALUE;
  ::FindClose(h);
  ::SetLastError(dwErr);
  return dwErr == ERROR_NO_MORE_FILES;
}

bool ProcessExists(unsigned long nPid) {
  if (nPid == 0) return false;
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(nPid));
  if (!h) return ::GetLastError() != ERROR_INVALID_PARAMETER;  // denied: it exists
  DWORD dwCode = 0;
  // An ended process can still be opened while someone holds a handle to it, so the exit code
  // decides. A failed query counts as running.
  const bool bRunning = !::GetExitCodeProcess(h, &dwCode) || dwCode == STILL_ACTIVE;
  ::CloseHandle(h);
  return bRunning;
}

unsigned long GetProcessNumber() { return static_cast<unsigned long>(::GetCurrentProcessId()); }

bool IsHeldOpen(const char* pszPath) {
  if (!pszPath || !*pszPath) return false;
  // A replacement needs the right to delete the old name, which a program
  // that opened the file without FILE_SHARE_DELETE denies everyone.
  HANDLE h = ::CreateFileA(pszPath, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(h);
  return false;
}

}  // namespace tarvik_file
