// A lock between processes on one set of files, held through a lock file.
//
// A host and the tarvik command take the same lock before they read or
// change a knowledge base, so that one never saves over what the other has
// just saved. The lock file lies beside the index (beside what a symbolic
// link to the index leads to; LockPathFor); it is created when missing and
// never removed (removing it would let two processes lock two different
// files of one name).
//
// The lock is the operating system's own (flock on POSIX, LockFileEx on
// Windows): it ends with its handle, so a holder that is killed never leaves
// it taken. Exclusive is for whoever may save, shared for readers; many
// shared holders may hold it at once, an exclusive one alone. Two CFileLock
// objects conflict even inside one process.
//
// While it holds the lock exclusively, a CFileLock keeps its process id and
// program name in the lock file ("pid 1234 (tarvik)"); a failed Acquire
// reads them back for GetHolder.
//
// A CFileLock is used by one thread at a time; different objects may be used
// on different threads at once.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/strings.h"
#include "platform/types.h"

class TARVIK_PLATFORM_API CFileLock {
 public:
  CFileLock();
  // Releases the lock when it is held.
  ~CFileLock();
  CFileLock(const CFileLock&) = delete;
  CFileLock& operator=(const CFileLock&) = delete;

  // Why an Acquire failed (GetFailure).
  enum Failure {
    kNoFailure = 0,
    kBusy = 1,          // another holder kept it past the time limit
    kCannotCreate = 2,  // there is no lock file and none may be made: a
                        // folder this user may not write, or a read-only
                        // file system (where no save can succeed either)
    kNotALockFile = 3,  // the lock path cannot serve as a lock file: a
                        // folder, a FIFO, a device, a symbolic link (never
                        // followed, dangling or not), a file this user may
                        // not open, a missing folder, a file system that
                        // takes no lock; GetReason() says which
  };

  // Takes the lock of lpszLockPath (created when missing), exclusive or
  // shared, waiting at most dwTimeoutMs milliseconds (0: try once; INFINITE:
  // wait as long as it takes). A lock already held by this object is
  // released first. Returns TRUE when held. FALSE on failure, holding
  // nothing, with GetFailure() and GetError() set: kBusy with WAIT_TIMEOUT
  // when another holder kept it past the time limit (GetHolder() then says
  // who; an exclusive holder that has not yet written who it is, as it does
  // just after taking the lock, is asked again for up to 200 ms beyond the
  // limit, and the lock is taken if it is given up meanwhile), otherwise
  // the system's error (errno on POSIX, GetLastError on Windows) of opening
  // or locking the file.
  BOOL Acquire(LPCSTR lpszLockPath, BOOL bExclusive, DWORD dwTimeoutMs);
  // Gives the lock up (nothing when none is held). An exclusive holder
  // empties the lock file first.
  void Release();

  BOOL IsHeld() const { return m_hFile != -1; }
  BOOL IsExclusive() const { return m_hFile != -1 && m_bExclusive; }
  // After a failed Acquire: its error (see Acquire); 0 after a good one.
  DWORD GetError() const { return m_dwError; }
  // After an Acquire that timed out: who held the lock, as the holder wrote
  // it ("pid 1234 (tarvik)"), or "another process (shared)" when the
  // holders are readers, who write nothing; "" otherwise.
  const CString& GetHolder() const { return m_strHolder; }
  // After a failed Acquire: a Failure; kNoFailure after a good one.
  int GetFailure() const { return m_nFailure; }
  // After a failure other than kBusy: what is wrong with the lock path, in
  // words that follow its name ("is a folder", "is a symbolic link",
  // "cannot be opened (Permission denied)"); "" otherwise.
  const CString& GetReason() const { return m_strReason; }

  // The lock file of an index: its path with ".lock" appended, after the
  // symbolic links the path names are followed (tarvik_file::ResolveLinks),
  // so that two folders whose index links to one file share one lock. A
  // link that cannot be followed (a loop) gives its own path.
  static CString LockPathFor(LPCSTR lpszIndexPath);

 private:
  intptr_t m_hFile;  // descriptor (POSIX) or HANDLE value (Windows); -1 when none
  BOOL m_bExclusive;
  DWORD m_dwError;
  int m_nFailure;
  CString m_strHolder;
  CString m_strReason;
};
