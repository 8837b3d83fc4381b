// CRTTIObject, CXMLFileSystem and CXMLDoc.
#include <atomic>
#include <cstdio>
#include <utility>

#include <cstring>

#include "linedoc/LineImpl.h"
#include "platform/files.h"
#include "platform/nothrow.h"

// ---- Class-info records -------------------------------------------------------
namespace {
CRTTIObject* CreateRTTIObject() { return new CRTTIObject(); }
CRTTIObject* CreateXMLDoc() { return new CXMLDoc(); }
}  // namespace

CRTTIInfo CRTTIObject::classCRTTIObject = {"CRTTIObject", static_cast<int>(sizeof(CRTTIObject)), &CreateRTTIObject,
                                           nullptr, nullptr};
CRTTIInfo CXMLDoc::classCXMLDoc = {"CXMLDoc", static_cast<int>(sizeof(CXMLDoc)), &CreateXMLDoc,
                                   &CRTTIObject::classCRTTIObject, nullptr};

CRTTIObject::~CRTTIObject() = default;

CRTTIInfo* CRTTIObject::GetRTTIClass() const { return &classCRTTIObject; }

// Walks m_pNextClass from the root record. The chain may end in null or be closed back onto the
// root, so both stop the walk; testing for null alone would loop forever on a closed chain. With
// the root alone, the root itself is the last record.
CRTTIInfo* CRTTIObject::GetLastRTTIClass() {
  CRTTIInfo* p = &classCRTTIObject;
  while (p->m_pNextClass && p->m_pNextClass != &classCRTTIObject) p = p->m_pNextClass;
  return p;
}

// Compares names exactly, case included, starting with the root record itself. The do-while is
// needed because the walk both starts at the root and, in a closed chain, ends on returning to it.
// A null or unknown name gives null.
CRTTIInfo* CRTTIObject::FindRTTIClass(const char* lpszClassName) {
  if (!lpszClassName) return nullptr;
  CRTTIInfo* p = &classCRTTIObject;
  do {
    if (std::strcmp(p->m_szClassName, lpszClassName) == 0) return p;
    p = p->m_pNextClass;
  } while (p && p != &classCRTTIObject);
  return nullptr;
}

namespace {
// Links the document's record into the chain while the library initialises.
struct LinkXMLDocClass {
  // Appends at the end, so that records linked earlier keep their places. A chain that already
  // ends in the document's record is left alone, as linking it again would make the record its own
  // successor.
  LinkXMLDocClass() {
    CRTTIInfo* pLast = CRTTIObject::GetLastRTTIClass();
    if (pLast == &CXMLDoc::classCXMLDoc) return;
    CXMLDoc::classCXMLDoc.m_pNextClass = pLast->m_pNextClass;  // null, or the head of a closed chain
    pLast->m_pNextClass = &CXMLDoc::classCXMLDoc;
  }
};
// Constructing this object does the linking. It stands below the two class records because objects
// of one source file are initialised in the order of their definitions, and the constructor writes
// into those records.
const LinkXMLDocClass g_linkXMLDocClass;
}  // namespace

// ---- Load codes -------------------------------------------------------------------
const char* XMLDocLoadCodeText(int nCode) {
  // The texts are literals: the caller neither frees them nor has to copy them. An unlisted code
  // still gets a text and not null, which GetLoadFailText relies on when it builds a string from
  // the result.
  switch (nCode) {
    case XMLDOC_LOAD_CANNOT_OPEN: return "cannot open the file";
    case XMLDOC_LOAD_CANNOT_READ: return "cannot read the file";
    case XMLDOC_LOAD_MALFORMED: return "malformed markup";
    case XMLDOC_LOAD_OK: return "loaded";
    case XMLDOC_LOAD_TOO_LARGE: return "file too large";
    default: return "unknown load result";
  }
}

// ---- Failing steps ------------------------------------------------------------------
const char* XMLDocStepName(int nStep) {
  switch (nStep) {
    case XMLDOC_STEP_NONE: return "";
    case XMLDOC_STEP_NO_NAME: return "no-name";
    case XMLDOC_STEP_CONTENT: return "content";
    case XMLDOC_STEP_MEMORY: return "memory";
    case XMLDOC_STEP_LINK: return "link";
    case XMLDOC_STEP_NOT_A_FILE: return "not-a-file";
    case XMLDOC_STEP_READ_ONLY: return "read-only";
    case XMLDOC_STEP_OPEN: return "open";
    case XMLDOC_STEP_READ: return "read";
    case XMLDOC_STEP_CREATE: return "create";
    case XMLDOC_STEP_WRITE: return "write";
    case XMLDOC_STEP_FLUSH: return "flush";
    case XMLDOC_STEP_SYNC: return "sync";
    case XMLDOC_STEP_CLOSE: return "close";
    case XMLDOC_STEP_RENAME: return "rename";
    case XMLDOC_STEP_SYNC_FOLDER: return "sync-folder";
    default: return "unknown";
  }
}

namespace {
// The step in words for people.
const char* StepPhrase(int nStep) {
  // Unlike XMLDocStepName, which answers "unknown", this gives an empty text for a step it does
  // not list, because the result is put together into messages.
  switch (nStep) {
    case XMLDOC_STEP_NO_NAME: return "the document has no file name";
    case XMLDOC_STEP_CONTENT: return "the content cannot be written";
    case XMLDOC_STEP_MEMORY: return "out of memory";
    case XMLDOC_STEP_LINK: return "a symbolic link cannot be followed";
    case XMLDOC_STEP_NOT_A_FILE: return "not a regular file";
    case XMLDOC_STEP_READ_ONLY: return "the file is read-only";
    case XMLDOC_STEP_OPEN: return "cannot open the file";
    case XMLDOC_STEP_READ: return "cannot read the file";
    case XMLDOC_STEP_CREATE: return "cannot create the temporary file";
    case XMLDOC_STEP_WRITE: return "cannot write the temporary file";
    case XMLDOC_STEP_FLUSH: return "cannot flush the temporary file";
    case XMLDOC_STEP_SYNC: return "cannot sync the temporary file to the disk";
    case XMLDOC_STEP_CLOSE: return "cannot close the temporary file";
    case XMLDOC_STEP_RENAME: return "cannot put the temporary file in the file's place";
    case XMLDOC_STEP_SYNC_FOLDER: return "cannot sync the folder";
    default: return "";
  }
}
}  // namespace

// ---- File writing seam --------------------------------------------------------------
CXMLFileSystem::~CXMLFileSystem() = default;

// The last argument tells the platform layer that the mode is the default one, which SaveToFile
// passes when there is no old file whose mode could be kept.
int CXMLFileSystem::CreateTemp(const char* path, unsigned mode) {
  return tarvik_file::CreateExclusive(path, mode, mode == kDefaultMode);
}
bool CXMLFileSystem::Write(int fd, const char* data, size_t n) { return tarvik_file::WriteAll(fd, data, n); }
// Nothing is buffered at this level, so there is nothing to flush. SaveToFile still calls it
// between Write and Sync, which gives an installed file system a step to act on or to fail.
bool CXMLFileSystem::Flush(int /*fd*/) { return true; }
bool CXMLFileSystem::Sync(int fd) { return tarvik_file::SyncFile(fd); }
bool CXMLFileSystem::Close(int fd) { return tarvik_file::CloseFile(fd); }
bool CXMLFileSystem::Rename(const char* from, const char* to) { return tarvik_file::ReplaceFile(from, to); }
bool CXMLFileSystem::SyncDir(const char* dir) { return tarvik_file::SyncDirectory(dir); }
bool CXMLFileSystem::Remove(const char* path) { return tarvik_file::RemoveFile(path); }
bool CXMLFileSystem::Link(const char* existing, const char* newName) {
  return tarvik_file::LinkFile(existing, newName);
}

namespace {
// Null stands for the real file system. The pointer is not owned: an installed object has to live
// until it is replaced and the last save that picked it up has ended.
std::atomic<CXMLFileSystem*> g_pInstalledFS{nullptr};

CXMLFileSystem* RealFileSystem() {
  static CXMLFileSystem real;
  return &real;
}

// The limit that ReadFromFile hands to the file reader: 512 shifted left by 20 bits is 536870912
// bytes, or 512 MiB.
std::atomic<size_t> g_nMaxDocumentSize{size_t{512} << 20};
std::atomic<unsigned> g_nTempCounter{0};

// A name beside strPath that no one else uses: the process id and a counter.
CString SideName(const CString& strPath, const char* pszKind) {
  char suffix[64];
  // The counter makes names differ between threads and between attempts of one save; only its
  // distinct values matter, so relaxed order is enough. For "kb.widl" in process 412 the fourth
  // name of kind tmp is "kb.widl.~412-3.tmp". ParseSideName reads this format back, so the two
  // must change together.
  std::snprintf(suffix, sizeof suffix, ".~%lu-%u.%s", tarvik_file::GetProcessNumber(),
                g_nTempCounter.fetch_add(1, std::memory_order_relaxed), pszKind);
  return strPath + suffix;
}

// The length of the folder part, its last separator included (0 for a bare name).
int FolderPrefixLength(const CString& strPath) {
  int n = strPath.GetLength();
  while (n > 0 && strPath[n - 1] != '/' && strPath[n - 1] != '\\') --n;
  return n;
}

CString FolderOf(const CString& strPath) {
  const int n = FolderPrefixLength(strPath);
  // A bare name lies in the current folder. For "/b" the prefix length is 1 and the separator
  // itself is the folder; cutting it off would leave an empty path. For "a/b" the length is 2 and
  // the result is "a".
  if (n == 0) return CString(".");
  if (n == 1) return strPath.Left(1);
  return strPath.Left(n - 1);
}

// The last component of a path.
CString BaseNameOf(const CString& strPath) { return strPath.Mid(FolderPrefixLength(strPath)); }

// The folder part to join names to ("" for a bare name).
CString FolderPrefixOf(const CString& strPath) { return strPath.Left(FolderPrefixLength(strPath)); }

// When strName is "<base>.~<pid>-<n>.tmp" or ".old", its pid and kind.
bool ParseSideName(const CString& strName, const CString& strBase, unsigned long* pnPid, bool* pbOld) {
  const int nBase = strBase.GetLength();
  // The length test makes sure that p[0] and p[1] below lie inside the name; from there on the
  // terminating zero stops the scans. Both out-parameters are written only when the whole name
  // matches.
  if (strName.GetLength() < nBase + 8 || std::strncmp(strName.GetString(), strBase.GetString(), nBase) != 0)
    return false;
  const char* p = strName.GetString() + nBase;
  if (p[0] != '.' || p[1] != '~') return false;
  p += 2;
  unsigned long nPid = 0;
  const char* pDigits = p;
  while (*p >= '0' && *p <= '9' && p - pDigits < 12) nPid = nPid * 10 + static_cast<unsigned long>(*p++ - '0');
  // At least one digit must have been read. The scan takes no more than 12, so a longer number
  // leaves a digit where the hyphen is expected and the name is refused.
  if (p == pDigits || *p++ != '-') return false;
  pDigits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == pDigits) return false;
  if (std::strcmp(p, ".tmp") == 0) *pbOld = false;
  else if (std::strcmp(p, ".old") == 0) *pbOld = true;
  else return false;
  *pnPid = nPid;
  return true;
}

// The side files of strTarget (a path with no link to follow) left by
// processes no longer running; with bOldToo false the .old ones are left out.
int FindSideFiles(const CString& strTarget, bool bOldToo, CStringArray& arrPaths) {
  const CString strPrefix = FolderPrefixOf(strTarget);
  const CString strBase = BaseNameOf(strTarget);
  CStringArray arrNames;
  // A folder that cannot be listed gives -1, distinct from 0 for nothing found. SaveToFile tests
  // for more than 0 and so goes on in both cases.
  if (!tarvik_file::ListFolder(FolderOf(strTarget), arrNames)) return -1;
  const unsigned long nSelf = tarvik_file::GetProcessNumber();
  int nFound = 0;
  for (int i = 0; i < arrNames.GetSize(); ++i) {
    unsigned long nPid = 0;
    bool bOld = false;
    if (!ParseSideName(arrNames[i], strBase, &nPid, &bOld)) continue;
    // Names with this process's own number are passed over, since another thread may be in the
    // middle of a save. Those of a process that still runs are passed over for the same reason.
    if (nPid == nSelf || tarvik_file::ProcessExists(nPid) || (bOld && !bOldToo)) continue;
    arrPaths.Add(strPrefix + arrNames[i]);
    ++nFound;
  }
  return nFound;
}

// Removes what the file system seam created unless Disarm is called: the
// temporary file (closing it first when still open) or the old file's
// second name. Runs also when an allocation failure unwinds the save.
class SideFileGuard {
 public:
  explicit SideFileGuard(CXMLFileSystem* fs) : m_fs(fs) {}
  ~SideFileGuard() { Undo(); }
  SideFileGuard(const SideFileGuard&) = delete;
  SideFileGuard& operator=(const SideFileGuard&) = delete;
  // Takes the name without copying it (nothing may fail once the file is made).
  void Arm(CString&& strPath, int fd) {
    // Moving the name means no allocation between the creation of the file and the moment the
    // guard knows of it; a throw in between would leave the file behind.
    m_strPath = std::move(strPath);
    m_fd = fd;
    m_bArmed = true;
  }
  void Closed() { m_fd = -1; }
  void Disarm() { m_bArmed = false; }
  void Undo() {
    if (!m_bArmed) return;
    // Cleared first so that the destructor does nothing after an explicit Undo. The file is closed
    // before it is removed, as some platforms refuse to remove an open file.
    m_bArmed = false;
    if (m_fd >= 0) m_fs->Close(m_fd);
    m_fd = -1;
    m_fs->Remove(m_strPath);
  }
  const CString& Path() const { return m_strPath; }

 private:
  CXMLFileSystem* m_fs;
  CString m_strPath;
  int m_fd = -1;
  bool m_bArmed = false;
};

constexpr int kCreateAttempts = 8;

// Deletes the lines from nFrom on but leaves their pointers in the array. The caller must empty or
// drop the array afterwards, or the same lines could be deleted again.
void FreeLines(CPtrArray& arr, int nFrom = 0) {
  for (int i = nFrom; i < arr.GetSize(); ++i) delete static_cast<CXMLLine*>(arr[i]);
}
}  // namespace

CXMLFileSystem* CXMLFileSystem::Current() {
  CXMLFileSystem* p = g_pInstalledFS.load(std::memory_order_acquire);
  return p ? p : RealFileSystem();
}

// Returns the file system in force before, never null, so that a caller can put it back later.
// Installing null returns to the real one.
CXMLFileSystem* CXMLFileSystem::Install(CXMLFileSystem* fs) {
  CXMLFileSystem* pOld = g_pInstalledFS.exchange(fs, std::memory_order_acq_rel);
  return pOld ? pOld : RealFileSystem();
}

int XMLDocListSideFiles(const CString& strPath, CStringArray& arrPaths) {
  return NoThrowCall(-1, [&] {
    CString strTarget;
    // Side files are made beside the file a link leads to, so the link is followed before the
    // folder is searched. Here the .old names are listed too, whether or not the target exists.
    if (!tarvik_file::ResolveLinks(strPath, strTarget)) return -1;
    return FindSideFiles(strTarget, true, arrPaths);
  });
}

// ---- Documents ------------------------------------------------------------------------
CXMLDoc::CXMLDoc()
    : m_nLoadError(0),
      m_nLoadErrorLine(0),
      m_bAutoSave(FALSE),
      m_nLoadFailStep(XMLDOC_STEP_NONE),
      m_dwLoadFailError(0),
      m_nSaveFailStep(XMLDOC_STEP_NONE),
      m_dwSaveFailError(0) {}

CXMLDoc::~CXMLDoc() { FreeLines(m_arrLines); }

CRTTIInfo* CXMLDoc::GetRTTIClass() const { return &classCXMLDoc; }

size_t CXMLDoc::GetMaxDocumentSize() { return g_nMaxDocumentSize.load(std::memory_order_relaxed); }

void CXMLDoc::SetMaxDocumentSize(size_t nBytes) { g_nMaxDocumentSize.store(nBytes, std::memory_order_relaxed); }

void CXMLDoc::SetLoadFail(int nCode, int nLine, int nStep, DWORD dwError) {
  m_nLoadError = nCode;
  m_nLoadErrorLine = nLine;
  m_nLoadFailStep = nStep;
  m_dwLoadFailError = dwError;
}

CString CXMLDoc::GetLoadFailText() const {
  return NoThrowCall(CString(), [&] {
    if (m_nLoadError == 0) return CString();
    CString str = XMLDocLoadCodeText(m_nLoadError);
    // For the open and read steps the load code's text already says the same, and adding the
    // phrase would give "cannot open the file: cannot open the file". A folder given as a path
    // reads "cannot open the file: not a regular file".
    if (m_nLoadFailStep != XMLDOC_STEP_NONE && m_nLoadFailStep != XMLDOC_STEP_OPEN &&
        m_nLoadFailStep != XMLDOC_STEP_READ) {
      str += ": ";
      str += StepPhrase(m_nLoadFailStep);
    }
    if (m_dwLoadFailError != 0) {
      str += ": ";
      str += tarvik_file::ErrorText(m_dwLoadFailError);
    }
    return str;
  });
}

CString CXMLDoc::GetSaveFailText() const {
  return NoThrowCall(CString(), [&] {
    if (m_nSaveFailStep == XMLDOC_STEP_NONE) return CString();
    CString str = StepPhrase(m_nSaveFailStep);
    if (m_dwSaveFailError != 0) {
      str += ": ";
      str += tarvik_file::ErrorText(m_dwSaveFailError);
    }
    return str;
  });
}

int CXMLDoc::ReadFromFile(const CString& strPath, CString& strText) {
  m_nLoadFailStep = XMLDOC_STEP_MEMORY;  // unless the read gets further
  m_dwLoadFailError = 0;
  return NoThrowCall(static_cast<int>(XMLDOC_LOAD_CANNOT_READ), [&] {
    unsigned nError = 0;
    const int nRead = tarvik_file::ReadWholeFile(strPath, GetMaxDocumentSize(), strText, &nError);
    m_dwLoadFailError = nError;
    switch (nRead) {
      case tarvik_file::kReadOK:
        m_nLoadFailStep = XMLDOC_STEP_NONE;
        m_dwLoadFailError = 0;
        return static_cast<int>(XMLDOC_LOAD_OK);
      case tarvik_file::kReadCannotOpen: m_nLoadFailStep = XMLDOC_STEP_OPEN; return static_cast<int>(XMLDOC_LOAD_CANNOT_OPEN);
      case tarvik_file::kReadNotAFile: m_nLoadFailStep = XMLDOC_STEP_NOT_A_FILE; return static_cast<int>(XMLDOC_LOAD_CANNOT_OPEN);
      case tarvik_file::kReadTooLarge: m_nLoadFailStep = XMLDOC_STEP_NONE; return static_cast<int>(XMLDOC_LOAD_TOO_LARGE);
      default: m_nLoadFailStep = XMLDOC_STEP_READ; return static_cast<int>(XMLDOC_LOAD_CANNOT_READ);
    }
  });
}

int CXMLDoc::SaveToFile(const CString& strPath, const CString& strText) {
  // Holds the memory step until fail replaces it, so an allocation failure that unwinds the lambda
  // is reported as what it is. The members are set once, after the lambda, from these two
  // variables.
  int nStep = XMLDOC_STEP_MEMORY;
  DWORD dwError = 0;
  const int nResult = NoThrowCall(0, [&] {
    // Records where the save stopped, with the system's error of that step.
    auto fail = [&](int nFailStep, bool bSystemError) {
      nStep = nFailStep;
      // Read at once: the guards run when the lambda returns, and their Close and Remove may
      // overwrite the system's last error.
      dwError = bSystemError ? tarvik_file::LastError() : 0;
      return 0;
    };
    if (strPath.IsEmpty()) return fail(XMLDOC_STEP_NO_NAME, false);
    CString strTarget;
    // The save works on the link's target. Renaming over strPath itself would replace the link
    // with an ordinary file and leave the target with the old content.
    if (!tarvik_file::ResolveLinks(strPath, strTarget)) return fail(XMLDOC_STEP_LINK, true);
    tarvik_file::FileInfo info;
    const bool bHasOld = tarvik_file::GetFileInfo(strTarget, &info) && info.bExists;
    if (bHasOld && !info.bRegular) return fail(XMLDOC_STEP_NOT_A_FILE, false);
    // Has to be tested here, because a rename may depend on the folder's permissions alone and
    // would then replace a read-only file without complaint.
    if (bHasOld && info.bReadOnly) return fail(XMLDOC_STEP_READ_ONLY, false);
    const unsigned nMode = bHasOld ? info.nMode : CXMLFileSystem::kDefaultMode;
    const CString strFolder = FolderOf(strTarget);
    // Fetched once and used for the whole save, so that every step and both guards talk to the
    // same file system even when another is installed meanwhile.
    CXMLFileSystem* fs = CXMLFileSystem::Current();

    // What killed saves left (best effort: a name that will not go stays).
    CStringArray arrLeft;
    // With no file at the target, a leftover .old name may be the last copy of the content, so
    // those are removed only when the target exists.
    if (FindSideFiles(strTarget, bHasOld, arrLeft) > 0) {
      for (int i = 0; i < arrLeft.GetSize(); ++i) fs->Remove(arrLeft[i]);
    }

    SideFileGuard temp(fs);
    int fd = -1;
    // Each attempt takes a fresh name, since the counter has moved on. The guard is armed only for
    // a file that was really created, so it never removes one that was already there.
    for (int i = 0; i < kCreateAttempts && fd < 0; ++i) {
      CString strName = SideName(strTarget, "tmp");
      fd = fs->CreateTemp(strName, nMode);
      if (fd >= 0) temp.Arm(std::move(strName), fd);
    }
    if (fd < 0) return fail(XMLDOC_STEP_CREATE, true);
    if (!fs->Write(fd, strText.GetString(), static_cast<size_t>(strText.GetLength())))
      return fail(XMLDOC_STEP_WRITE, true);
    if (!fs->Flush(fd)) return fail(XMLDOC_STEP_FLUSH, true);
    // The content must reach the disk before the rename. In the other order a crash could leave
    // the file's name on an empty or partial file.
    if (!fs->Sync(fd)) return fail(XMLDOC_STEP_SYNC, true);
    // Told before Close is called: a descriptor must not be closed a second time by the guard,
    // even when this close reports a failure.
    temp.Closed();
    if (!fs->Close(fd)) return fail(XMLDOC_STEP_CLOSE, true);

    // A second name for the old file, so that the save can be undone when it
    // cannot be made durable. Without one (a file system with no links) the
    // save goes on, and a failed folder sync is then reported but not undone.
    SideFileGuard keep(fs);
    if (bHasOld) {
      for (int i = 0; i < kCreateAttempts; ++i) {
        CString strName = SideName(strTarget, "old");
        if (fs->Link(strTarget, strName)) {
          keep.Arm(std::move(strName), -1);
          break;
        }
      }
    }
    // Until this point the target is untouched, and each failure above leaves the old file as it
    // was. The rename swaps the content in one step, so a reader finds the old file or the new
    // one.
    if (!fs->Rename(temp.Path(), strTarget)) return fail(XMLDOC_STEP_RENAME, true);
    temp.Disarm();  // its name is the file's now
    if (!fs->SyncDir(strFolder)) {
      // Called for its effect, before the undoing below can change the last error; the result is
      // returned further down.
      fail(XMLDOC_STEP_SYNC_FOLDER, true);
      if (!keep.Path().IsEmpty()) {
        // Renaming the second name back puts the old content in place and uses that name up, so
        // the guard has nothing left to remove. With no old file, undoing means removing the new
        // one.
        if (fs->Rename(keep.Path(), strTarget)) keep.Disarm();
      } else if (!bHasOld) {
        fs->Remove(strTarget);
      }
      return 0;
    }
    return 1;  // keep's guard removes the second name
  });
  m_nSaveFailStep = nResult ? XMLDOC_STEP_NONE : nStep;
  m_dwSaveFailError = nResult ? 0 : dwError;
  return nResult;
}

int CXMLDoc::LoadXMLDoc(const CString& strPath) {
  bool bDone = false;
  const int nResult = NoThrowCall(static_cast<int>(XMLDOC_LOAD_CANNOT_READ), [&]() -> int {
    CString strText;
    int nCode = ReadFromFile(strPath, strText);
    bDone = true;
    if (nCode == XMLDOC_LOAD_OK && !Decrypt(strText)) {
      SetLoadFail(XMLDOC_LOAD_CANNOT_READ, 0, XMLDOC_STEP_CONTENT, 0);
      return XMLDOC_LOAD_CANNOT_READ;
    }
    if (nCode != XMLDOC_LOAD_OK) {
      SetLoadFail(nCode, 0, m_nLoadFailStep, m_dwLoadFailError);
      return nCode;
    }
    // The flag marks outcomes whose cause has been recorded. It goes back to false for the copy of
    // the name and for the parse, so that an allocation failure here is recorded as a memory
    // failure after the lambda.
    bDone = false;
    const CString strName = strPath;  // made before the lines change
    nCode = SetXMLDoc(strText);
    bDone = true;
    if (nCode == XMLDOC_LOAD_OK) m_strFileName = strName;
    return nCode;
  });
  if (!bDone) SetLoadFail(XMLDOC_LOAD_CANNOT_READ, 0, XMLDOC_STEP_MEMORY, 0);
  return nResult;
}

int CXMLDoc::SetXMLDoc(const CString& strText) {
  // The new lines are built before the old ones go: a failure leaves the
  // document as it was.
  CPtrArray arrNew;
  const int nResult = NoThrowCall(-1, [&]() -> int {
    const tarvik_linedoc::ParseResult r =
        tarvik_linedoc::ParseDocument(strText.GetString(), static_cast<size_t>(strText.GetLength()),
                                      tarvik_linedoc::InternName(m_strLineContext), arrNew);
    if (r.nCode != XMLDOC_LOAD_OK) {
      // The parser leaves the lines made before the fault to its caller, so they are freed here.
      // The document's own lines have not been touched yet.
      FreeLines(arrNew);
      arrNew.RemoveAll();
      SetLoadFail(r.nCode, r.nLine, XMLDOC_STEP_NONE, 0);
      return r.nCode;
    }
    // The last step that can fail. If it throws, the old lines are still in place and the memory
    // branch below frees the new ones.
    m_arrLines.Reserve(arrNew.GetSize());
    return XMLDOC_LOAD_OK;
  });
  if (nResult == -1) {
    FreeLines(arrNew);
    SetLoadFail(XMLDOC_LOAD_CANNOT_READ, 0, XMLDOC_STEP_MEMORY, 0);
    return XMLDOC_LOAD_CANNOT_READ;
  }
  if (nResult != XMLDOC_LOAD_OK) return nResult;
  // From here nothing allocates: the array holds room for the new lines.
  FreeLines(m_arrLines);
  m_arrLines.RemoveAll();
  // Only the pointers change hands: the document owns the lines from here on, and arrNew is
  // dropped without deleting them.
  m_arrLines.Append(arrNew);
  m_arrLines.FreeExtra();  // gives back what a larger old document held; never throws
  SetLoadFail(0, 0, XMLDOC_STEP_NONE, 0);
  return XMLDOC_LOAD_OK;
}

int CXMLDoc::SaveXMLDoc() {
  if (m_strFileName.IsEmpty()) {
    m_nSaveFailStep = XMLDOC_STEP_NO_NAME;
    m_dwSaveFailError = 0;
    return 0;
  }
  CString strText;
  // Three outcomes: 1 for text ready to be written, 0 for content that cannot be written or that
  // Encrypt refused, and -1 for lack of memory. In the last two cases the file is not touched.
  const int nText = NoThrowCall(-1, [&] {
    if (!tarvik_linedoc::WriteLines(m_arrLines.GetData(), m_arrLines.GetSize(), strText)) return 0;
    return Encrypt(strText) ? 1 : 0;
  });
  if (nText != 1) {
    m_nSaveFailStep = nText == 0 ? XMLDOC_STEP_CONTENT : XMLDOC_STEP_MEMORY;
    m_dwSaveFailError = 0;
    return 0;
  }
  return SaveToFile(m_strFileName, strText) ? 1 : 0;
}

int CXMLDoc::SaveXMLDocAs(const CString& strPath) {
  CString strOld;
  if (!NoThrowCall(false, [&] {
        strOld = m_strFileName;
        // SaveXMLDoc writes to m_strFileName, so the new name is set before the save. On failure
        // the old one is moved back, which allocates nothing and so cannot fail in its turn.
        m_strFileName = strPath;
        return true;
      })) {
    m_nSaveFailStep = XMLDOC_STEP_MEMORY;
    m_dwSaveFailError = 0;
    return 0;
  }
  const int n = SaveXMLDoc();
  if (!n) m_strFileName = std::move(strOld);
  return n;
}

// Drops the lines only; the file name and the recorded load and save results stay, so a later
// SaveXMLDoc still writes to the same file.
int CXMLDoc::NewXMLDoc() {
  FreeLines(m_arrLines);
  m_arrLines.RemoveAll();
  return 1;
}

CString CXMLDoc::GetXMLDoc() const {
  return NoThrowCall(CString(), [&] {
    CString strText;
    tarvik_linedoc::WriteLines(m_arrLines.GetData(), m_arrLines.GetSize(), strText);
    return strText;
  });
}

BOOL CXMLDoc::GetAutoSaveFlag() const { return m_bAutoSave; }
void CXMLDoc::SetAutoSaveFlag(BOOL bAutoSave) { m_bAutoSave = bAutoSave; }
int CXMLDoc::PreUpdateVersion() { return 1; }
int CXMLDoc::AfterUpdateVersion() { return 1; }
// Leaves the text as it is and reports success. A result of 0 stops SaveXMLDoc at the content step
// before a file is touched.
int CXMLDoc::Encrypt(CString& /*strText*/) { return 1; }
// The counterpart for loading. LoadXMLDoc calls it before the text is parsed, and a result of 0
// ends the load with the document's lines unchanged.
int CXMLDoc::Decrypt(CString& /*strText*/) { return 1; }

int CXMLDoc::GetTagLine(int nFrom, const CString& strTag) const {
  const int nCount = m_arrLines.GetSize();
  if (nFrom < 0 || nFrom >= nCount) return -1;
  // Equal names share one held object, so a single lookup here lets the loop compare pointers and
  // not texts. FindName is used and not InternName, so that asking for a tag does not add it to
  // the table for good.
  const CString* pName = tarvik_linedoc::FindName(strTag.GetString(), static_cast<size_t>(strTag.GetLength()));
  if (!pName) return -1;  // no line anywhere has this element
  void* const* pp = m_arrLines.GetData();
  for (int i = nFrom; i < nCount; ++i) {
    const tarvik_linedoc::LineImpl* p = tarvik_linedoc::LineAccess::Impl(*static_cast<const CXMLLine*>(pp[i]));
    if (p->pElement == pName && (p->nType == XMLLINE_OPEN || p->nType == XMLLINE_CLOSED)) return i;
  }
  return -1;
}

int CXMLDoc::GetMatchTagLine(int nLine) const {
  const int nCount = m_arrLines.GetSize();
  if (nLine < 0 || nLine >= nCount) return -1;
  void* const* pp = m_arrLines.GetData();
  const tarvik_linedoc::LineImpl* pOpen = tarvik_linedoc::LineAccess::Impl(*static_cast<const CXMLLine*>(pp[nLine]));
  if (pOpen->nType != XMLLINE_OPEN) return -1;
  const CString* pName = pOpen->pElement;
  int nDepth = 1;
  for (int i = nLine + 1; i < nCount; ++i) {
    const tarvik_linedoc::LineImpl* p = tarvik_linedoc::LineAccess::Impl(*static_cast<const CXMLLine*>(pp[i]));
    if (p->pElement != pName) continue;
    if (p->nType == XMLLINE_OPEN) {
      ++nDepth;
    } else if (p->nType == XMLLINE_CLOSE && --nDepth == 0) {
      return i;
    }
  }
  return -1;
}

int CXMLDoc::AddLine(int nAt, CXMLLine* pLine) {
  // The index may equal the line count, which appends. After a result of 1 the document owns the
  // line and will delete it; after 0 it still belongs to the caller.
  if (!pLine || nAt < 0 || nAt > m_arrLines.GetSize()) return 0;
  return NoThrowCall(0, [&] {
    m_arrLines.InsertAt(nAt, pLine);  // all or nothing
    return 1;
  });
}

int CXMLDoc::AddLine(int nAt, CPtrArray& arrLines) {
  if (nAt < 0 || nAt > m_arrLines.GetSize()) return 0;
  return NoThrowCall(0, [&] {
    CPtrArray arrKept;
    arrKept.Reserve(arrLines.GetSize());
    for (int i = 0; i < arrLines.GetSize(); ++i) {
      // Null entries are left out, because the other methods dereference every line they walk
      // over.
      if (arrLines[i]) arrKept.Add(arrLines[i]);
    }
    m_arrLines.InsertAt(nAt, &arrKept);  // all or nothing
    // Emptied only after the insertion, so the lines have one owner at any time: the document on
    // success, the caller on failure.
    arrLines.RemoveAll();
    return 1;
  });
}

int CXMLDoc::DelLine(int nLine) { return DelLine(nLine, 1); }

int CXMLDoc::DelLine(int nAt, int nCount) {
  const int nSize = m_arrLines.GetSize();
  // Written as a subtraction because nAt + nCount could overflow. With 5 lines, nAt 3 and nCount 2
  // pass, while nCount 3 is refused and nothing is deleted.
  if (nAt < 0 || nCount < 0 || nAt > nSize || nCount > nSize - nAt) return 0;
  // An empty range succeeds only at an existing line; at the end of the document it gives 0.
  if (nCount == 0) return nAt < nSize ? 1 : 0;
  for (int i = nAt; i < nAt + nCount; ++i) delete static_cast<CXMLLine*>(m_arrLines[i]);
  m_arrLines.RemoveAt(nAt, nCount);
  return 1;
}

CXMLLine* CXMLDoc::GetLine(int nLine) const {
  // The line stays the document's property, and the pointer is good only until the line is deleted
  // or the lines are replaced by DelLine, SetXMLDoc or NewXMLDoc.
  if (nLine < 0 || nLine >= m_arrLines.GetSize()) return nullptr;
  return static_cast<CXMLLine*>(m_arrLines[nLine]);
}
