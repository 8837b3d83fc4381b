// Whole-file reading, the primitives of an atomic file replacement (see
// platform/AtomicFile.h for the replacement itself) and the parts of a path.
//
// Paths are byte strings in the host's code page. Handles are small integers
// (-1 is none). Every function may be called from any thread; a handle is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>

#include "platform/export.h"
#include "platform/strings.h"

namespace tarvik_file {

// Results of ReadWholeFile.
enum {
  kReadOK = 0,
  kReadCannotOpen = 1,  // missing or not permitted
  kReadFailed = 2,      // an error part way through
  kReadTooLarge = 3,    // more than nMaxBytes; not read beyond the limit
  kReadNotAFile = 4,    // a folder, FIFO, device, socket: anything but a regular (disk) file
};

// Reads the whole file into strOut (which may then hold NUL bytes). The file
// is opened without waiting (a FIFO with no writer does not block) and read
// only when it is a regular file (on Windows: a disk file); its size is
// checked before the contents are read. strOut is undefined after a
// failure; *pnError (when given) then holds the system's error (errno,
// GetLastError), 0 where there is none (kReadTooLarge, kReadNotAFile).
TARVIK_PLATFORM_API int ReadWholeFile(const char* pszPath, size_t nMaxBytes, CString& strOut,
                                      unsigned* pnError = nullptr);

// The bytes of a whole file, mapped read-only in place of a copy (see
// MapWholeFile). Not copyable; the view goes with the object.
class TARVIK_PLATFORM_API CFileView {
 public:
  CFileView() = default;
  ~CFileView();
  CFileView(const CFileView&) = delete;
  CFileView& operator=(const CFileView&) = delete;
  const char* Data() const { return m_pData; }
  size_t Size() const { return m_nSize; }
  // Gives the view up: the object is then empty.
  void Release();

 private:
  friend TARVIK_PLATFORM_API int MapWholeFile(const char*, size_t, CFileView&, unsigned*);
  const char* m_pData = "";
  size_t m_nSize = 0;
  bool m_bMapped = false;
};

// The whole file, as ReadWholeFile reads it (the same checks and results),
// mapped into view instead of copied: the file's first Size() bytes as its
// size was when opened (an empty file gives an empty view). The view reads
// what the file holds while it lasts: on POSIX a file cut short by another
// program meanwhile makes reading past its new end fail with SIGBUS, so map
// only files that are replaced by renaming (as the library saves them), and
// give the view up once read; on Windows the file cannot be replaced while
// the view lasts. view is empty after a failure.
TARVIK_PLATFORM_API int MapWholeFile(const char* pszPath, size_t nMaxBytes, CFileView& view,
                                     unsigned* pnError = nullptr);

// The system's error of the last failing call of this thread: errno on
// POSIX, GetLastError on Windows. Each function below that fails leaves it
// set; read it before any other call.
TARVIK_PLATFORM_API unsigned LastError();
// A text for people describing a system error ("No space left on device").
TARVIK_PLATFORM_API CString ErrorText(unsigned nError);

// What a name is, following symbolic links.
struct FileInfo {
  bool bExists;    // the name (or what its links lead to) exists
  bool bRegular;   // a regular (disk) file
  bool bReadOnly;  // a file the user may not write: on POSIX no write
                   // permission for this user (or no write bit at all) or a
                   // read-only file system; on Windows the read-only attribute
  unsigned nMode;  // its permission bits (07777)
};
// Fills *pInfo; FALSE with bExists false when the name does not exist,
// FALSE with LastError() set when it cannot be looked at.
TARVIK_PLATFORM_API bool GetFileInfo(const char* pszPath, FileInfo* pInfo);
// What a name itself is, a symbolic link not followed (on Windows a
// reparse point counts as a link; there are no FIFOs).
enum NameKind {
  kNameMissing = 0,  // no such name
  kNameFile = 1,     // a regular (disk) file
  kNameFolder = 2,
  kNameLink = 3,     // a symbolic link, dangling or not
  kNameFifo = 4,
  kNameOther = 5,    // a device, a socket
  kNameUnknown = 6,  // it cannot be looked at (LastError() set)
};
TARVIK_PLATFORM_API int GetNameKind(const char* pszPath);
// The path that a save of pszPath should replace: pszPath itself, or, when
// it is a symbolic link, what the link (and any link it names) leads to, a
// relative target taken from the link's folder. The result need not exist
// (a link to a name not yet made). FALSE, with LastError() set, for a chain
// of links too long or a link that cannot be read. On Windows the path
// itself.
TARVIK_PLATFORM_API bool ResolveLinks(const char* pszPath, CString& strOut);
// The names (not paths) in the folder, "." and ".." left out, in no order.
// FALSE, with LastError() set, when the folder cannot be read.
TARVIK_PLATFORM_API bool ListFolder(const char* pszDir, CStringArray& arrNames);
// FALSE only when no process with this id is running (one that exists but
// may not be signalled or opened still counts as running).
TARVIK_PLATFORM_API bool ProcessExists(unsigned long nPid);

// Creates pszPath as a new file open for writing, exclusively: it fails when
// the name exists in any form, and a symbolic link there is never followed.
// The file gets exactly the permission bits nMode (07777), or with bDefaultMode
// those a new file gets (0666 less the process's mask). Returns the handle,
// or -1.
TARVIK_PLATFORM_API int CreateExclusive(const char* pszPath, unsigned nMode, bool bDefaultMode);
// Writes all n bytes (retrying short writes). FALSE on any error.
TARVIK_PLATFORM_API bool WriteAll(int fd, const char* p, size_t n);
// Pushes the file's data to the storage device.
TARVIK_PLATFORM_API bool SyncFile(int fd);
TARVIK_PLATFORM_API bool CloseFile(int fd);
// Renames pszFrom to pszTo, replacing pszTo atomically when it exists.
TARVIK_PLATFORM_API bool ReplaceFile(const char* pszFrom, const char* pszTo);
// Makes a rename inside the folder durable (nothing to do on Windows, nor
// on a file system that cannot sync a folder).
TARVIK_PLATFORM_API bool SyncDirectory(const char* pszDir);
// Gives the existing file pszExisting a second name pszNew (a hard link);
// fails when pszNew exists in any form or the file system has no links.
TARVIK_PLATFORM_API bool LinkFile(const char* pszExisting, const char* pszNew);
// Removes the name (a symbolic link itself, never what it points to).
TARVIK_PLATFORM_API bool RemoveFile(const char* pszPath);
// The permission bits (07777) of an existing file, following links; FALSE
// when there is none.
TARVIK_PLATFORM_API bool GetFileMode(const char* pszPath, unsigned* pnMode);
// The calling process's id.
TARVIK_PLATFORM_API unsigned long GetProcessNumber();

// Whether another program holds the file open so that it may be neither
// replaced nor removed (Windows: opened without sharing deletion). Always
// false on POSIX, and for a name that does not exist.
TARVIK_PLATFORM_API bool IsHeldOpen(const char* pszPath);

// ---- Parts of a path -------------------------------------------------------------
// A separator is '/' on POSIX; '/' or '\\' on Windows, where a byte 0x5C
// that is the second byte of a two-byte character of code page 936 (運 is
// DF 5C) belongs to the character and separates nothing.

// The length of the folder part of the n bytes at p, its last separator
// included: 0 for a bare name.
TARVIK_PLATFORM_API size_t FolderPrefixLength(const char* p, size_t n);
// The folder part with its separator, to put a name after ("" for a bare
// name): "kb/web.widl" gives "kb/".
TARVIK_PLATFORM_API CString FolderPrefixOf(const CString& strPath);
// The folder that holds the path's last name: "." for a bare name, "/" for
// a name in the root (on Windows "C:\\" for one in a drive's root), the folder
// part without its last separator otherwise.
TARVIK_PLATFORM_API CString FolderOf(const CString& strPath);
// The last name of the path (after the folder part).
TARVIK_PLATFORM_API CString BaseNameOf(const CString& strPath);
// strName inside strFolder: strName alone for an empty folder, no second
// separator when the folder ends with one.
TARVIK_PLATFORM_API CString JoinPath(const CString& strFolder, const CString& strName);

inline std::string FolderPrefixOf(const std::string& strPath) {
  return strPath.substr(0, FolderPrefixLength(strPath.data(), strPath.size()));
}
inline std::string BaseNameOf(const std::string& strPath) {
  return strPath.substr(FolderPrefixLength(strPath.data(), strPath.size()));
}
inline std::string FolderOf(const std::string& strPath) {
  return ToStdString(FolderOf(ToCString(strPath)));
}
inline std::string JoinPath(const std::string& strFolder, const std::string& strName) {
  return ToStdString(JoinPath(ToCString(strFolder), ToCString(strName)));
}

}  // namespace tarvik_file
