// POSIX backend: threads, message queues, windows and waits, behaving as
// Win32 does where the module relies on it.
//
// One lock guards every registry and queue; a thread waits on its own
// condition variable, which is notified when a message is queued for it and
// whenever any thread ends (so that waits on thread handles wake up).
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/afx.h"
#include "platform/backend.h"
#include "platform/resources.h"
#include "platform/win32api.h"

namespace {

using Clock = std::chrono::steady_clock;

// Win32's limit of posted messages per queue.
constexpr size_t kQueueQuota = 10000;

struct ThreadInfo {
  DWORD id = 0;
  bool hasQueue = false;
  std::deque<MSG> queue;
  bool quitPosted = false;  // PostQuitMessage: delivered once the queue is empty
  int quitCode = 0;
  std::condition_variable cv;
  // Threads made by CWinThread::CreateThread.
  bool created = false;
  bool startReleased = true;  // CreateThread has filled in the object
  DWORD suspendCount = 0;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  pthread_t native{};
  int priority = THREAD_PRIORITY_NORMAL;
};

struct WindowInfo {
  HWND hwnd = nullptr;
  std::shared_ptr<ThreadInfo> owner;
  HWND parent = nullptr;      // child controls: their dialog
  HWND ownerWnd = nullptr;    // top-level windows: the window they belong to
  std::vector<HWND> children;
  bool visible = false;
  bool destroying = false;
  RECT rect{0, 0, 0, 0};
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  CString className;
  CString text;
};

struct State {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<ThreadInfo>> threads;  // live threads by id
  std::unordered_map<HWND, std::shared_ptr<WindowInfo>> windows;
  std::unordered_map<HANDLE, std::shared_ptr<ThreadInfo>> handles;  // one entry per open handle
  DWORD nextThreadId = 0x1000;
  uintptr_t nextWindow = 0x10000;
  uintptr_t nextHandle = 0x100;
  Clock::time_point start = Clock::now();
  // Records of threads that used a message function after their record
  // was destroyed at thread exit (see CurrentRef).
  std::deque<std::shared_ptr<ThreadInfo>> lateRecords;
};

// Never destroyed: threads may still end while the process exits.
State& S() {
  static State* p = new State;
  return *p;
}

thread_local DWORD t_lastError = ERROR_SUCCESS;

void ForgetThread(State& s, const std::shared_ptr<ThreadInfo>& ti);

// The calling thread's record; made on first use. Threads made by
// CreateThread get theirs before they run.
struct CurrentThreadHolder {
  std::shared_ptr<ThreadInfo> ti;
  ~CurrentThreadHolder();
};
thread_local CurrentThreadHolder t_current;
// Set once t_current is destroyed; destructors that run later on the same
// thread (static objects of the main thread at exit) get a record that is
// never freed instead of touching a destroyed object.
thread_local bool t_currentGone = false;
thread_local std::shared_ptr<ThreadInfo>* t_pLateCurrent = nullptr;

CurrentThreadHolder::~CurrentThreadHolder() {
  if (ti) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    ForgetThread(s, ti);
  }
  t_currentGone = true;
}

// Requires s.lock.
std::shared_ptr<ThreadInfo>& CurrentRef() {
  if (!t_currentGone) return t_current.ti;
  if (!t_pLateCurrent) {
    State& s = S();
    s.lateRecords.emplace_back();
    t_pLateCurrent = &s.lateRecords.back();
  }
  return *t_pLateCurrent;
}

// Requires s.lock.
ThreadInfo& CurrentLocked(State& s) {
  std::shared_ptr<ThreadInfo>& cur = CurrentRef();
  if (!cur) {
    auto ti = std::make_shared<ThreadInfo>();
    ti->id = s.nextThreadId;
    s.nextThreadId += 4;
    ti->native = pthread_self();
    s.threads[ti->id] = ti;
    cur = ti;
  }
  return *cur;
}

ThreadInfo& CurrentWithQueueLocked(State& s) {
  ThreadInfo& ti = CurrentLocked(s);
  ti.hasQueue = true;
  return ti;
}

void NotifyAllThreads(State& s) {
  for (auto& kv : s.threads) kv.second->cv.notify_all();
}

// Removes a window and its children from the registry and drops their
// queued messages. Requires s.lock.
void EraseWindowLocked(State& s, HWND h) {
  auto it = s.windows.find(h);
  if (it == s.windows.end()) return;
  std::shared_ptr<WindowInfo> w = it->second;
  s.windows.erase(it);
  for (HWND c : w->children) EraseWindowLocked(s, c);
  if (w->parent) {
    auto p = s.windows.find(w->parent);
    if (p != s.windows.end()) {
      auto& ch = p->second->children;
      ch.erase(std::remove(ch.begin(), ch.end(), h), ch.end());
    }
  }
  if (w->owner) {
    auto& q = w->owner->queue;
    q.erase(std::remove_if(q.begin(), q.end(), [h](const MSG& m) { return m.hwnd == h; }), q.end());
  }
}

// The thread has ended: its windows go, its id stops naming a thread, and
// waits on its handle are released. Requires s.lock.
void ForgetThread(State& s, const std::shared_ptr<ThreadInfo>& ti) {
  std::vector<HWND> owned;
  for (auto& kv : s.windows) {
    if (kv.second->owner == ti && !kv.second->parent) owned.push_back(kv.first);
  }
  for (HWND h : owned) EraseWindowLocked(s, h);
  ti->hasQueue = false;
  ti->queue.clear();
  if (!ti->ended) {
    ti->ended = true;
    if (ti->exitCode == STILL_ACTIVE) ti->exitCode = 0;
  }
  auto it = s.threads.find(ti->id);
  if (it != s.threads.end() && it->second == ti) s.threads.erase(it);
  NotifyAllThreads(s);
}

std::shared_ptr<WindowInfo> FindWindowLocked(State& s, HWND h) {
  if (!h) return nullptr;
  auto it = s.windows.find(h);
  return it == s.windows.end() ? nullptr : it->second;
}

std::shared_ptr<ThreadInfo> FindHandleLocked(State& s, HANDLE h) {
  auto it = s.handles.find(h);
  return it == s.handles.end() ? nullptr : it->second;
}

// The same, setting the calling thread's last error when there is none.
std::shared_ptr<WindowInfo> WindowOrError(State& s, HWND h) {
  auto w = FindWindowLocked(s, h);
  if (!w) t_lastError = ERROR_INVALID_WINDOW_HANDLE;
  return w;
}

std::shared_ptr<ThreadInfo> ThreadOrError(State& s, HANDLE h) {
  auto ti = FindHandleLocked(s, h);
  if (!ti) t_lastError = ERROR_INVALID_HANDLE;
  return ti;
}

HANDLE NewHandleLocked(State& s, const std::shared_ptr<ThreadInfo>& ti) {
  HANDLE h = reinterpret_cast<HANDLE>(s.nextHandle);
  s.nextHandle += 4;
  s.handles[h] = ti;
  return h;
}

DWORD NowMs(State& s) {
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.start).count());
}

bool PushLocked(State& s, ThreadInfo& ti, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (ti.queue.size() >= kQueueQuota) {
    t_lastError = ERROR_NOT_ENOUGH_QUOTA;
    return false;
  }
  MSG m{};
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = w;
  m.lParam = l;
  m.time = NowMs(s);
  ti.queue.push_back(m);
  ti.cv.notify_all();
  return true;
}

// True when hwnd is hFilter or one of its descendants.
bool IsSelfOrChildLocked(State& s, HWND hwnd, HWND hFilter) {
  for (HWND h = hwnd; h;) {
    if (h == hFilter) return true;
    auto w = FindWindowLocked(s, h);
    h = w ? w->parent : nullptr;
  }
  return false;
}

bool Passes(State& s, const MSG& m, HWND hWnd, UINT lo, UINT hi) {
  if (hWnd == reinterpret_cast<HWND>(-1)) {
    if (m.hwnd) return false;
  } else if (hWnd && !IsSelfOrChildLocked(s, m.hwnd, hWnd)) {
    return false;
  }
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

// Finds the first message passing the filter; WM_QUIT from PostQuitMessage
// comes only once no posted message passes. Requires s.lock.
bool TakeLocked(State& s, ThreadInfo& ti, MSG* out, HWND hWnd, UINT lo, UINT hi, bool remove) {
  for (auto it = ti.queue.begin(); it != ti.queue.end(); ++it) {
    if (Passes(s, *it, hWnd, lo, hi)) {
      if (out) *out = *it;
      if (remove) ti.queue.erase(it);
      return true;
    }
  }
  if (ti.quitPosted && (hWnd == nullptr || hWnd == reinterpret_cast<HWND>(-1))) {
    if (out) {
      MSG m{};
      m.message = WM_QUIT;
      m.wParam = static_cast<WPARAM>(ti.quitCode);
      m.time = NowMs(s);
      *out = m;
    }
    if (remove) ti.quitPosted = false;
    return true;
  }
  return false;
}

bool HasAnyMessageLocked(const ThreadInfo& ti) { return !ti.queue.empty() || ti.quitPosted; }

// Waits on the calling thread's condition until pred() or the deadline;
// returns pred()'s last answer.
template <typename Pred>
bool WaitLocked(std::unique_lock<std::mutex>& lk, ThreadInfo& me, DWORD ms, Pred pred) {
  if (ms == INFINITE) {
    me.cv.wait(lk, pred);
    return true;
  }
  return me.cv.wait_for(lk, std::chrono::milliseconds(ms), pred);
}

// Puts nPriority in force on a running thread; false when the scheduler
// refuses (leaving SCHED_IDLE may need privileges the process lacks).
bool ApplyPriority(ThreadInfo& ti, int nPriority) {
  sched_param sp{};
  sp.sched_priority = 0;
  const int policy = nPriority == THREAD_PRIORITY_IDLE ? SCHED_IDLE : SCHED_OTHER;
  return pthread_setschedparam(ti.native, policy, &sp) == 0;
}

}  // namespace

// ---- Errors ---------------------------------------------------------------------------
DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

// ---- Messages -------------------------------------------------------------------------
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (!hWnd) return PushLocked(s, CurrentWithQueueLocked(s), nullptr, Msg, wParam, lParam) ? TRUE : FALSE;
  auto w = FindWindowLocked(s, hWnd);
  if (!w || !w->owner || !w->owner->hasQueue) {
    t_lastError = ERROR_INVALID_WINDOW_HANDLE;
    return FALSE;
  }
  return PushLocked(s, *w->owner, hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
}

BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.threads.find(idThread);
  if (it == s.threads.end() || !it->second->hasQueue || it->second->ended) {
    t_lastError = ERROR_INVALID_THREAD_ID;
    return FALSE;
  }
  return PushLocked(s, *it->second, nullptr, Msg, wParam, lParam) ? TRUE : FALSE;
}

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  State& s = S();
  std::unique_lock<std::mutex> lk(s.lock);
  ThreadInfo& me = CurrentWithQueueLocked(s);
  if (hWnd && hWnd != reinterpret_cast<HWND>(-1) && !FindWindowLocked(s, hWnd)) {
    t_lastError = ERROR_INVALID_WINDOW_HANDLE;
    return -1;
  }
  for (;;) {
    if (TakeLocked(s, me, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) return lpMsg->message == WM_QUIT ? 0 : 1;
    // The filter window may be destroyed while we wait.
    if (hWnd && hWnd != reinterpret_cast<HWND>(-1) && !FindWindowLocked(s, hWnd)) {
      t_lastError = ERROR_INVALID_WINDOW_HANDLE;
      return -1;
    }
    me.cv.wait(lk);
  }
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  ThreadInfo& me = CurrentWithQueueLocked(s);
  if (hWnd && hWnd != reinterpret_cast<HWND>(-1) && !FindWindowLocked(s, hWnd)) {
    t_lastError = ERROR_INVALID_WINDOW_HANDLE;
    return FALSE;
  }
  return TakeLocked(s, me, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

LRESULT DispatchMessageA(const MSG* lpMsg) {
  if (!lpMsg || !lpMsg->hwnd) return 0;
  {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    if (!FindWindowLocked(s, lpMsg->hwnd)) {
      t_lastError = ERROR_INVALID_WINDOW_HANDLE;
      return 0;
    }
  }
  if (CWnd* p = CWnd::FromHandlePermanent(lpMsg->hwnd)) return p->WindowProc(lpMsg->message, lpMsg->wParam, lpMsg->lParam);
  return DefWindowProcA(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

void PostQuitMessage(int nExitCode) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  ThreadInfo& me = CurrentWithQueueLocked(s);
  me.quitPosted = true;
  me.quitCode = nExitCode;
  me.cv.notify_all();
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    if (!FindWindowLocked(s, hWnd)) {
      t_lastError = ERROR_INVALID_WINDOW_HANDLE;
      return 0;
    }
  }
  if (CWnd* p = CWnd::FromHandlePermanent(hWnd)) return p->WindowProc(Msg, wParam, lParam);
  return DefWindowProcA(hWnd, Msg, wParam, lParam);
}

LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
  if (Msg == WM_CLOSE) DestroyWindow(hWnd);
  return 0;
}

// ---- Windows --------------------------------------------------------------------------
namespace {

// Registers a new window of the calling thread. Requires s.lock.
std::shared_ptr<WindowInfo> NewWindowLocked(State& s, HWND parent) {
  auto w = std::make_shared<WindowInfo>();
  w->hwnd = reinterpret_cast<HWND>(s.nextWindow);
  s.nextWindow += 4;
  ThreadInfo& me = CurrentWithQueueLocked(s);
  w->owner = CurrentRef();
  (void)me;
  w->parent = parent;
  s.windows[w->hwnd] = w;
  if (parent) {
    if (auto p = FindWindowLocked(s, parent)) p->children.push_back(w->hwnd);
  }
  return w;
}

}  // namespace

BOOL DestroyWindow(HWND hWnd) {
  State& s = S();
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto w = FindWindowLocked(s, hWnd);
    if (!w || w->destroying) {
      t_lastError = ERROR_INVALID_WINDOW_HANDLE;
      return FALSE;
    }
    // As on Win32, only the thread that made a window may destroy it.
    if (w->owner != CurrentRef()) {
      t_lastError = ERROR_ACCESS_DENIED;
      return FALSE;
    }
    w->destroying = true;
  }
  CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
  if (pWnd) pWnd->WindowProc(WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> g(s.lock);
    EraseWindowLocked(s, hWnd);
  }
  if (pWnd && pWnd->m_hWnd == hWnd) {
    pWnd->DetachHandle();
    pWnd->PostNcDestroy();
  }
  return TRUE;
}

BOOL IsWindow(HWND hWnd) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return FindWindowLocked(s, hWnd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  // Visible only when it and all its parents are.
  for (auto w = FindWindowLocked(s, hWnd); w; w = FindWindowLocked(s, w->parent)) {
    if (!w->visible) return FALSE;
    if (!w->parent) return TRUE;
  }
  return FALSE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = WindowOrError(s, hWnd);
  if (!w) return FALSE;
  const bool was = w->visible;
  w->visible = nCmdShow != SW_HIDE;
  if (w->visible) w->style |= WS_VISIBLE;
  else w->style &= ~WS_VISIBLE;
  return was ? TRUE : FALSE;
}

BOOL GetWindowRect(HWND hWnd, RECT* lpRect) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = FindWindowLocked(s, hWnd);
  if (!w || !lpRect) {
    t_lastError = w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE;
    return FALSE;
  }
  *lpRect = w->rect;
  return TRUE;
}

BOOL SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = WindowOrError(s, hWnd);
  if (!w) return FALSE;
  RECT& r = w->rect;
  const LONG width = (uFlags & SWP_NOSIZE) ? r.right - r.left : cx;
  const LONG height = (uFlags & SWP_NOSIZE) ? r.bottom - r.top : cy;
  if (!(uFlags & SWP_NOMOVE)) {
    r.left = X;
    r.top = Y;
  }
  r.right = r.left + width;
  r.bottom = r.top + height;
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = WindowOrError(s, hWnd);
  if (!w) return 0;
  if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(getpid());
  return w->owner ? w->owner->id : 0;
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = FindWindowLocked(s, hWnd);
  if (!w) {
    t_lastError = ERROR_INVALID_WINDOW_HANDLE;
    if (lpString && nMaxCount > 0) lpString[0] = '\0';
    return 0;
  }
  if (!lpString || nMaxCount <= 0) return 0;
  const int n = std::min(w->text.GetLength(), nMaxCount - 1);
  std::memcpy(lpString, w->text.GetString(), static_cast<size_t>(n));
  lpString[n] = '\0';
  return n;
}

LONG GetWindowLongA(HWND hWnd, int nIndex) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = WindowOrError(s, hWnd);
  if (!w) return 0;
  if (nIndex == GWL_STYLE) return static_cast<LONG>(w->style);
  if (nIndex == GWL_ID) return w->id;
  t_lastError = ERROR_INVALID_PARAMETER;
  return 0;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = FindWindowLocked(s, hDlg);
  if (!w) {
    t_lastError = ERROR_INVALID_WINDOW_HANDLE;
    return nullptr;
  }
  for (HWND c : w->children) {
    auto cw = FindWindowLocked(s, c);
    if (cw && cw->id == nIDDlgItem) return c;
  }
  t_lastError = ERROR_INVALID_WINDOW_HANDLE;  // Win32 reports 1421 here; callers test the null
  return nullptr;
}

BOOL CWnd::CreateMessageWindow() {
  if (m_hWnd) return FALSE;
  HWND h;
  {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    auto w = NewWindowLocked(s, nullptr);
    w->style = WS_POPUP;
    w->className = "Message";
    h = w->hwnd;
  }
  AttachHandle(h);
  return TRUE;
}

namespace {
// The virtual screen of this backend, for CenterWindow.
constexpr RECT kScreen = {0, 0, 1024, 768};
}  // namespace

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
  if (!m_hWnd) return;
  RECT self;
  if (!::GetWindowRect(m_hWnd, &self)) return;
  RECT owner = kScreen;
  HWND hOwner = pAlternateOwner ? pAlternateOwner->m_hWnd : nullptr;
  if (!hOwner) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    if (auto w = FindWindowLocked(s, m_hWnd)) hOwner = w->ownerWnd;
  }
  // As in MFC, an owner that is hidden does not count: the screen does.
  if (hOwner && ::IsWindowVisible(hOwner)) ::GetWindowRect(hOwner, &owner);
  const LONG w = self.right - self.left, h = self.bottom - self.top;
  LONG x = owner.left + ((owner.right - owner.left) - w) / 2;
  LONG y = owner.top + ((owner.bottom - owner.top) - h) / 2;
  // Keep the window on the screen.
  x = std::max(kScreen.left, std::min(x, kScreen.right - w));
  y = std::max(kScreen.top, std::min(y, kScreen.bottom - h));
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {
// Dialog units to pixels for the 9-point face of the templates.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 12;
LONG DluX(int v) { return static_cast<LONG>(v * kBaseUnitX / 4); }
LONG DluY(int v) { return static_cast<LONG>(v * kBaseUnitY / 8); }
}  // namespace

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
  if (m_hWnd) return FALSE;
  HINSTANCE hInst = tarvik_backend::AfxFindDialogResourceHandle(nIDTemplate);
  TARVIK_DLGTEMPLATE t;
  if (!hInst || !AfxGetDialogTemplate(hInst, nIDTemplate, &t)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return FALSE;
  }
  m_nIDTemplate = nIDTemplate;
  if (m_nIDHelp == 0) m_nIDHelp = nIDTemplate;
  m_pParentWnd = pParentWnd;
  HWND h;
  {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    auto w = NewWindowLocked(s, nullptr);
    // Visible only after WM_INITDIALOG, and only when the template says so.
    w->style = t.dwStyle & ~WS_VISIBLE;
    w->exStyle = t.dwExStyle;
    w->rect = RECT{DluX(t.x), DluY(t.y), DluX(t.x + t.cx), DluY(t.y + t.cy)};
    w->text = t.lpszCaption ? t.lpszCaption : "";
    w->className = "#32770";
    w->id = static_cast<int>(nIDTemplate);
    w->ownerWnd = pParentWnd ? pParentWnd->m_hWnd : nullptr;
    h = w->hwnd;
    for (int i = 0; i < t.nItems; ++i) {
      const TARVIK_DLGITEM& it = t.pItems[i];
      auto c = NewWindowLocked(s, h);
      c->style = it.dwStyle;
      c->visible = (it.dwStyle & WS_VISIBLE) != 0;
      c->id = it.wId;
      c->className = it.lpszClass ? it.lpszClass : "";
      c->text = it.lpszText ? it.lpszText : "";
      c->rect = RECT{DluX(it.x), DluY(it.y), DluX(it.x + it.cx), DluY(it.y + it.cy)};
    }
  }
  AttachHandle(h);
  // OnInitDialog may destroy the dialog.
  OnInitDialog();
  if (m_hWnd != h) return FALSE;
  if (t.dwStyle & WS_VISIBLE) ::ShowWindow(h, SW_SHOW);
  return TRUE;
}

// ---- Threads and waits ----------------------------------------------------------------
DWORD GetCurrentThreadId() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return CurrentLocked(s).id;
}

namespace {

struct StartArgs {
  std::shared_ptr<ThreadInfo> ti;
  CWinThread* pThread;
};

void* ThreadStart(void* pv) {
  std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(pv));
  State& s = S();
  {
    std::unique_lock<std::mutex> lk(s.lock);
    t_current.ti = args->ti;
    ThreadInfo& me = *args->ti;
    me.cv.wait(lk, [&me] { return me.startReleased && me.suspendCount == 0; });
  }
  const int nCode = tarvik_backend::AfxRunThreadBody(args->pThread);
  {
    std::lock_guard<std::mutex> g(s.lock);
    args->ti->exitCode = static_cast<DWORD>(nCode);
    ForgetThread(s, args->ti);
  }
  t_current.ti.reset();
  return nullptr;
}

}  // namespace

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES) {
  if (m_hThread) return FALSE;
  State& s = S();
  auto ti = std::make_shared<ThreadInfo>();
  ti->created = true;
  ti->hasQueue = true;  // posts made before the thread first runs are kept
  ti->startReleased = false;
  ti->suspendCount = (dwCreateFlags & CREATE_SUSPENDED) ? 1 : 0;
  HANDLE h;
  {
    std::lock_guard<std::mutex> g(s.lock);
    ti->id = s.nextThreadId;
    s.nextThreadId += 4;
    s.threads[ti->id] = ti;
    h = NewHandleLocked(s, ti);
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (nStackSize > 0) pthread_attr_setstacksize(&attr, std::max<size_t>(nStackSize, 65536));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* args = new StartArgs{ti, this};
  pthread_t native;
  int rc;
  {
    // The record's native id is written before the thread can be reached.
    std::lock_guard<std::mutex> g(s.lock);
    rc = pthread_create(&native, &attr, &ThreadStart, args);
    if (rc == 0) ti->native = native;
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete args;
    std::lock_guard<std::mutex> g(s.lock);
    s.threads.erase(ti->id);
    s.handles.erase(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  m_hThread = h;
  m_nThreadID = ti->id;
  {
    std::lock_guard<std::mutex> g(s.lock);
    ti->startReleased = true;
    ti->cv.notify_all();
  }
  return TRUE;
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto ti = ThreadOrError(s, hThread);
  if (!ti) return FALSE;
  if (nPriority != THREAD_PRIORITY_IDLE && (nPriority < -2 || nPriority > 2) && nPriority != 15) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  // A thread that has not ended is still running (its end is recorded
  // under this lock), so its pthread id is valid here.
  if (!ti->ended && !ApplyPriority(*ti, nPriority)) {
    t_lastError = ERROR_ACCESS_DENIED;
    return FALSE;
  }
  ti->priority = nPriority;
  return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto ti = ThreadOrError(s, hThread);
  if (!ti) return THREAD_PRIORITY_ERROR_RETURN;
  if (ti->ended) return ti->priority;
  int policy = SCHED_OTHER;
  sched_param sp{};
  if (pthread_getschedparam(ti->native, &policy, &sp) != 0) return ti->priority;
  // The priority in force, read back from the scheduler.
  if (policy == SCHED_IDLE) return THREAD_PRIORITY_IDLE;
  return ti->priority == THREAD_PRIORITY_IDLE ? THREAD_PRIORITY_NORMAL : ti->priority;
}

DWORD ResumeThread(HANDLE hThread) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto ti = ThreadOrError(s, hThread);
  if (!ti) return static_cast<DWORD>(-1);
  const DWORD prev = ti->suspendCount;
  if (prev > 0) {
    --ti->suspendCount;
    if (ti->suspendCount == 0) ti->cv.notify_all();
  }
  return prev;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  State& s = S();
  std::unique_lock<std::mutex> lk(s.lock);
  auto ti = ThreadOrError(s, hHandle);
  if (!ti) return WAIT_FAILED;
  ThreadInfo& me = CurrentLocked(s);
  return WaitLocked(lk, me, dwMilliseconds, [&ti] { return ti->ended; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask) {
  State& s = S();
  std::unique_lock<std::mutex> lk(s.lock);
  std::vector<std::shared_ptr<ThreadInfo>> targets;
  for (DWORD i = 0; i < nCount; ++i) {
    auto ti = pHandles ? FindHandleLocked(s, pHandles[i]) : nullptr;
    if (!ti) {
      t_lastError = ERROR_INVALID_HANDLE;
      return WAIT_FAILED;
    }
    targets.push_back(ti);
  }
  ThreadInfo& me = CurrentWithQueueLocked(s);
  // Every message of this backend is a posted one.
  const bool bWantMessages = (dwWakeMask & QS_POSTMESSAGE) != 0;
  DWORD result = WAIT_TIMEOUT;
  auto ready = [&] {
    if (nCount > 0) {
      if (fWaitAll) {
        // As on Win32: all the objects and a message.
        if (std::all_of(targets.begin(), targets.end(), [](const auto& t) { return t->ended; }) &&
            (!bWantMessages || HasAnyMessageLocked(me))) {
          result = WAIT_OBJECT_0;
          return true;
        }
        return false;
      } else {
        for (DWORD i = 0; i < nCount; ++i) {
          if (targets[i]->ended) {
            result = WAIT_OBJECT_0 + i;
            return true;
          }
        }
      }
    }
    if (bWantMessages && HasAnyMessageLocked(me)) {
      result = WAIT_OBJECT_0 + nCount;
      return true;
    }
    return false;
  };
  if (!WaitLocked(lk, me, dwMilliseconds, ready)) return WAIT_TIMEOUT;
  return result;
}

BOOL GetExitCodeThread(HANDLE hThread, DWORD* lpExitCode) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto ti = FindHandleLocked(s, hThread);
  if (!ti || !lpExitCode) {
    t_lastError = ti ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
    return FALSE;
  }
  *lpExitCode = ti->ended ? ti->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.handles.erase(hObject) == 0) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  return TRUE;
}
