// A file replaced whole or not at all, written as a stream.
//
// Every file the system writes goes through CAtomicFile: the knowledge
// bases and the index, a downloaded knowledge base, its statement and
// validators, key files, exported documents. A replacement runs:
//
//   Begin   follows the symbolic links the path names (the link stays; the
//           file it leads to is replaced), refuses a target that is not a
//           regular file or is read-only, removes the leftovers of
//           replacements that were killed, creates a temporary file beside
//           the target, exclusively, with the old file's permission bits
//           (or those asked for a new file);
//   Write   as often as there is data;
//   Commit  flushes, syncs and closes the temporary file, gives the old file
//           a second name (kept until the replacement is durable), renames
//           the temporary file over the target, syncs the folder, removes
//           the second name.
//
// A failure at any step undoes what was done: the temporary file is
// removed, and after a failed folder sync the old file is renamed back (a
// new file is removed). Only where the folder cannot give the old file a
// second name (no hard links) does a failed folder sync leave the new
// content in place; Commit still fails. An object destroyed or abandoned
// before Commit removes its temporary file. On Windows a target that
// another program holds open (without sharing deletion) fails at the rename
// step before anything is made beside it.
//
// Leftovers. The temporary name is "<file>.~<pid>-<n>.tmp", the second name
// "<file>.~<pid>-<n>.old"; a name taken (or planted) is skipped for the next
// n. A replacement that is killed leaves them; the next Begin on the file
// removes the .tmp files of processes that are no longer running, and their
// .old files while the file itself exists (an .old file is then a second
// name of an older version). ListLeftovers names them for tools. Earlier
// versions wrote downloads as "<file>.~sync-<pid>-<n>.tmp": such names are
// leftovers too.
//
// Every step goes through CAtomicFileSystem, so that tests can make any of
// them fail. A CAtomicFile is used by one thread at a time; different
// objects may be used on different threads at once.
#pragma once

#include <cstddef>

#include "platform/export.h"
#include "platform/strings.h"

// The steps of a replacement, through which it is done and which tests
// replace (Install). Each returns true on success; on failure it leaves the
// system's error where tarvik_file::LastError() reads it (errno,
// GetLastError), and the replacement keeps that error with its step.
class TARVIK_PLATFORM_API CAtomicFileSystem {
 public:
  // CreateTemp's mode for a file that has no old one: the permission bits a
  // new file gets (0666 less the process's mask).
  static constexpr unsigned kDefaultMode = 0xFFFFFFFFu;

  virtual ~CAtomicFileSystem();
  // Creates a new file exclusively (never follows or replaces an existing
  // name, a planted symbolic link included) with exactly the permission
  // bits mode (or kDefaultMode); returns an open handle or -1.
  virtual int CreateTemp(const char* path, unsigned mode);
  // All n bytes, or false.
  virtual bool Write(int fd, const char* data, size_t n);
  // Pushes buffered bytes to the OS (writes are unbuffered: nothing to do).
  virtual bool Flush(int fd);
  // Pushes the file's data to the device.
  virtual bool Sync(int fd);
  virtual bool Close(int fd);
  // Renames from over to, replacing to atomically.
  virtual bool Rename(const char* from, const char* to);
  // Makes the renames in dir durable.
  virtual bool SyncDir(const char* dir);
  // Removes a name (never what a link points to).
  virtual bool Remove(const char* path);
  // Gives the existing file a second name; fails when it exists.
  virtual bool Link(const char* existing, const char* newName);
  // The installed file system (the real one unless a test replaced it).
  static CAtomicFileSystem* Current();
  // Installs fs (null: the real one); returns the previous one.
  static CAtomicFileSystem* Install(CAtomicFileSystem* fs);
};

class TARVIK_PLATFORM_API CAtomicFile {
 public:
  // Where a replacement failed (GetFailStep). The numbers stay as they are.
  enum Step {
    kStepNone = 0,         // nothing failed
    kStepNoName = 1,       // no path was given
    kStepMemory = 3,       // memory ran out
    kStepLink = 4,         // a symbolic link that cannot be followed (a loop)
    kStepNotAFile = 5,     // the target is a folder, FIFO, device or socket
    kStepReadOnly = 6,     // the target is read-only: no write permission for
                           // this user, no write bit at all, a read-only file
                           // system; on Windows the read-only attribute
    kStepCreate = 9,       // the temporary file cannot be created
    kStepWrite = 10,       // writing it failed (disk full, too large)
    kStepFlush = 11,
    kStepSync = 12,        // it cannot be synced to the device
    kStepClose = 13,
    kStepRename = 14,      // it cannot replace the target (on Windows also:
                           // another program holds the target open)
    kStepSyncFolder = 15,  // the replacement cannot be made durable (undone)
    kStepExists = 16,      // kNewOnly, and the target exists
    kStepNotBegun = 17,    // Write, FinishWriting or Commit without a good
                           // Begin, or Write after FinishWriting
  };
  // Begin's flags.
  enum {
    kReplace = 0,  // replace the target when it exists
    kNewOnly = 1,  // make a new file; an existing target (of any kind) is
                   // never replaced, and Commit fails with kStepExists when
                   // one appeared meanwhile
  };
  static constexpr unsigned kDefaultMode = CAtomicFileSystem::kDefaultMode;

  CAtomicFile();
  // Abandons a replacement that was not committed.
  ~CAtomicFile();
  CAtomicFile(const CAtomicFile&) = delete;
  CAtomicFile& operator=(const CAtomicFile&) = delete;

  // Starts replacing pszPath (see the top of this file). nNewMode: the
  // permission bits (07777) of a file made new, or kDefaultMode; an existing
  // file keeps its own. A replacement begun before is abandoned first. FALSE
  // with GetFailStep() set when the target is refused or the temporary file
  // cannot be made.
  bool Begin(const char* pszPath, unsigned nNewMode = kDefaultMode, int nFlags = kReplace);
  // Appends n bytes to the temporary file. FALSE at the first failure (the
  // replacement is then abandoned).
  bool Write(const char* p, size_t n);
  // Flushes, syncs and closes the temporary file, which may then be read
  // (GetTempPath) before Commit; no more Write. FALSE at the first failure
  // (the replacement is then abandoned). Commit does it when it was not
  // done.
  bool FinishWriting();
  // Puts the temporary file in the target's place. TRUE when the new
  // content is the target's, durably; FALSE with the old file as it was
  // (see the top of this file) and nothing left beside it.
  bool Commit();
  // Removes the temporary file of a replacement not committed; nothing
  // otherwise.
  void Abandon();

  bool IsBegun() const { return m_fd != kNoFile; }
  // The file replaced (where the links lead), after Begin.
  const CString& GetTargetPath() const { return m_strTarget; }
  // The temporary file while the replacement is under way; "" otherwise.
  const CString& GetTempPath() const { return m_strTemp; }
  // After a failure: its step and the system's error (0 where there is
  // none); kStepNone and 0 after a success.
  int GetFailStep() const { return m_nFailStep; }
  unsigned GetFailError() const { return m_nFailError; }

  // The failure in words for people: the step's phrase ("cannot write the
  // temporary file"), then the system's error after ": " when there is one;
  // "" after a success.
  CString GetFailText() const;
  // A step's phrase; "" for kStepNone and a number that is no step.
  static const char* StepText(int nStep);

  // Begin, Write and Commit of the n bytes at p, in one call.
  static bool WriteFile(const char* pszPath, const char* p, size_t n, int* pnFailStep = nullptr,
                        unsigned* pnFailError = nullptr, unsigned nNewMode = kDefaultMode, int nFlags = kReplace);

  // The leftovers of pszPath (after its links) whose process is no longer
  // running, as full paths, appended to arrPaths. Their count, or -1 when
  // the folder cannot be read.
  static int ListLeftovers(const char* pszPath, CStringArray& arrPaths);

 private:
  bool Fail(int nStep, bool bSystemError);

  // m_fd when no replacement is under way, and when its file is closed.
  static constexpr int kNoFile = -1;
  static constexpr int kClosed = -2;

  CAtomicFileSystem* m_fs;
  int m_fd;
  bool m_bHasOld;
  int m_nFlags;
  CString m_strTarget;
  CString m_strTemp;
  int m_nFailStep;
  unsigned m_nFailError;
};
