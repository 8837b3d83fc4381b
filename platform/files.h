// Whole-file reading and the primitives of an atomic file replacement.
//
// Paths are byte strings in the host's code page. Handles are small integers
// (-1 is none). Every function may be called from any thread; a handle is
// used by one thread at a time.
#pragma once

#include <cstddef>

#include "platform/export.h"
#include "platform/strings.h"

namespace tarvik_file {

// Results of ReadWholeFile.
enum {
  kReadOK = 0,
  kReadCannotOpen = 1,  // missing, not permitted, or not a file
  kReadFailed = 2,      // an error part way through
  kReadTooLarge = 3,    // more than nMaxBytes; not read beyond the limit
};

// Reads the whole file into strOut (which may then hold NUL bytes). The size
// is checked before the contents are read. strOut is unspecified after a
// failure.
TARVIK_PLATFORM_API int ReadWholeFile(const char* pszPath, size_t nMaxBytes, CString& strOut);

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

}  // namespace tarvik_file
