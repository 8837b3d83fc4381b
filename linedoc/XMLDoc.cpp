// CRTTIObject, CXMLFileSystem and CXMLDoc.
#include <atomic>
#include <cstdio>

#include "linedoc/LineImpl.h"
#include "platform/files.h"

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

CRTTIInfo* CRTTIObject::GetLastRTTIClass() {
  CRTTIInfo* p = &classCRTTIObject;
  while (p->m_pNextClass && p->m_pNextClass != &classCRTTIObject) p = p->m_pNextClass;
  return p;
}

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
  LinkXMLDocClass() {
    CRTTIInfo* pLast = CRTTIObject::GetLastRTTIClass();
    if (pLast == &CXMLDoc::classCXMLDoc) return;
    CXMLDoc::classCXMLDoc.m_pNextClass = pLast->m_pNextClass;  // null, or the head of a closed chain
    pLast->m_pNextClass = &CXMLDoc::classCXMLDoc;
  }
};
const LinkXMLDocClass g_linkXMLDocClass;
}  // namespace

// ---- Load codes -------------------------------------------------------------------
const char* XMLDocLoadCodeText(int nCode) {
  switch (nCode) {
    case XMLDOC_LOAD_CANNOT_OPEN: return "cannot open the file";
    case XMLDOC_LOAD_CANNOT_READ: return "cannot read the file";
    case XMLDOC_LOAD_MALFORMED: return "malformed markup";
    case XMLDOC_LOAD_OK: return "loaded";
    case XMLDOC_LOAD_TOO_LARGE: return "file too large";
    default: return "unknown load result";
  }
}

// ---- File writing seam --------------------------------------------------------------
CXMLFileSystem::~CXMLFileSystem() = default;

int CXMLFileSystem::CreateTemp(const char* path, unsigned mode) {
  return tarvik_file::CreateExclusive(path, mode, mode == kDefaultMode);
}
bool CXMLFileSystem::Write(int fd, const char* data, size_t n) { return tarvik_file::WriteAll(fd, data, n); }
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
std::atomic<CXMLFileSystem*> g_pInstalledFS{nullptr};

CXMLFileSystem* RealFileSystem() {
  static CXMLFileSystem real;
  return &real;
}

std::atomic<size_t> g_nMaxDocumentSize{size_t{512} << 20};
std::atomic<unsigned> g_nTempCounter{0};

// A name beside strPath that no one else uses: the process id and a counter.
CString SideName(const CString& strPath, const char* pszKind) {
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".~%lu-%u.%s", tarvik_file::GetProcessNumber(),
                g_nTempCounter.fetch_add(1, std::memory_order_relaxed), pszKind);
  return strPath + suffix;
}

CString FolderOf(const CString& strPath) {
  int n = strPath.GetLength();
  while (n > 0 && strPath[n - 1] != '/' && strPath[n - 1] != '\\') --n;
  if (n == 0) return CString(".");
  if (n == 1) return strPath.Left(1);
  return strPath.Left(n - 1);
}

constexpr int kCreateAttempts = 8;

void FreeLines(CPtrArray& arr, int nFrom = 0) {
  for (int i = nFrom; i < arr.GetSize(); ++i) delete static_cast<CXMLLine*>(arr[i]);
}
}  // namespace

CXMLFileSystem* CXMLFileSystem::Current() {
  CXMLFileSystem* p = g_pInstalledFS.load(std::memory_order_acquire);
  return p ? p : RealFileSystem();
}

CXMLFileSystem* CXMLFileSystem::Install(CXMLFileSystem* fs) {
  CXMLFileSystem* pOld = g_pInstalledFS.exchange(fs, std::memory_order_acq_rel);
  return pOld ? pOld : RealFileSystem();
}

// ---- Documents ------------------------------------------------------------------------
CXMLDoc::CXMLDoc() : m_nLoadError(0), m_nLoadErrorLine(0), m_bAutoSave(FALSE) {}

CXMLDoc::~CXMLDoc() { FreeLines(m_arrLines); }

CRTTIInfo* CXMLDoc::GetRTTIClass() const { return &classCXMLDoc; }

size_t CXMLDoc::GetMaxDocumentSize() { return g_nMaxDocumentSize.load(std::memory_order_relaxed); }

void CXMLDoc::SetMaxDocumentSize(size_t nBytes) { g_nMaxDocumentSize.store(nBytes, std::memory_order_relaxed); }

int CXMLDoc::ReadFromFile(const CString& strPath, CString& strText) {
  switch (tarvik_file::ReadWholeFile(strPath, GetMaxDocumentSize(), strText)) {
    case tarvik_file::kReadOK: return XMLDOC_LOAD_OK;
    case tarvik_file::kReadCannotOpen: return XMLDOC_LOAD_CANNOT_OPEN;
    case tarvik_file::kReadTooLarge: return XMLDOC_LOAD_TOO_LARGE;
    default: return XMLDOC_LOAD_CANNOT_READ;
  }
}

int CXMLDoc::SaveToFile(const CString& strPath, const CString& strText) {
  if (strPath.IsEmpty()) return 0;
  CXMLFileSystem* fs = CXMLFileSystem::Current();
  unsigned nMode = CXMLFileSystem::kDefaultMode;
  const bool bHasOld = tarvik_file::GetFileMode(strPath, &nMode);
  if (!bHasOld) nMode = CXMLFileSystem::kDefaultMode;

  CString strTemp;
  int fd = -1;
  for (int i = 0; i < kCreateAttempts && fd < 0; ++i) {
    strTemp = SideName(strPath, "tmp");
    fd = fs->CreateTemp(strTemp, nMode);
  }
  if (fd < 0) return 0;
  const bool bWritten = fs->Write(fd, strText.GetString(), static_cast<size_t>(strText.GetLength())) &&
                        fs->Flush(fd) && fs->Sync(fd);
  const bool bClosed = fs->Close(fd);
  if (!bWritten || !bClosed) {
    fs->Remove(strTemp);
    return 0;
  }

  // A second name for the old file, so that the save can be undone when it
  // cannot be made durable. Without one (a file system with no links) the
  // save goes on, and a failed folder sync is then reported but not undone.
  CString strKeep;
  if (bHasOld) {
    for (int i = 0; i < kCreateAttempts; ++i) {
      CString strName = SideName(strPath, "old");
      if (fs->Link(strPath, strName)) {
        strKeep = strName;
        break;
      }
    }
  }
  if (!fs->Rename(strTemp, strPath)) {
    fs->Remove(strTemp);
    if (!strKeep.IsEmpty()) fs->Remove(strKeep);
    return 0;
  }
  if (!fs->SyncDir(FolderOf(strPath))) {
    if (!strKeep.IsEmpty()) fs->Rename(strKeep, strPath);
    else if (!bHasOld) fs->Remove(strPath);
    return 0;
  }
  if (!strKeep.IsEmpty()) fs->Remove(strKeep);
  return 1;
}

int CXMLDoc::LoadXMLDoc(const CString& strPath) {
  CString strText;
  int nCode = ReadFromFile(strPath, strText);
  if (nCode == XMLDOC_LOAD_OK && !Decrypt(strText)) nCode = XMLDOC_LOAD_CANNOT_READ;
  if (nCode != XMLDOC_LOAD_OK) {
    m_nLoadError = nCode;
    m_nLoadErrorLine = 0;
    return nCode;
  }
  nCode = SetXMLDoc(strText);
  if (nCode == XMLDOC_LOAD_OK) m_strFileName = strPath;
  return nCode;
}

int CXMLDoc::SetXMLDoc(const CString& strText) {
  CPtrArray arrNew;
  const tarvik_linedoc::ParseResult r =
      tarvik_linedoc::ParseDocument(strText.GetString(), static_cast<size_t>(strText.GetLength()),
                                    tarvik_linedoc::InternName(m_strLineContext), arrNew);
  if (r.nCode != XMLDOC_LOAD_OK) {
    FreeLines(arrNew);
    m_nLoadError = r.nCode;
    m_nLoadErrorLine = r.nLine;
    return r.nCode;
  }
  FreeLines(m_arrLines);
  m_arrLines.RemoveAll();
  m_arrLines.FreeExtra();
  m_arrLines.Append(arrNew);
  m_nLoadError = 0;
  m_nLoadErrorLine = 0;
  return XMLDOC_LOAD_OK;
}

int CXMLDoc::SaveXMLDoc() {
  if (m_strFileName.IsEmpty()) return 0;
  CString strText;
  if (!tarvik_linedoc::WriteLines(m_arrLines.GetData(), m_arrLines.GetSize(), strText)) return 0;
  if (!Encrypt(strText)) return 0;
  return SaveToFile(m_strFileName, strText) ? 1 : 0;
}

int CXMLDoc::SaveXMLDocAs(const CString& strPath) {
  const CString strOld = m_strFileName;
  m_strFileName = strPath;
  const int n = SaveXMLDoc();
  if (!n) m_strFileName = strOld;
  return n;
}

int CXMLDoc::NewXMLDoc() {
  FreeLines(m_arrLines);
  m_arrLines.RemoveAll();
  return 1;
}

CString CXMLDoc::GetXMLDoc() const {
  CString strText;
  tarvik_linedoc::WriteLines(m_arrLines.GetData(), m_arrLines.GetSize(), strText);
  return strText;
}

BOOL CXMLDoc::GetAutoSaveFlag() const { return m_bAutoSave; }
void CXMLDoc::SetAutoSaveFlag(BOOL bAutoSave) { m_bAutoSave = bAutoSave; }
int CXMLDoc::PreUpdateVersion() { return 1; }
int CXMLDoc::AfterUpdateVersion() { return 1; }
int CXMLDoc::Encrypt(CString& /*strText*/) { return 1; }
int CXMLDoc::Decrypt(CString& /*strText*/) { return 1; }

int CXMLDoc::GetTagLine(int nFrom, const CString& strTag) const {
  const int nCount = m_arrLines.GetSize();
  if (nFrom < 0 || nFrom >= nCount) return -1;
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
  if (!pLine || nAt < 0 || nAt > m_arrLines.GetSize()) return 0;
  m_arrLines.InsertAt(nAt, pLine);
  return 1;
}

int CXMLDoc::AddLine(int nAt, CPtrArray& arrLines) {
  if (nAt < 0 || nAt > m_arrLines.GetSize()) return 0;
  CPtrArray arrKept;
  arrKept.Reserve(arrLines.GetSize());
  for (int i = 0; i < arrLines.GetSize(); ++i) {
    if (arrLines[i]) arrKept.Add(arrLines[i]);
  }
  m_arrLines.InsertAt(nAt, &arrKept);
  arrLines.RemoveAll();
  return 1;
}

int CXMLDoc::DelLine(int nLine) { return DelLine(nLine, 1); }

int CXMLDoc::DelLine(int nAt, int nCount) {
  const int nSize = m_arrLines.GetSize();
  if (nAt < 0 || nCount < 0 || nAt > nSize || nCount > nSize - nAt) return 0;
  if (nCount == 0) return nAt < nSize ? 1 : 0;
  for (int i = nAt; i < nAt + nCount; ++i) delete static_cast<CXMLLine*>(m_arrLines[i]);
  m_arrLines.RemoveAt(nAt, nCount);
  return 1;
}

CXMLLine* CXMLDoc::GetLine(int nLine) const {
  if (nLine < 0 || nLine >= m_arrLines.GetSize()) return nullptr;
  return static_cast<CXMLLine*>(m_arrLines[nLine]);
}
