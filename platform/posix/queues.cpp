// POSIX backend: message queues. Posting, getting, peeking, dispatching
// and sending messages, and the filters of GetMessage and PeekMessage.
#include <algorithm>

#include "platform/posix/internal.h"

using namespace tarvik_posix;

namespace {

// Win32's limit of posted messages per queue.
constexpr size_t kQueueQuota = 10000;

// Requires the lock of s. Messages go to the tail and TakeLocked searches from the front, so they
// come out in posting order. With 10000 already queued the post fails, the queue stays as it was
// and the last error is set here, so callers only pass the result on.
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
  // The same condition serves GetMessageA and the waits on threads, so a woken thread must test
  // again what it was waiting for.
  ti.cv.notify_all();
  return true;
}

// True when hwnd is hFilter or one of its descendants.
bool IsSelfOrChildLocked(State& s, HWND hwnd, HWND hFilter) {
  // A message without a window never enters the loop and so matches no window filter. The walk
  // also ends at a parent that is no longer registered.
  for (HWND h = hwnd; h;) {
    if (h == hFilter) return true;
    auto w = FindWindowLocked(s, h);
    h = w ? w->parent : nullptr;
  }
  return false;
}

// A null hWnd lets every message through, -1 only those without a window. The range counts unless
// both ends are 0: lo 0 with hi 5 passes 0 to 5.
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
      // Erasing invalidates the iterator, so the copy comes first and the loop is left at once.
      if (remove) ti.queue.erase(it);
      return true;
    }
  }
  // The number range does not hold back a quit, but a real window filter does: with range 0x400 to
  // 0x4FF and only 0x113 queued, the quit is returned and 0x113 stays.
  if (ti.quitPosted && (hWnd == nullptr || hWnd == reinterpret_cast<HWND>(-1))) {
    if (out) {
      MSG m{};
      m.message = WM_QUIT;
      m.wParam = static_cast<WPARAM>(ti.quitCode);
      m.time = NowMs(s);
      *out = m;
    }
    // Taking the quit clears it, so one PostQuitMessage ends one message loop; a peek without
    // removal leaves it pending.
    if (remove) ti.quitPosted = false;
    return true;
  }
  return false;
}

}  // namespace

namespace tarvik_posix {

// A pending quit counts though it is no queue entry; otherwise MsgWaitForMultipleObjects would
// sleep through it.
bool HasAnyMessageLocked(const ThreadInfo& ti) { return !ti.queue.empty() || ti.quitPosted; }

}  // namespace tarvik_posix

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
  // A record alone is not enough: the thread must have a queue, from CreateThread or from its
  // first call that needs one.
  if (it == s.threads.end() || !it->second->hasQueue || it->second->ended) {
    t_lastError = ERROR_INVALID_THREAD_ID;
    return FALSE;
  }
  return PushLocked(s, *it->second, nullptr, Msg, wParam, lParam) ? TRUE : FALSE;
}

// Returns 1 for a message, 0 for WM_QUIT and -1 for an error, so a loop that tests only for
// non-zero keeps running on errors.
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
    // The lock is held from the search until the wait releases it, so a post cannot slip in
    // between and go unnoticed.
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
  // A null lpMsg is accepted: the message is then only tested for, or discarded with PM_REMOVE.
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
  // The lock is released by now. It is not recursive, and a handler that posts or destroys a
  // window takes it again.
  if (CWnd* p = CWnd::FromHandlePermanent(lpMsg->hwnd)) return p->WindowProc(lpMsg->message, lpMsg->wParam, lpMsg->lParam);
  return DefWindowProcA(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

void PostQuitMessage(int nExitCode) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  ThreadInfo& me = CurrentWithQueueLocked(s);
  // A repeated call does not add a second quit; the latest exit code wins.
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
