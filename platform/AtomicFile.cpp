// CAtomicFile and its file-system seam (platform/AtomicFile.h), over the
// primitives of platform/files.h.
#include "platform/AtomicFile.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/files.h"
#include "platform/nothrow.h"

// ---- The seam -----------------------------------------------------------------
CAtomicFileSystem::~CAtomicFileSystem() = default;

int CAtomicFileSystem::CreateTemp(const char* path, unsigned mode) {
  return tarvik_file::CreateExclusive(path, mode, mode == kDefaultMode);
}
bool CAtomicFileSystem::Write(int fd, const char* data, size_t n) { return tarvik_file::WriteAll(fd, data, n); }
bool CAtomicFileSystem::Flush(int /*fd*/) { return true; }
bool CAtomicFileSystem::Sync(int fd) { return tarvik_file::SyncFile(fd); }
bool CAtomicFileSystem::Close(int fd) { return tarvik_file::CloseFile(fd); }
bool CAtomicFileSystem::Rename(const char* from, const char* to) { return tarvik_file::ReplaceFile(from, to); }
bool CAtomicFileSystem::SyncDir(const char* dir) { return tarvik_file::SyncDirectory(dir); }
bool CAtomicFileSystem::Remove(const char* path) { return tarvik_file::RemoveFile(path); }
bool CAtomicFileSystem::Link(const char* existing, const char* newName) {
  return tarvik_file::LinkFile(existing, newName);
}

namespace {

std::atomic<CAtomicFileSystem*> g_pInstalledFS{nullptr};

CAtomicFileSystem* RealFileSystem() {
  static CAtomicFileSystem real;
  return &real;
}

std::atomic<unsigned> g_nSideCounter{0};
constexpr int kCreateAttempts = 8;

// A name beside strPath that no one else uses: the process id and a counter.
CString SideName(const CString& strPath, const char* pszKind) {
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".~%lu-%u.%s", tarvik_file::GetProcessNumber(),
                g_nSideCounter.fetch_add(1, std::memory_order_relaxed), pszKind);
  return strPath + suffix;
}

// When strName is "<base>.~<pid>-<n>.tmp" or ".old" (or an earlier
// version's "<base>.~sync-<pid>-<n>.tmp"), its pid and kind.
bool ParseSideName(const CString& strName, const CString& strBase, unsigned long* pnPid, bool* pbOld) {
  const int nBase = strBase.GetLength();
  if (strName.GetLength() < nBase + 8 || std::strncmp(strName.GetString(), strBase.GetString(), nBase) != 0)
    return false;
  const char* p = strName.GetString() + nBase;
  if (p[0] != '.' || p[1] != '~') return false;
  p += 2;
  const bool bEarlierDownload = std::strncmp(p, "sync-", 5) == 0;
  if (bEarlierDownload) p += 5;
  unsigned long nPid = 0;
  const char* pDigits = p;
  while (*p >= '0' && *p <= '9' && p - pDigits < 12) nPid = nPid * 10 + static_cast<unsigned long>(*p++ - '0');
  if (p == pDigits || *p++ != '-') return false;
  pDigits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == pDigits) return false;
  if (std::strcmp(p, ".tmp") == 0) *pbOld = false;
  else if (std::strcmp(p, ".old") == 0 && !bEarlierDownload) *pbOld = true;
  else return false;
  *pnPid = nPid;
  return true;
}

// The leftovers of strTarget (a path with no link to follow) of processes
// no longer running; with bOldToo false the .old ones are left out.
int FindLeftovers(const CString& strTarget, bool bOldToo, CStringArray& arrPaths) {
  const CString strPrefix = tarvik_file::FolderPrefixOf(strTarget);
  const CString strBase = tarvik_file::BaseNameOf(strTarget);
  CStringArray arrNames;
  if (!tarvik_file::ListFolder(tarvik_file::FolderOf(strTarget), arrNames)) return -1;
  const unsigned long nSelf = tarvik_file::GetProcessNumber();
  int nFound = 0;
  for (int i = 0; i < arrNames.GetSize(); ++i) {
    unsigned long nPid = 0;
    bool bOld = false;
    if (!ParseSideName(arrNames[i], strBase, &nPid, &bOld)) continue;
    if (nPid == nSelf || tarvik_file::ProcessExists(nPid) || (bOld && !bOldToo)) continue;
    arrPaths.Add(strPrefix + arrNames[i]);
    ++nFound;
  }
  return nFound;
}

// Removes the second name of the old file unless Disarm is called; runs
// also when an allocation failure unwinds the commit.
class SecondName {
 public:
  explicit SecondName(CAtomicFileSystem* fs) : m_fs(fs) {}
  ~SecondName() {
    if (m_bArmed) m_fs->Remove(m_strPath);
  }
  SecondName(const SecondName&) = delete;
  SecondName& operator=(const SecondName&) = delete;
  void Arm(CString&& strPath) {
    m_strPath = std::move(strPath);
    m_bArmed = true;
  }
  void Disarm() { m_bArmed = false; }
  bool IsArmed() const { return m_bArmed; }
  const CString& Path() const { return m_strPath; }

 private:
  CAtomicFileSystem* m_fs;
  CString m_strPath;
  bool m_bArmed = false;
};

}  // namespace

CAtomicFileSystem* CAtomicFileSystem::Current() {
  CAtomicFileSystem* p = g_pInstalledFS.load(std::memory_order_acquire);
  return p ? p : RealFileSystem();
}

CAtomicFileSystem* CAtomicFileSystem::Install(CAtomicFileSystem* fs) {
  CAtomicFileSystem* pOld = g_pInstalledFS.exchange(fs, std::memory_order_acq_rel);
  return pOld ? pOld : RealFileSystem();
}

// ---- CAtomicFile --------------------------------------------------------------
CAtomicFile::CAtomicFile()
    : m_fs(nullptr), m_fd(kNoFile), m_bHasOld(false), m_nFlags(kReplace), m_nFailStep(kStepNone), m_nFailError(0) {}

CAtomicFile::~CAtomicFile() { Abandon(); }

bool CAtomicFile::Fail(int nStep, bool bSystemError) {
  m_nFailStep = nStep;
  m_nFailError = bSystemError ? tarvik_file::LastError() : 0;
  Abandon();
  return false;
}

void CAtomicFile::Abandon() {
  if (m_fd == kNoFile) return;
  if (m_fd >= 0) m_fs->Close(m_fd);
  m_fd = kNoFile;
  if (!m_strTemp.IsEmpty()) m_fs->Remove(m_strTemp);
  m_strTemp.Empty();
}

bool CAtomicFile::Begin(const char* pszPath, unsigned nNewMode, int nFlags) {
  Abandon();
  m_nFailStep = kStepNone;
  m_nFailError = 0;
  m_nFlags = nFlags;
  m_fs = CAtomicFileSystem::Current();
  const bool bOK = NoThrowCall(false, [&] {
    m_strTarget.Empty();
    if (!pszPath || !*pszPath) return Fail(kStepNoName, false);
    if (!tarvik_file::ResolveLinks(pszPath, m_strTarget)) return Fail(kStepLink, true);
    tarvik_file::FileInfo info;
    m_bHasOld = tarvik_file::GetFileInfo(m_strTarget, &info) && info.bExists;
    if (m_bHasOld && (nFlags & kNewOnly)) return Fail(kStepExists, false);
    if (!m_bHasOld && (nFlags & kNewOnly) && tarvik_file::GetNameKind(m_strTarget) != tarvik_file::kNameMissing)
      return Fail(kStepExists, false);  // a dangling link, or a name that cannot be looked at
    if (m_bHasOld && !info.bRegular) return Fail(kStepNotAFile, false);
    if (m_bHasOld && info.bReadOnly) return Fail(kStepReadOnly, false);
    const unsigned nMode = m_bHasOld ? info.nMode : nNewMode;

    // What killed replacements left (best effort: a name that will not go
    // stays).
    CStringArray arrLeft;
    if (FindLeftovers(m_strTarget, m_bHasOld, arrLeft) > 0) {
      for (int i = 0; i < arrLeft.GetSize(); ++i) m_fs->Remove(arrLeft[i]);
    }

    for (int i = 0; i < kCreateAttempts && m_fd < 0; ++i) {
      CString strName = SideName(m_strTarget, "tmp");
      const int fd = m_fs->CreateTemp(strName, nMode);
      if (fd >= 0) {
        m_strTemp = std::move(strName);  // nothing may fail once the file is made
        m_fd = fd;
      }
    }
    if (m_fd < 0) return Fail(kStepCreate, true);
    return true;
  });
  if (!bOK && m_nFailStep == kStepNone) Fail(kStepMemory, false);
  return bOK;
}

bool CAtomicFile::Write(const char* p, size_t n) {
  if (m_fd < 0) {
    if (m_nFailStep == kStepNone) m_nFailStep = kStepNotBegun;
    return false;
  }
  if (n == 0) return true;
  if (!m_fs->Write(m_fd, p, n)) return Fail(kStepWrite, true);
  return true;
}

bool CAtomicFile::FinishWriting() {
  if (m_fd < 0) {
    if (m_nFailStep == kStepNone) m_nFailStep = kStepNotBegun;
    return false;
  }
  if (!m_fs->Flush(m_fd)) return Fail(kStepFlush, true);
  if (!m_fs->Sync(m_fd)) return Fail(kStepSync, true);
  const int fd = m_fd;
  m_fd = kClosed;  // the name still to be removed on failure
  if (!m_fs->Close(fd)) return Fail(kStepClose, true);
  return true;
}

bool CAtomicFile::Commit() {
  if (m_fd == kNoFile) {
    if (m_nFailStep == kStepNone) m_nFailStep = kStepNotBegun;
    return false;
  }
  if (m_fd != kClosed && !FinishWriting()) return false;
  const bool bOK = NoThrowCall(false, [&] {
    const CString strFolder = tarvik_file::FolderOf(m_strTarget);

    if (m_nFlags & kNewOnly) {
      // A second name for the new file where none exists: a link cannot
      // replace anything. Without links, a rename where the name is still
      // free.
      if (!m_fs->Link(m_strTemp, m_strTarget)) {
        if (tarvik_file::GetNameKind(m_strTarget) != tarvik_file::kNameMissing) return Fail(kStepExists, false);
        if (!m_fs->Rename(m_strTemp, m_strTarget)) return Fail(kStepRename, true);
      } else {
        m_fs->Remove(m_strTemp);
      }
      m_fd = kNoFile;
      m_strTemp.Empty();  // its content is the target's now
      if (!m_fs->SyncDir(strFolder)) {
        m_nFailStep = kStepSyncFolder;
        m_nFailError = tarvik_file::LastError();
        m_fs->Remove(m_strTarget);
        return false;
      }
      return true;
    }

    // A program holding the target open keeps the rename from working, and
    // the second name made below from being removed again: stop first.
    if (m_bHasOld && tarvik_file::IsHeldOpen(m_strTarget)) return Fail(kStepRename, true);

    // A second name for the old file, so that the replacement can be undone
    // when it cannot be made durable. Without one (a file system with no
    // links) it goes on, and a failed folder sync is then reported but not
    // undone.
    SecondName keep(m_fs);
    if (m_bHasOld) {
      for (int i = 0; i < kCreateAttempts; ++i) {
        CString strName = SideName(m_strTarget, "old");
        if (m_fs->Link(m_strTarget, strName)) {
          keep.Arm(std::move(strName));
          break;
        }
      }
    }
    if (!m_fs->Rename(m_strTemp, m_strTarget)) return Fail(kStepRename, true);
    m_fd = kNoFile;
    m_strTemp.Empty();  // its name is the target's now
    if (!m_fs->SyncDir(strFolder)) {
      m_nFailStep = kStepSyncFolder;
      m_nFailError = tarvik_file::LastError();
      if (keep.IsArmed()) {
        if (m_fs->Rename(keep.Path(), m_strTarget)) keep.Disarm();
      } else if (!m_bHasOld) {
        m_fs->Remove(m_strTarget);
      }
      return false;
    }
    return true;  // keep's guard removes the second name
  });
  if (!bOK && m_nFailStep == kStepNone) Fail(kStepMemory, false);
  if (!bOK) {
    Abandon();
  } else {
    m_nFailStep = kStepNone;
    m_nFailError = 0;
  }
  return bOK;
}

const char* CAtomicFile::StepText(int nStep) {
  switch (nStep) {
    case kStepNoName: return "no file name was given";
    case kStepMemory: return "out of memory";
    case kStepLink: return "a symbolic link cannot be followed";
    case kStepNotAFile: return "not a regular file";
    case kStepReadOnly: return "the file is read-only";
    case kStepCreate: return "cannot create the temporary file";
    case kStepWrite: return "cannot write the temporary file";
    case kStepFlush: return "cannot flush the temporary file";
    case kStepSync: return "cannot sync the temporary file to the disk";
    case kStepClose: return "cannot close the temporary file";
    case kStepRename: return "cannot put the temporary file in the file's place";
    case kStepSyncFolder: return "cannot sync the folder";
    case kStepExists: return "the file exists already";
    case kStepNotBegun: return "no file is being written";
    default: return "";
  }
}

CString CAtomicFile::GetFailText() const {
  return NoThrowCall(CString(), [&] {
    CString str = StepText(m_nFailStep);
    if (!str.IsEmpty() && m_nFailError != 0) {
      const CString strError = tarvik_file::ErrorText(m_nFailError);
      if (!strError.IsEmpty()) str += ": " + strError;
    }
    return str;
  });
}

bool CAtomicFile::WriteFile(const char* pszPath, const char* p, size_t n, int* pnFailStep, unsigned* pnFailError,
                            unsigned nNewMode, int nFlags) {
  CAtomicFile file;
  const bool bOK = file.Begin(pszPath, nNewMode, nFlags) && file.Write(p, n) && file.Commit();
  if (pnFailStep) *pnFailStep = file.GetFailStep();
  if (pnFailError) *pnFailError = file.GetFailError();
  return bOK;
}

int CAtomicFile::ListLeftovers(const char* pszPath, CStringArray& arrPaths) {
  return NoThrowCall(-1, [&] {
    CString strTarget;
    if (!pszPath || !tarvik_file::ResolveLinks(pszPath, strTarget)) return -1;
    return FindLeftovers(strTarget, true, arrPaths);
  });
}
