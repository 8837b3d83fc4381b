// The portable half of the class subset: run-time classes, message maps,
// the window and thread classes' behaviour above the OS, message boxes and
// the host's message pump.
#include "platform/afx.h"
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/resources.h"

// ---- Run-time classes --------------------------------------------------------------
namespace {

// Keeps three process-wide tables, each behind its own mutex: the registered run-time classes, the
// map from window handles to CWnd objects, and the message box handler. A class registers its
// descriptor during static initialization, and name lookups and derivation tests then work from
// those descriptors. An incoming message goes through FindMessageEntry, which walks the tables
// from the most derived class to the base, and what no window handler takes falls to
// DefWindowProc. A thread body runs InitInstance, Run and ExitInstance in that order, while a host
// without such a loop pumps its messages through AfxPumpMessagesUntil.
struct ClassRegistry {
  std::mutex lock;
  std::vector<CRuntimeClass*> classes;
};

// Never destroyed: modules unregister their classes from static
// destructors that may run after this file's statics.
ClassRegistry& Classes() {
  static ClassRegistry* p = new ClassRegistry;
  return *p;
}

}  // namespace

CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

// Compares descriptor addresses, not names, and starts at this class, so a class counts as derived
// from itself. For CDialog the walk is CDialog, CWnd, CCmdTarget, CObject, and it ends at
// CObject's null base.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
  if (!pBaseClass) return FALSE;
  for (const CRuntimeClass* p = this; p; p = p->m_pBaseClass) {
    if (p == pBaseClass) return TRUE;
  }
  return FALSE;
}

CRuntimeClass* CRuntimeClass::FromName(const char* lpszClassName) {
  if (!lpszClassName) return nullptr;
  ClassRegistry& r = Classes();
  std::lock_guard<std::mutex> g(r.lock);
  // The most recently registered class of a name wins.
  for (auto it = r.classes.rbegin(); it != r.classes.rend(); ++it) {
    if (std::strcmp((*it)->m_lpszClassName, lpszClassName) == 0) return *it;
  }
  return nullptr;
}

// A null class is stored but not registered, and the destructor then has nothing to remove.
AFX_CLASSINIT::AFX_CLASSINIT(CRuntimeClass* pNewClass) : m_pClass(pNewClass) {
  if (!pNewClass) return;
  ClassRegistry& r = Classes();
  std::lock_guard<std::mutex> g(r.lock);
  r.classes.push_back(pNewClass);
}

AFX_CLASSINIT::~AFX_CLASSINIT() {
  if (!m_pClass) return;
  ClassRegistry& r = Classes();
  std::lock_guard<std::mutex> g(r.lock);
  // Searches by descriptor address, so only this class's entry goes. If an earlier class has the
  // same name, FromName finds that one again.
  auto it = std::find(r.classes.begin(), r.classes.end(), m_pClass);
  if (it != r.classes.end()) r.classes.erase(it);
}

CRuntimeClass* CObject::GetThisClass() {
  // Written out because the macro needs a base class to name, and CObject is the root: its null
  // base ends the walk in IsDerivedFrom.
  static CRuntimeClass rc = {"CObject", static_cast<int>(sizeof(CObject)), nullptr, nullptr};
  return &rc;
}
CRuntimeClass* CObject::GetRuntimeClass() const { return CObject::GetThisClass(); }
CObject::~CObject() = default;
static const AFX_CLASSINIT _init_CObject(CObject::GetThisClass());

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }

namespace {
CObject* NewCWnd() { return new CWnd; }
CObject* NewCDialog() { return new CDialog; }
CObject* NewCWinThread() { return new CWinThread; }
}  // namespace

// Each descriptor is a function-local static that asks its base's GetThisClass while it is being
// built, so the base chain is complete whatever the order of static initialization. The null
// creator makes CreateObject return null for CCmdTarget.
TARVIK_IMPLEMENT_RUNTIMECLASS(CCmdTarget, CObject, nullptr)
TARVIK_IMPLEMENT_RUNTIMECLASS(CWnd, CCmdTarget, &NewCWnd)
TARVIK_IMPLEMENT_RUNTIMECLASS(CDialog, CWnd, &NewCDialog)
TARVIK_IMPLEMENT_RUNTIMECLASS(CWinThread, CCmdTarget, &NewCWinThread)

// ---- Message maps ----------------------------------------------------------------
namespace {
const AFX_MSGMAP_ENTRY kNoEntries[] = {{0u, 0u, nullptr}};
const AFX_MSGMAP* CmdTargetMap() {
  // The null base function makes this the last map that FindMessageEntry visits.
  static const AFX_MSGMAP m = {nullptr, kNoEntries};
  return &m;
}
const AFX_MSGMAP* WndMap() {
  static const AFX_MSGMAP m = {&CCmdTarget::GetThisMessageMap, kNoEntries};
  return &m;
}
const AFX_MSGMAP* DialogMap() {
  static const AFX_MSGMAP m = {&CWnd::GetThisMessageMap, kNoEntries};
  return &m;
}
const AFX_MSGMAP* ThreadMap() {
  static const AFX_MSGMAP m = {&CCmdTarget::GetThisMessageMap, kNoEntries};
  return &m;
}
}  // namespace

CCmdTarget::~CCmdTarget() = default;
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() { return CmdTargetMap(); }
const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return CmdTargetMap(); }

// The virtual GetMessageMap gives the starting table, so a derived class's entry hides a base's
// entry for the same message and kind. Both must match: a thread message entry is not found when a
// window message with the same number is looked up.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT nMessage, UINT nKind) const {
  for (const AFX_MSGMAP* pMap = GetMessageMap(); pMap; pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
    // The table ends with an entry without a handler.
    for (const AFX_MSGMAP_ENTRY* e = pMap->lpEntries; e && e->pfnThunk; ++e) {
      if (e->nMessage == nMessage && e->nKind == nKind) return e;
    }
  }
  return nullptr;
}

const AFX_MSGMAP* CWnd::GetThisMessageMap() { return WndMap(); }
const AFX_MSGMAP* CWnd::GetMessageMap() const { return WndMap(); }
const AFX_MSGMAP* CDialog::GetThisMessageMap() { return DialogMap(); }
const AFX_MSGMAP* CDialog::GetMessageMap() const { return DialogMap(); }
const AFX_MSGMAP* CWinThread::GetThisMessageMap() { return ThreadMap(); }
const AFX_MSGMAP* CWinThread::GetMessageMap() const { return ThreadMap(); }

// ---- CWnd ---------------------------------------------------------------------------
namespace {

struct HandleMap {
  std::mutex lock;
  std::unordered_map<HWND, CWnd*> map;
};

// Left allocated for the life of the process, so a CWnd destroyed during static destruction can
// still lock and edit the map.
HandleMap& Handles() {
  static HandleMap* p = new HandleMap;
  return *p;
}

HWND HandleOf(const CWnd* p) { return p ? p->m_hWnd : nullptr; }

}  // namespace

CWnd::CWnd() : m_hWnd(nullptr) {}

CWnd::~CWnd() {
  if (m_hWnd) {
    // The derived parts of this object are gone: the window goes without
    // its messages reaching them.
    HWND h = m_hWnd;
    // This also sets m_hWnd to null, which is why the handle was copied first. From here
    // FromHandlePermanent no longer finds this object.
    DetachHandle();
    ::DestroyWindow(h);
  }
}

HWND CWnd::GetSafeHwnd() const { return HandleOf(this); }

// The map does not own the objects. The lock covers the lookup only, so the caller must know that
// the CWnd stays alive while it uses the pointer.
CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
  if (!hWnd) return nullptr;
  HandleMap& m = Handles();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.map.find(hWnd);
  return it == m.map.end() ? nullptr : it->second;
}

void CWnd::AttachHandle(HWND hWnd) {
  m_hWnd = hWnd;
  if (!hWnd) return;
  HandleMap& m = Handles();
  std::lock_guard<std::mutex> g(m.lock);
  m.map[hWnd] = this;
}

void CWnd::DetachHandle() {
  if (m_hWnd) {
    HandleMap& m = Handles();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.map.find(m_hWnd);
    // AttachHandle overwrites an existing entry, so the handle may by now belong to another CWnd,
    // whose entry must stay.
    if (it != m.map.end() && it->second == this) m.map.erase(it);
  }
  m_hWnd = nullptr;
}

BOOL CWnd::ShowWindow(int nCmdShow) { return m_hWnd ? ::ShowWindow(m_hWnd, nCmdShow) : FALSE; }
BOOL CWnd::IsWindowVisible() const { return m_hWnd ? ::IsWindowVisible(m_hWnd) : FALSE; }

// m_hWnd is not cleared here; DetachHandle does that.
BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!m_hWnd) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A handler's result is final: DefWindowProc runs only when no entry matches, unless the handler
  // calls it itself.
  if (const AFX_MSGMAP_ENTRY* e = FindMessageEntry(message, 1u)) return e->pfnThunk(this, wParam, lParam);
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_hWnd ? ::DefWindowProcA(m_hWnd, message, wParam, lParam) : 0;
}

void CWnd::PostNcDestroy() {}

// ---- CDialog --------------------------------------------------------------------------
CDialog::CDialog() : m_nIDHelp(0), m_nIDTemplate(0), m_pParentWnd(nullptr) {}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

// Does the same as ~CWnd but one level earlier. m_hWnd is null afterwards, so the base destructor
// finds no window to destroy a second time.
CDialog::~CDialog() {
  if (m_hWnd) {
    HWND h = m_hWnd;
    DetachHandle();
    ::DestroyWindow(h);
  }
}

BOOL CDialog::OnInitDialog() {
  // Lives on the stack, so an override of DoDataExchange must not keep the pointer. FALSE means
  // that data goes from the members to the controls.
  CDataExchange dx;
  dx.m_bSaveAndValidate = FALSE;
  dx.m_pDlgWnd = this;
  DoDataExchange(&dx);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

// A modeless dialog ends by hiding; its owner destroys it.
void CDialog::OnOK() { ShowWindow(SW_HIDE); }
void CDialog::OnCancel() { ShowWindow(SW_HIDE); }

// ---- CWinThread -------------------------------------------------------------------------
CWinThread::CWinThread()
    : m_hThread(nullptr), m_nThreadID(0), m_bAutoDelete(TRUE), m_pMainWnd(nullptr), m_msgCur(), m_nExitCode(0) {}

CWinThread::~CWinThread() {
  if (m_hThread) ::CloseHandle(m_hThread);
  m_hThread = nullptr;
}

BOOL CWinThread::SetThreadPriority(int nPriority) {
  if (!m_hThread) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return ::SetThreadPriority(m_hThread, nPriority);
}

int CWinThread::GetThreadPriority() {
  if (!m_hThread) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return ::GetThreadPriority(m_hThread);
}

DWORD CWinThread::ResumeThread() {
  if (!m_hThread) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  return ::ResumeThread(m_hThread);
}

BOOL CWinThread::PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_nThreadID == 0) {
    ::SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return ::PostThreadMessageA(m_nThreadID, message, wParam, lParam);
}

BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::Run() {
  for (;;) {
    const BOOL r = ::GetMessageA(&m_msgCur, nullptr, 0, 0);
    // GetMessage returns 0 for WM_QUIT and -1 for an error, so testing for nonzero alone would
    // keep looping on errors.
    if (r == 0 || r == -1) break;
    if (PreTranslateMessage(&m_msgCur)) continue;
    // A message without a window was posted to the thread itself, and DispatchMessage has no
    // window procedure to give it to. If the map has no entry of kind 2 for it, it is dropped.
    if (m_msgCur.hwnd == nullptr) {
      if (const AFX_MSGMAP_ENTRY* e = FindMessageEntry(m_msgCur.message, 2u)) e->pfnThunk(this, m_msgCur.wParam, m_msgCur.lParam);
    } else {
      ::TranslateMessage(&m_msgCur);
      ::DispatchMessageA(&m_msgCur);
    }
  }
  return ExitInstance();
}

// After WM_QUIT, m_msgCur holds that message, whose wParam is the code given to PostQuitMessage.
// If Run never ran, m_msgCur is still zeroed from the constructor and the result is 0.
int CWinThread::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

BOOL CWinThread::PreTranslateMessage(MSG*) { return FALSE; }

int tarvik_backend::AfxRunThreadBody(CWinThread* pThread) {
  const int nCode = pThread->InitInstance() ? pThread->Run() : pThread->ExitInstance();
  pThread->m_nExitCode = nCode;
  // The exit code is returned from the local because pThread may be gone after this. With
  // m_bAutoDelete set, nobody may use the object once its thread can have ended.
  if (pThread->m_bAutoDelete) delete pThread;
  return nCode;
}

// ---- Message boxes ----------------------------------------------------------------------
namespace {

struct BoxHandler {
  std::mutex lock;
  AfxMessageBoxHandler handler;
};

BoxHandler& Box() {
  static BoxHandler* p = new BoxHandler;
  return *p;
}

}  // namespace

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT nIDHelp) {
  AfxMessageBoxHandler h;
  {
    BoxHandler& b = Box();
    std::lock_guard<std::mutex> g(b.lock);
    // Copied, so the handler stays callable if another thread replaces it meanwhile. A replaced
    // handler can therefore still be running after AfxSetMessageBoxHandler returns.
    h = b.handler;
  }
  const char* text = lpszText ? lpszText : "";
  // Called without the lock: a handler may show a box of its own.
  if (h) return h(text, nType, nIDHelp);
  return tarvik_backend::DefaultMessageBox(text, nType);
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
  CString text;
  if (!text.LoadString(nIDPrompt)) return 0;
  // The default help ID of -1 becomes the prompt's own ID: prompt 100 passes 100 to the handler,
  // while an explicit 0 stays 0.
  return AfxMessageBox(text.GetString(), nType, nIDHelp == static_cast<UINT>(-1) ? nIDPrompt : nIDHelp);
}

AfxMessageBoxHandler AfxSetMessageBoxHandler(AfxMessageBoxHandler handler) {
  BoxHandler& b = Box();
  std::lock_guard<std::mutex> g(b.lock);
  AfxMessageBoxHandler old = std::move(b.handler);
  b.handler = std::move(handler);
  return old;
}

// ---- The host's message pump -------------------------------------------------------------
bool AfxPumpMessagesUntil(const std::function<bool()>& done, DWORD dwTimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const bool bForever = dwTimeoutMs == INFINITE;
  // When waiting forever the deadline is simply now and is never read, which keeps INFINITE from
  // being counted as milliseconds.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bForever ? 0 : dwTimeoutMs);
  for (;;) {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        // WM_QUIT is posted again just above, so the pump must return at once; another pass would
        // only fetch the same message again.
        return done ? done() : false;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
      // Asked after each message, so those behind the one that satisfied done() stay queued for
      // the next loop.
      if (done && done()) return true;
    }
    if (done && done()) return true;
    DWORD dwWait = INFINITE;
    if (!bForever) {
      const int64_t nLeft = tarvik_clock::MsLeft(deadline);
      if (nLeft == 0) return done ? done() : false;
      // The cap keeps a long wait from being cut short or read as INFINITE. With 3000000000 ms
      // left, one wait lasts at most 2147483647 ms, and the next pass works out the rest from the
      // deadline.
      dwWait = static_cast<DWORD>(std::min<int64_t>(nLeft, 0x7FFFFFFF));
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, dwWait, QS_ALLINPUT);
  }
}
