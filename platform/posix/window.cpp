// POSIX backend: windows (message windows, modeless dialogs and their
// controls), their attributes, and centring.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/afx.h"
#include "platform/backend.h"
#include "platform/posix/internal.h"
#include "platform/resources.h"

using namespace tarvik_posix;

namespace {

// Registers a new window of the calling thread. Requires s.lock.
std::shared_ptr<WindowInfo> NewWindowLocked(State& s, HWND parent) {
  auto w = std::make_shared<WindowInfo>();
  w->hwnd = reinterpret_cast<HWND>(s.nextWindow);
  // Numbers only go up, so a stale handle cannot come to name a later window.
  s.nextWindow += 4;
  // Needed before CurrentRef: it creates the thread's record if there is none, and without it the
  // owner could be null.
  ThreadInfo& me = CurrentWithQueueLocked(s);
  w->owner = CurrentRef();
  (void)me;
  w->parent = parent;
  s.windows[w->hwnd] = w;
  if (parent) {
    // Children stand in order of creation, which is the order GetDlgItem searches.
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
    // The mark stops re-entry: a WM_DESTROY handler that calls DestroyWindow on the same window
    // gets FALSE instead of recursing.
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
  // Sent without the lock and while the window is still registered, so the handler can still read
  // its text and controls.
  if (pWnd) pWnd->WindowProc(WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> g(s.lock);
    // This also removes the children and the messages queued for them.
    EraseWindowLocked(s, hWnd);
  }
  // The handler may have detached the object already, so the handle is compared again.
  // PostNcDestroy comes last because overrides in MFC style often delete the object.
  if (pWnd && pWnd->m_hWnd == hWnd) {
    pWnd->DetachHandle();
    pWnd->PostNcDestroy();
  }
  return TRUE;
}

BOOL IsWindow(HWND hWnd) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  // A window being destroyed still counts until it is erased, after its WM_DESTROY handler has
  // returned.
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
  // Reached when the handle is unknown or a parent is no longer registered.
  return FALSE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = WindowOrError(s, hWnd);
  if (!w) return FALSE;
  const bool was = w->visible;
  // The flag and the style bit must change together: IsWindowVisible reads the one, GetWindowLongA
  // returns the other. The result is the former visibility, not success.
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
  // The size is taken before the corner moves. Moving a window from 10..110 to X = 50 with
  // SWP_NOSIZE keeps width 100 and gives right = 150.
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
  // Room is kept for the terminator: "Settings" with nMaxCount 4 gives "Set" and returns 3.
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
  // A style or id may itself be 0, and success does not clear the last error, so 0 alone does not
  // prove a failure.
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
  // Only direct children are searched; with duplicate ids the first one created wins.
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
  // Attached after the lock is released; the window is already registered by then.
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
    // This is the parent that CDialog::Create recorded as owner; it is used when no alternate
    // owner with a window is given.
    if (auto w = FindWindowLocked(s, m_hWnd)) hOwner = w->ownerWnd;
  }
  // As in MFC, an owner that is hidden does not count: the screen does.
  if (hOwner && ::IsWindowVisible(hOwner)) ::GetWindowRect(hOwner, &owner);
  const LONG w = self.right - self.left, h = self.bottom - self.top;
  // For an owner from 100 to 500 and a window 200 wide, x = 100 + (400 - 200) / 2 = 200. A window
  // wider than its owner starts left of it.
  LONG x = owner.left + ((owner.right - owner.left) - w) / 2;
  LONG y = owner.top + ((owner.bottom - owner.top) - h) / 2;
  // Keep the window on the screen.
  x = std::max(kScreen.left, std::min(x, kScreen.right - w));
  // The lower bound is applied last, so a window too big for the screen keeps its top edge
  // visible: height 900 gives -132, then 0.
  y = std::max(kScreen.top, std::min(y, kScreen.bottom - h));
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {
// Dialog units to pixels for the 9-point face of the templates.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 12;
// Four units make 6 pixels, rounded toward zero: 100 gives 150, 5 gives 7.
LONG DluX(int v) { return static_cast<LONG>(v * kBaseUnitX / 4); }
// Eight units make 12 pixels: 50 gives 75.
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
  // A help id set earlier is kept.
  if (m_nIDHelp == 0) m_nIDHelp = nIDTemplate;
  m_pParentWnd = pParentWnd;
  HWND h;
  {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    // The dialog has no parent in the registry; pParentWnd is recorded only as its owner. So
    // hiding or erasing that window does not hide or erase the dialog.
    auto w = NewWindowLocked(s, nullptr);
    // Visible only after WM_INITDIALOG, and only when the template says so.
    w->style = t.dwStyle & ~WS_VISIBLE;
    w->exStyle = t.dwExStyle;
    // Edges are converted, not sizes, so items that touch in the template touch in pixels. x = 1
    // and cx = 5 give edges 1 and 9, though 5 units alone make 7 pixels.
    w->rect = RECT{DluX(t.x), DluY(t.y), DluX(t.x + t.cx), DluY(t.y + t.cy)};
    w->text = t.lpszCaption ? t.lpszCaption : "";
    w->className = "#32770";
    w->id = static_cast<int>(nIDTemplate);
    w->ownerWnd = pParentWnd ? pParentWnd->m_hWnd : nullptr;
    h = w->hwnd;
    for (int i = 0; i < t.nItems; ++i) {
      const TARVIK_DLGITEM& it = t.pItems[i];
      // The controls are made under the same lock as the dialog, so no other thread finds it half
      // built.
      auto c = NewWindowLocked(s, h);
      c->style = it.dwStyle;
      c->visible = (it.dwStyle & WS_VISIBLE) != 0;
      c->id = it.wId;
      c->className = it.lpszClass ? it.lpszClass : "";
      c->text = it.lpszText ? it.lpszText : "";
      c->rect = RECT{DluX(it.x), DluY(it.y), DluX(it.x + it.cx), DluY(it.y + it.cy)};
    }
  }
  // Must precede OnInitDialog, whose code needs m_hWnd, and must follow the lock, which that code
  // may take.
  AttachHandle(h);
  // OnInitDialog may destroy the dialog.
  OnInitDialog();
  if (m_hWnd != h) return FALSE;
  // Shown last, so the dialog appears with its contents set up.
  if (t.dwStyle & WS_VISIBLE) ::ShowWindow(h, SW_SHOW);
  return TRUE;
}
