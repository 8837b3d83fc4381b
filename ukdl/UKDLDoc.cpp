// Records, construction and destruction, the readers of the index, the auth
// record, the opening sequence and the control of the loader.
#include "ukdl/UKDLDoc.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/nothrow.h"

#include "shell/ResourceContext.h"
#include "ukdl/LoadWidlKBThread.h"
#include "ukdl/UKDLLines.h"

namespace {

const CString kAuth("auth");
const CString kService("service");
const CString kInput("input");
const CString kVariable("variable");
const CString kRoot("ukdl");
// Stands for an empty auth value in the index file. ReadAuthValue turns it into an empty string
// and AuthValueToWrite turns an empty string back into it, so an empty ID survives a save and a
// reload. The price is that an auth value spelled exactly like this reads as empty.
const char kNull[] = "null";

// How long the forced stop of the loader waits on its thread before it
// posts WM_QUIT again, after a post failed.
constexpr DWORD kQuitRetryMs = 20;

CXMLLine* LineAt(const CPtrArray& lines, int i) { return static_cast<CXMLLine*>(lines.GetAt(i)); }

// The value of an attribute ("" when absent), as a copy of its own. The
// copy throws when memory runs out (the line's own GetAttrValue would give
// "" then).
CString AttrCopy(const CXMLLine& line, const char* lpszName) { return tarvik_ukdl::AttrValue(line, lpszName); }

CString ReadAuthValue(const CXMLLine& line, const char* lpszName) {
  CString value = AttrCopy(line, lpszName);
  if (value == kNull) value.Empty();
  return value;
}

CString AuthValueToWrite(const CString& value) { return value.IsEmpty() ? CString(kNull) : value; }

// Deletes the T objects arr holds and empties it.
template <class T>
void DeleteEach(CPtrArray& arr) {
  // The array holds untyped pointers, so the cast to T is what makes delete run the right
  // destructor. A wrong T would compile and misbehave. A null element does no harm.
  for (int i = 0; i < arr.GetSize(); ++i) delete static_cast<T*>(arr[i]);
  arr.RemoveAll();
}

// Returns the lowest index whose line matches element, or -1 when none does or the document has no
// lines. Null slots in the array are skipped. InitAuth, SaveAuth and InitKBSQL use it, so a second
// auth or input line has no effect on them.
int FirstLineOf(const CXMLDoc& doc, const CString& element) {
  for (int i = 0; i < doc.m_arrLines.GetSize(); ++i) {
    const CXMLLine* pLine = LineAt(doc.m_arrLines, i);
    if (pLine != nullptr && pLine->IsElementOK(element)) return i;
  }
  return -1;
}

}  // namespace

// ---- CUKDLAuth -------------------------------------------------------------------

CUKDLAuth::CUKDLAuth() : m_nReserved(0) {}

CUKDLAuth::CUKDLAuth(const CUKDLAuth& other)
    : m_strName(other.m_strName), m_strID(other.m_strID), m_strDate(other.m_strDate),
      m_nReserved(other.m_nReserved) {}

CUKDLAuth& CUKDLAuth::operator=(const CUKDLAuth& other) {
  m_strName = other.m_strName;
  m_strID = other.m_strID;
  m_strDate = other.m_strDate;
  m_nReserved = other.m_nReserved;
  return *this;
}

CUKDLAuth::~CUKDLAuth() = default;

// ---- CUKDLService ------------------------------------------------------------------

CUKDLService::CUKDLService() = default;

CUKDLService::CUKDLService(const CUKDLService& other)
    : m_strName(other.m_strName), m_strExtend(other.m_strExtend), m_strProvider(other.m_strProvider),
      m_strVersion(other.m_strVersion), m_strPosition(other.m_strPosition) {}

const CUKDLService& CUKDLService::operator=(const CUKDLService& other) {
  if (this == &other) return *this;
  m_strName = other.m_strName;
  m_strExtend = other.m_strExtend;
  m_strProvider = other.m_strProvider;
  m_strVersion = other.m_strVersion;
  m_strPosition = other.m_strPosition;
  return *this;
}

// Compares version and position too, so this is stricter than having the same key. Two entries
// with the same name, extend and provider but versions 1.0 and 1.1 are unequal.
bool CUKDLService::operator==(const CUKDLService& other) const {
  if (this == &other) return true;
  return m_strName == other.m_strName && m_strExtend == other.m_strExtend &&
         m_strProvider == other.m_strProvider && m_strVersion == other.m_strVersion &&
         m_strPosition == other.m_strPosition;
}

bool CUKDLService::operator!=(const CUKDLService& other) const { return !(*this == other); }

CUKDLService::~CUKDLService() = default;

// ---- CUKDLRefreshFailure ------------------------------------------------------------

CUKDLRefreshFailure::CUKDLRefreshFailure()
    : m_nReason(UKDL_IMPORT_OK), m_nEditError(WIDL_EDIT_OK), m_nSaveFailStep(XMLDOC_STEP_NONE), m_dwSaveFailError(0) {}

// ---- CUKDLDoc: life ------------------------------------------------------------------

CUKDLDoc::CUKDLDoc()
    : m_pLoadThread(nullptr), m_hNotifyWnd(nullptr), m_nWebKBState(1), m_pAuth(nullptr),
      m_pWebKB(nullptr), m_pLocalKB(nullptr), m_hInfoWnd(nullptr) {}

CUKDLDoc::~CUKDLDoc() {
  // The order matters: the loader fills m_pWebKB, so its thread must have ended before ReleaseAll
  // deletes that document. The queued completion can be removed once the thread can post no more.
  StopLoadThreadForGood();
  DropStoppedCompletion();
  ReleaseAll();
}

// Requires that no loader is running, since m_pWebKB is deleted here. The pointers are set to null
// because an opening calls this on a living object, and a later opening or the destructor calls it
// again. The lines, the paths and the form's url and method are left alone.
void CUKDLDoc::ReleaseAll() {
  DeleteEach<CUKDLService>(m_arrServices);
  delete m_pWebKB;
  m_pWebKB = nullptr;
  delete m_pLocalKB;
  m_pLocalKB = nullptr;
  delete m_pAuth;
  m_pAuth = nullptr;
  DeleteEach<KBSQLVariable>(m_arrKBVariables);
  ClearRefreshFailures();
}

void CUKDLDoc::ClearRefreshFailures() { DeleteEach<CUKDLRefreshFailure>(m_arrRefreshFailures); }

int CUKDLDoc::GetLastImportError() const { return m_nLastImportError; }

int CUKDLDoc::GetRefreshFailureCount() const { return m_arrRefreshFailures.GetSize(); }

const CUKDLRefreshFailure* CUKDLDoc::GetRefreshFailure(int i) const {
  // With two failures kept, 0 and 1 give a record, while -1 and 2 give null.
  if (i < 0 || i >= m_arrRefreshFailures.GetSize()) return nullptr;
  return static_cast<const CUKDLRefreshFailure*>(m_arrRefreshFailures[i]);
}

// ---- CUKDLDoc: readers ---------------------------------------------------------------

int CUKDLDoc::InitAuth() {
  // The record is filled while a local owner holds it, so an exception from a string copy frees it
  // and leaves m_pAuth untouched. Without an auth line the empty record still replaces the earlier
  // one.
  std::unique_ptr<CUKDLAuth> pAuth(new CUKDLAuth);
  const int nLine = FirstLineOf(*this, kAuth);
  if (nLine >= 0) {
    const CXMLLine& line = *LineAt(m_arrLines, nLine);
    pAuth->m_strName = ReadAuthValue(line, "name");
    pAuth->m_strID = ReadAuthValue(line, "id");
    pAuth->m_strDate = ReadAuthValue(line, "date");
  }
  delete m_pAuth;
  m_pAuth = pAuth.release();
  return nLine >= 0 ? 1 : 0;
}

int CUKDLDoc::SaveAuth() {
  return NoThrowCall(0, [&] {
    if (m_pAuth == nullptr) return 0;
    const int nLine = FirstLineOf(*this, kAuth);
    if (nLine < 0) return 1;
    // Written on a copy that takes the line's place only when whole.
    CXMLLine* pOld = LineAt(m_arrLines, nLine);
    // If SetAttrValue fails for one of the three attributes, the copy is dropped and the old line
    // stays in the array unchanged. After the swap the old line belongs to nobody and is deleted
    // here. A failed save does not undo the swap, so the line in memory then holds the new values.
    std::unique_ptr<CXMLLine> pNew(new CXMLLine(*pOld));
    if (!pNew->SetAttrValue("name", AuthValueToWrite(m_pAuth->m_strName)) ||
        !pNew->SetAttrValue("id", AuthValueToWrite(m_pAuth->m_strID)) ||
        !pNew->SetAttrValue("date", AuthValueToWrite(m_pAuth->m_strDate))) {
      return 0;
    }
    m_arrLines.SetAt(nLine, pNew.release());
    delete pOld;
    return SaveXMLDoc() != 0 ? 1 : 0;
  });
}

int CUKDLDoc::InitKBIndex() {
  // Entries are gathered under their own owners first, because every string copy and push_back may
  // throw. Until the loop has finished, m_arrServices still holds the old entries.
  std::vector<std::unique_ptr<CUKDLService>> fresh;
  for (int i = 0; i < m_arrLines.GetSize(); ++i) {
    const CXMLLine* pLine = LineAt(m_arrLines, i);
    if (pLine == nullptr || !pLine->IsElementOK(kService)) continue;
    std::unique_ptr<CUKDLService> pEntry(new CUKDLService);
    pEntry->m_strName = AttrCopy(*pLine, "name");
    pEntry->m_strExtend = AttrCopy(*pLine, "extend");
    pEntry->m_strProvider = AttrCopy(*pLine, "provider");
    pEntry->m_strVersion = AttrCopy(*pLine, "version");
    // The position does not come from the line: each entry gets the path of the local knowledge
    // base as it is at this moment. Changing m_strLocalKBFile later does not alter entries already
    // built.
    pEntry->m_strPosition = m_strLocalKBFile;
    fresh.push_back(std::move(pEntry));
  }
  m_arrServices.Reserve(static_cast<int>(fresh.size()));
  // Nothing below allocates: the room for the new entries is reserved.
  DeleteEach<CUKDLService>(m_arrServices);
  // Ownership passes from the unique_ptr to the raw pointer array. Without the Reserve above, an
  // Add that threw would leak the entry just released and leave the list half filled.
  for (auto& pEntry : fresh) m_arrServices.Add(pEntry.release());
  return 1;
}

int CUKDLDoc::InitKBSQL() {
  // The variables are read into records of their own and replace the
  // earlier ones only when all were read.
  std::vector<std::unique_ptr<KBSQLVariable>> vars;
  int nResult = 1;
  // Starts true so that an index without lines counts as success: no input line is found, the
  // variables are emptied and the result is 1. A wrong root gives 0, also empties the variables
  // and leaves url and method as they were.
  bool bRootOK = true;
  if (m_arrLines.GetSize() > 0) {
    const CXMLLine* pRoot = LineAt(m_arrLines, 0);
    bRootOK = pRoot != nullptr && pRoot->IsElementOK(kRoot);
    if (bRootOK) {
      m_strKBUrl = AttrCopy(*pRoot, "url");
      m_strKBMethod = AttrCopy(*pRoot, "method");
    } else {
      nResult = 0;
    }
  }
  const int nInput = bRootOK ? FirstLineOf(*this, kInput) : -1;
  if (nInput >= 0) {
    const int nEnd = GetMatchTagLine(nInput);
    if (nEnd < 0) nResult = 0;
    for (int i = nInput; i < nEnd; ++i) {
      const CXMLLine* pLine = LineAt(m_arrLines, i);
      if (pLine == nullptr || !pLine->IsElementOK(kVariable)) continue;
      std::unique_ptr<KBSQLVariable> pVar(new KBSQLVariable);
      pVar->strName = AttrCopy(*pLine, "name");
      pVar->strFormName = AttrCopy(*pLine, "formname");
      vars.push_back(std::move(pVar));
    }
  }
  m_arrKBVariables.Reserve(static_cast<int>(vars.size()));
  DeleteEach<KBSQLVariable>(m_arrKBVariables);
  for (auto& pVar : vars) m_arrKBVariables.Add(pVar.release());
  return nResult;
}

// Applies the same test as InitKBIndex, so right after a rebuild it equals the size of
// m_arrServices.
int CUKDLDoc::GetServiceNum() const {
  int n = 0;
  for (int i = 0; i < m_arrLines.GetSize(); ++i) {
    const CXMLLine* pLine = LineAt(m_arrLines, i);
    if (pLine != nullptr && pLine->IsElementOK(kService)) ++n;
  }
  return n;
}

int CUKDLDoc::SendSQL(const CFORMRequest&, CString&) { return 1; }

// ---- CUKDLDoc: opening and the loader ------------------------------------------------

int CUKDLDoc::InitUKDLDoc(bool bWebPart) {
  // The body may throw when memory runs out; NoThrowCall turns that into the result 0.
  return NoThrowCall(0, [&] { return InitUKDLDocBody(bWebPart); });
}

int CUKDLDoc::InitUKDLDocBody(bool bWebPart) {
  CResourceContext resources;

  // Same order as in the destructor, and for the same reason. It also keeps a late completion of
  // the earlier loader from being taken for one of the loader started below.
  StopLoadThreadForGood();
  DropStoppedCompletion();
  ReleaseAll();
  m_strKBUrl.Empty();
  m_strKBMethod.Empty();
  m_nWebKBState = 1;

  if (LoadXMLDoc(m_strUKDLFile) != XMLDOC_LOAD_OK) return 0;
  if (InitAuth() == 0) return 0;
  InitKBIndex();
  m_pLocalKB = new CWIDLDoc;
  if (m_pLocalKB->LoadXMLDoc(m_strLocalKBFile) != XMLDOC_LOAD_OK) return 0;
  // The parse result is not checked: the opening depends on the local file having loaded. The
  // result of InitKBSQL below is likewise ignored, so a malformed query form does not fail the
  // opening.
  m_pLocalKB->InitWidlDoc();
  if (bWebPart) {
    InitKBSQL();
    LoadWidlKBByThread();
  }
  return 1;
}

void CUKDLDoc::LoadWidlKBByThread() {
  // Overwrites the pointer without deleting, so m_pWebKB must be null on entry; ReleaseAll has
  // seen to that in the opening.
  m_pWebKB = new CWIDLDoc;
  // The loader is the document's once its thread exists.
  std::unique_ptr<CLoadWidlKBThread> pLoader(new CLoadWidlKBThread);
  pLoader->m_strKBFile = m_strWebKBFile;
  pLoader->m_pKBDoc = m_pWebKB;
  pLoader->m_hNotifyWnd = m_hInfoWnd;
  // Created suspended so that m_pLoadThread and the priority are set before the thread runs, with
  // its three inputs already filled in. If creation fails, the loader is freed on return,
  // m_pLoadThread stays null, m_pWebKB is an unloaded document and the state stays 1.
  if (!pLoader->CreateThread(CREATE_SUSPENDED, 0, nullptr)) return;
  m_pLoadThread = pLoader.release();
  m_pLoadThread->SetThreadPriority(THREAD_PRIORITY_IDLE);
  m_pLoadThread->ResumeThread();
  PostThreadMessageA(m_pLoadThread->m_nThreadID, WM_LOAD_WIDLKB, 0, 0);
}

void CUKDLDoc::ExitLoadWidlKBThread() {
  if (m_pLoadThread == nullptr) return;
  if (PostThreadMessageA(m_pLoadThread->m_nThreadID, WM_QUIT, 0, 0)) {
    WaitForSingleObject(m_pLoadThread->m_hThread, INFINITE);
  } else if (WaitForSingleObject(m_pLoadThread->m_hThread, 0) != WAIT_OBJECT_0) {
    return;  // still running and not reachable now; the caller may try again
  }
  // Taken before the delete, because the window handle is stored in the loader. The completion may
  // still be queued, and the next opening or the destructor uses this handle to remove it.
  m_hStoppedLoaderWnd = m_pLoadThread->m_hNotifyWnd;
  delete m_pLoadThread;
  m_pLoadThread = nullptr;
}

void CUKDLDoc::StopLoadThreadForGood() {
  // Returning here leaves m_hStoppedLoaderWnd as it is, so a window remembered by
  // ExitLoadWidlKBThread still reaches DropStoppedCompletion.
  if (m_pLoadThread == nullptr) return;
  const HWND hCompletionWnd = m_pLoadThread->m_hNotifyWnd;
  // Unlike ExitLoadWidlKBThread, this does not give up while the thread runs, because the callers
  // go on to delete the document it fills. If the queue refuses posts for 50 ms, attempts come at
  // roughly 0, 20, 40 and 60 ms.
  for (;;) {
    if (PostThreadMessageA(m_pLoadThread->m_nThreadID, WM_QUIT, 0, 0)) {
      WaitForSingleObject(m_pLoadThread->m_hThread, INFINITE);
      break;
    }
    // The queue refused WM_QUIT (full, say): wait a little on the thread
    // itself and try again, until it is reached or has ended. The handle
    // lives as long as the object, so a failed wait cannot be retried.
    if (WaitForSingleObject(m_pLoadThread->m_hThread, kQuitRetryMs) != WAIT_TIMEOUT) break;
  }
  delete m_pLoadThread;
  m_pLoadThread = nullptr;
  // The loader has ended, so everything it posted is queued by now.
  m_hStoppedLoaderWnd = hCompletionWnd;
}

void CUKDLDoc::DropStoppedCompletion() {
  const HWND hWnd = m_hStoppedLoaderWnd;
  // Cleared first, so one stopped loader is handled once. A window that no longer exists has owner
  // thread 0 and fails the test below, as does a window of another thread, whose queue cannot be
  // read from here.
  m_hStoppedLoaderWnd = nullptr;
  if (hWnd == nullptr || GetWindowThreadProcessId(hWnd, nullptr) != GetCurrentThreadId()) return;
  MSG msg;
  while (PeekMessageA(&msg, hWnd, WM_WIDLKB_LOADED, WM_WIDLKB_LOADED, PM_REMOVE)) {
  }
}

int CUKDLDoc::LoadWidlKBByDirect() {
  return NoThrowCall(0, [&] { return LoadWidlKBByDirectBody(); });
}

int CUKDLDoc::LoadWidlKBByDirectBody() {
  if (m_pLoadThread != nullptr) return 0;
  delete m_pWebKB;
  // Set to null before the allocation: if new throws, the member would otherwise still point to
  // the deleted document, and ReleaseAll would delete it a second time.
  m_pWebKB = nullptr;
  m_pWebKB = new CWIDLDoc;
  if (m_pWebKB->LoadXMLDoc(m_strWebKBFile) != XMLDOC_LOAD_OK) return 0;
  return m_pWebKB->InitWidlDoc() != 0 ? 1 : 0;
}
