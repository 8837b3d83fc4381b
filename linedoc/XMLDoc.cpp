// CRTTIObject and CXMLDoc.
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

// The static records form the run-time class chain, and this one is its head. The record below
// names it as its base, and the document's record joins the chain through g_linkXMLDocClass.
CRTTIInfo CRTTIObject::classCRTTIObject = {"CRTTIObject", static_cast<int>(sizeof(CRTTIObject)), &CreateRTTIObject,
                                           nullptr, nullptr};
CRTTIInfo CXMLDoc::classCXMLDoc = {"CXMLDoc", static_cast<int>(sizeof(CXMLDoc)), &CreateXMLDoc,
                                   &CRTTIObject::classCRTTIObject, nullptr};

CRTTIObject::~CRTTIObject() = default;

CRTTIInfo* CRTTIObject::GetRTTIClass() const { return &classCRTTIObject; }

// Follows m_pNextClass from the base record and stops at a null link or at one leading back to the
// base, so an open and a closed chain both end. With the base record alone it returns that record.
CRTTIInfo* CRTTIObject::GetLastRTTIClass() {
  CRTTIInfo* p = &classCRTTIObject;
  while (p->m_pNextClass && p->m_pNextClass != &classCRTTIObject) p = p->m_pNextClass;
  return p;
}

CRTTIInfo* CRTTIObject::FindRTTIClass(const char* lpszClassName) {
  if (!lpszClassName) return nullptr;
  CRTTIInfo* p = &classCRTTIObject;
  // The test comes after the body because the walk starts at the base record, which is also where
  // a closed chain ends; testing first would end the search before any name was compared.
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
    // A second run would otherwise make the record point to itself or to the head twice over;
    // being last already means it is linked.
    if (pLast == &CXMLDoc::classCXMLDoc) return;
    // Taking over the last record's link keeps the chain's form: base to A to base becomes base to
    // A to document to base, and an open chain still ends in null.
    CXMLDoc::classCXMLDoc.m_pNextClass = pLast->m_pNextClass;  // null, or the head of a closed chain
    pLast->m_pNextClass = &CXMLDoc::classCXMLDoc;
  }
};
// Defined after both records in this source file, so they are initialised before its constructor
// links them.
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
// The step in words for people: a save's steps are its file's
// (CAtomicFile), a load's own.
const char* StepPhrase(int nStep) {
  // Only steps whose wording belongs to the document are answered here. The rest can go to
  // CAtomicFile under the same number because SaveToFile asserts at compile time that the numbers
  // agree.
  switch (nStep) {
    case XMLDOC_STEP_NO_NAME: return "the document has no file name";
    case XMLDOC_STEP_CONTENT: return "the content cannot be written";
    case XMLDOC_STEP_OPEN: return "cannot open the file";
    case XMLDOC_STEP_READ: return "cannot read the file";
    default: return CAtomicFile::StepText(nStep);
  }
}
}  // namespace

namespace {
// 512 MiB by default, shared by every document in the process. Relaxed access is enough since the
// number stands alone and guards no other data.
std::atomic<size_t> g_nMaxDocumentSize{size_t{512} << 20};

// Deletes the lines but leaves their pointers in the array, so a caller that goes on using the
// array must empty it next.
void FreeLines(CPtrArray& arr, int nFrom = 0) {
  for (int i = nFrom; i < arr.GetSize(); ++i) delete static_cast<CXMLLine*>(arr[i]);
}
}  // namespace

int XMLDocListSideFiles(const CString& strPath, CStringArray& arrPaths) {
  return CAtomicFile::ListLeftovers(strPath, arrPaths);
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

// Sets the four load-failure fields together, so that no step or system error of an earlier load
// is left beside a new code. All zero with XMLDOC_STEP_NONE stands for no failure.
void CXMLDoc::SetLoadFail(int nCode, int nLine, int nStep, DWORD dwError) {
  m_nLoadError = nCode;
  m_nLoadErrorLine = nLine;
  m_nLoadFailStep = nStep;
  m_dwLoadFailError = dwError;
}

// Builds up to three parts joined by ": ", namely the load code's text, the step and the system
// error. If memory runs out while joining them, the result is an empty string.
CString CXMLDoc::GetLoadFailText() const {
  return NoThrowCall(CString(), [&] {
    if (m_nLoadError == 0) return CString();
    CString str = XMLDocLoadCodeText(m_nLoadError);
    // The open and read steps are left out because their phrases equal the code's own text; the
    // message would read "cannot open the file: cannot open the file".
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

// Works like GetLoadFailText, but the step alone tells whether a save failed, as saves have no
// separate code.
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

// Translates the file reader's result into a load code and records the step and system error on
// the way. It leaves the code and line fields alone; LoadXMLDoc fills those through SetLoadFail
// when the read failed.
int CXMLDoc::ReadResult(int nRead, unsigned nError) {
  m_dwLoadFailError = nError;
  switch (nRead) {
    case tarvik_file::kReadOK:
      m_nLoadFailStep = XMLDOC_STEP_NONE;
      m_dwLoadFailError = 0;
      return static_cast<int>(XMLDOC_LOAD_OK);
    case tarvik_file::kReadCannotOpen: m_nLoadFailStep = XMLDOC_STEP_OPEN; return static_cast<int>(XMLDOC_LOAD_CANNOT_OPEN);
    case tarvik_file::kReadNotAFile: m_nLoadFailStep = XMLDOC_STEP_NOT_A_FILE; return static_cast<int>(XMLDOC_LOAD_CANNOT_OPEN);
    // No step is recorded, since the code's text already says everything.
    case tarvik_file::kReadTooLarge: m_nLoadFailStep = XMLDOC_STEP_NONE; return static_cast<int>(XMLDOC_LOAD_TOO_LARGE);
    default: m_nLoadFailStep = XMLDOC_STEP_READ; return static_cast<int>(XMLDOC_LOAD_CANNOT_READ);
  }
}

int CXMLDoc::ReadFromFile(const CString& strPath, CString& strText) {
  m_nLoadFailStep = XMLDOC_STEP_MEMORY;  // unless the read gets further
  m_dwLoadFailError = 0;
  return NoThrowCall(static_cast<int>(XMLDOC_LOAD_CANNOT_READ), [&] {
    unsigned nError = 0;
    const int nRead = tarvik_file::ReadWholeFile(strPath, GetMaxDocumentSize(), strText, &nError);
    return ReadResult(nRead, nError);
  });
}

int CXMLDoc::SaveToFile(const CString& strPath, const CString& strText) {
  // The document's steps are the replacement's, under the same numbers.
  static_assert(int{XMLDOC_STEP_NO_NAME} == int{CAtomicFile::kStepNoName} && int{XMLDOC_STEP_MEMORY} == int{CAtomicFile::kStepMemory} &&
                    int{XMLDOC_STEP_LINK} == int{CAtomicFile::kStepLink} && int{XMLDOC_STEP_NOT_A_FILE} == int{CAtomicFile::kStepNotAFile} &&
                    int{XMLDOC_STEP_READ_ONLY} == int{CAtomicFile::kStepReadOnly} &&
                    int{XMLDOC_STEP_CREATE} == int{CAtomicFile::kStepCreate} && int{XMLDOC_STEP_WRITE} == int{CAtomicFile::kStepWrite} &&
                    int{XMLDOC_STEP_FLUSH} == int{CAtomicFile::kStepFlush} && int{XMLDOC_STEP_SYNC} == int{CAtomicFile::kStepSync} &&
                    int{XMLDOC_STEP_CLOSE} == int{CAtomicFile::kStepClose} && int{XMLDOC_STEP_RENAME} == int{CAtomicFile::kStepRename} &&
                    int{XMLDOC_STEP_SYNC_FOLDER} == int{CAtomicFile::kStepSyncFolder},
                "a save's steps are its file's");
  int nStep = XMLDOC_STEP_NONE;
  unsigned nError = 0;
  const bool bOK = CAtomicFile::WriteFile(strPath, strText.GetString(), static_cast<size_t>(strText.GetLength()),
                                          &nStep, &nError);
  // A successful save also clears what an earlier failed one left, so GetSaveFailText becomes
  // empty again.
  m_nSaveFailStep = bOK ? XMLDOC_STEP_NONE : nStep;
  m_dwSaveFailError = bOK ? 0 : nError;
  return bOK ? 1 : 0;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
#pragma GCC diagnostic ignored "-Wpedantic"
// Tells LoadXMLDoc whether it may parse the mapped file directly. A class that overrides only
// Decrypt, for example, differs in the second comparison, gives false, and so has its text read
// into a string that Decrypt can change.
bool CXMLDoc::ReadsFileAsIs() {
  // GCC turns a virtual member bound to an object into the function a call
  // would reach: the library's own when the class overrides none of the
  // three, as a plain CXMLDoc's.
  int (CXMLDoc::*pRead)(const CString&, CString&) = &CXMLDoc::ReadFromFile;
  int (CXMLDoc::*pDecrypt)(CString&) = &CXMLDoc::Decrypt;
  int (CXMLDoc::*pSet)(const CString&) = &CXMLDoc::SetXMLDoc;
  using Fn = void (*)();
  static CXMLDoc* const pPlain = new CXMLDoc();  // never destroyed: the reference for every load
  // The casts bring members of different signatures to one function type for comparing addresses;
  // nothing is called through them.
  return reinterpret_cast<Fn>(this->*pRead) == reinterpret_cast<Fn>(pPlain->*pRead) &&
         reinterpret_cast<Fn>(this->*pDecrypt) == reinterpret_cast<Fn>(pPlain->*pDecrypt) &&
         reinterpret_cast<Fn>(this->*pSet) == reinterpret_cast<Fn>(pPlain->*pSet);
}
#pragma GCC diagnostic pop
#else
// Other compilers give no portable way to tell: every load reads a copy.
bool CXMLDoc::ReadsFileAsIs() { return false; }
#endif

int CXMLDoc::LoadXMLDoc(const CString& strPath) {
  // False while a step runs that could throw before recording its own failure, true once the
  // failure fields are settled. After the guarded call, false therefore means an exception, and
  // the memory step is recorded.
  bool bDone = false;
  const int nResult = NoThrowCall(static_cast<int>(XMLDOC_LOAD_CANNOT_READ), [&]() -> int {
    if (ReadsFileAsIs()) {
      // The file is parsed where it lies, mapped, without a copy; the view
      // goes as soon as the lines are built. The library's saves replace
      // the file by renaming, so none cuts it short meanwhile.
      tarvik_file::CFileView view;
      unsigned nError = 0;
      m_nLoadFailStep = XMLDOC_STEP_MEMORY;
      m_dwLoadFailError = 0;
      const int nMap = tarvik_file::MapWholeFile(strPath, GetMaxDocumentSize(), view, &nError);
      int nCode = ReadResult(nMap, nError);
      bDone = true;
      if (nCode != XMLDOC_LOAD_OK) {
        SetLoadFail(nCode, 0, m_nLoadFailStep, m_dwLoadFailError);
        return nCode;
      }
      bDone = false;
      // If this copy fails, the old lines and the old file name are both still in place.
      const CString strName = strPath;  // made before the lines change
      nCode = SetText(view.Data(), view.Size());
      bDone = true;
      if (nCode == XMLDOC_LOAD_OK) m_strFileName = strName;
      return nCode;
    }
    CString strText;
    int nCode = ReadFromFile(strPath, strText);
    bDone = true;
    // Decrypt runs only after a successful read. A refusal is reported as unreadable content, and
    // the document keeps its lines.
    if (nCode == XMLDOC_LOAD_OK && !Decrypt(strText)) {
      SetLoadFail(XMLDOC_LOAD_CANNOT_READ, 0, XMLDOC_STEP_CONTENT, 0);
      return XMLDOC_LOAD_CANNOT_READ;
    }
    if (nCode != XMLDOC_LOAD_OK) {
      SetLoadFail(nCode, 0, m_nLoadFailStep, m_dwLoadFailError);
      return nCode;
    }
    bDone = false;
    const CString strName = strPath;  // made before the lines change
    // Goes through the virtual SetXMLDoc, so a derived class's version sees the decrypted text.
    // The file name changes only if it succeeds.
    nCode = SetXMLDoc(strText);
    bDone = true;
    if (nCode == XMLDOC_LOAD_OK) m_strFileName = strName;
    return nCode;
  });
  if (!bDone) SetLoadFail(XMLDOC_LOAD_CANNOT_READ, 0, XMLDOC_STEP_MEMORY, 0);
  return nResult;
}

void XMLDocSetReadThreads(int nThreads) { tarvik_linedoc::SetReadThreads(nThreads); }

// Replaces the lines but not the file name, so a later SaveXMLDoc still writes to the file named
// before.
int CXMLDoc::SetXMLDoc(const CString& strText) {
  return SetText(strText.GetString(), static_cast<size_t>(strText.GetLength()));
}

int CXMLDoc::SetText(const char* p, size_t n) {
  // The new lines are built before the old ones go: a failure leaves the
  // document as it was. A document without lines (a fresh load) takes them
  // straight into its own array, which a failure leaves empty again; the
  // lines need no copy, and no second array comes and goes.
  const bool bDirect = m_arrLines.IsEmpty();
  CPtrArray arrNew;
  CPtrArray& arrTo = bDirect ? m_arrLines : arrNew;
  // -1 marks an exception, which has to be told apart from a parse failure: the parse failure has
  // recorded its code and physical line itself, while the exception is recorded below as a memory
  // failure.
  const int nResult = NoThrowCall(-1, [&]() -> int {
    const tarvik_linedoc::ParseResult r =
        tarvik_linedoc::ParseDocument(p, n, tarvik_linedoc::InternName(m_strLineContext), arrTo);
    if (r.nCode != XMLDOC_LOAD_OK) {
      // The parser leaves the lines it built before the fault in the array, and they belong to
      // this method.
      FreeLines(arrTo);
      arrTo.RemoveAll();
      SetLoadFail(r.nCode, r.nLine, XMLDOC_STEP_NONE, 0);
      return r.nCode;
    }
    // Reserving may throw, so it is done here, inside the guarded call and while the old lines
    // still exist.
    if (!bDirect) m_arrLines.Reserve(arrNew.GetSize());
    return XMLDOC_LOAD_OK;
  });
  if (nResult == -1) {
    FreeLines(arrTo);
    arrTo.RemoveAll();
    SetLoadFail(XMLDOC_LOAD_CANNOT_READ, 0, XMLDOC_STEP_MEMORY, 0);
    return XMLDOC_LOAD_CANNOT_READ;
  }
  if (nResult != XMLDOC_LOAD_OK) return nResult;
  if (!bDirect) {
    // From here nothing allocates: the array holds room for the new lines.
    FreeLines(m_arrLines);
    m_arrLines.RemoveAll();
    m_arrLines.Append(arrNew);
    // Has to follow the Append; earlier, it could give back the very room reserved for the new
    // lines.
    m_arrLines.FreeExtra();  // gives back what a larger old document held; never throws
  }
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
  // Three outcomes: 1 for text ready to write, 0 when a line cannot be written or Encrypt refuses,
  // -1 when memory ran out. The file is not touched until the whole text exists, and Encrypt
  // changes only this copy, never the lines.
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

// SaveXMLDoc writes to m_strFileName, so the new name is put in place first and taken back if the
// save fails.
int CXMLDoc::SaveXMLDocAs(const CString& strPath) {
  CString strOld;
  if (!NoThrowCall(false, [&] {
        strOld = m_strFileName;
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

// Deletes every line, so pointers obtained from GetLine are no longer valid. The file name stays.
int CXMLDoc::NewXMLDoc() {
  FreeLines(m_arrLines);
  m_arrLines.RemoveAll();
  return 1;
}

// Gives the plain text, without the Encrypt step that a save applies.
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
// A derived class that returns 0 here makes SaveXMLDoc fail with the content step.
int CXMLDoc::Encrypt(CString& /*strText*/) { return 1; }
int CXMLDoc::Decrypt(CString& /*strText*/) { return 1; }

int CXMLDoc::GetTagLine(int nFrom, const CString& strTag) const {
  const int nCount = m_arrLines.GetSize();
  if (nFrom < 0 || nFrom >= nCount) return -1;
  // Element names are held once per process, so the search compares pointers instead of text.
  // FindName, unlike InternName, adds nothing to the table when asked for an unknown name.
  const CString* pName = tarvik_linedoc::FindName(strTag.GetString(), static_cast<size_t>(strTag.GetLength()));
  if (!pName) return -1;  // no line anywhere has this element
  void* const* pp = m_arrLines.GetData();
  for (int i = nFrom; i < nCount; ++i) {
    const tarvik_linedoc::LineImpl* p = tarvik_linedoc::LineAccess::Impl(*static_cast<const CXMLLine*>(pp[i]));
    // Closing lines are passed over. For the lines <a>, <b/>, </a>, <b>, a search for b from 0
    // gives 1, and from 2 gives 3.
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

// The document owns pLine once this returns 1; after 0 it still belongs to the caller. An index
// equal to the line count appends.
int CXMLDoc::AddLine(int nAt, CXMLLine* pLine) {
  if (!pLine || nAt < 0 || nAt > m_arrLines.GetSize()) return 0;
  return NoThrowCall(0, [&] {
    m_arrLines.InsertAt(nAt, pLine);  // all or nothing
    return 1;
  });
}

// Null entries are skipped. The caller's array is emptied only after the insertion has succeeded,
// so each line has one owner whichever way the call ends.
int CXMLDoc::AddLine(int nAt, CPtrArray& arrLines) {
  if (nAt < 0 || nAt > m_arrLines.GetSize()) return 0;
  return NoThrowCall(0, [&] {
    CPtrArray arrKept;
    arrKept.Reserve(arrLines.GetSize());
    for (int i = 0; i < arrLines.GetSize(); ++i) {
      if (arrLines[i]) arrKept.Add(arrLines[i]);
    }
    m_arrLines.InsertAt(nAt, &arrKept);  // all or nothing
    arrLines.RemoveAll();
    return 1;
  });
}

int CXMLDoc::DelLine(int nLine) { return DelLine(nLine, 1); }

int CXMLDoc::DelLine(int nAt, int nCount) {
  const int nSize = m_arrLines.GetSize();
  // Subtracting keeps the range check from overflowing: nAt + nCount could pass the largest int
  // when nCount is huge, while nSize - nAt cannot once nAt is known to lie within 0 to nSize.
  if (nAt < 0 || nCount < 0 || nAt > nSize || nCount > nSize - nAt) return 0;
  // Deleting nothing succeeds only at an existing line; at the end of the document it returns 0.
  if (nCount == 0) return nAt < nSize ? 1 : 0;
  for (int i = nAt; i < nAt + nCount; ++i) delete static_cast<CXMLLine*>(m_arrLines[i]);
  m_arrLines.RemoveAt(nAt, nCount);
  return 1;
}

// The line stays the document's own. The pointer serves until that line is deleted or the lines
// are replaced by a load, SetXMLDoc or NewXMLDoc.
CXMLLine* CXMLDoc::GetLine(int nLine) const {
  if (nLine < 0 || nLine >= m_arrLines.GetSize()) return nullptr;
  return static_cast<CXMLLine*>(m_arrLines[nLine]);
}
