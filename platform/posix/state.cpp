// POSIX backend: the state of threads, queues and windows, and its lock;
// the records of threads and the look-ups under the lock.
#include <algorithm>

#include "platform/posix/internal.h"

namespace tarvik_posix {

// Never destroyed: threads may still end while the process exits.
State& S() {
  static State* p = new State;
  return *p;
}

thread_local DWORD t_lastError = ERROR_SUCCESS;

thread_local CurrentThreadHolder t_current;

namespace {
// Set once t_current is destroyed; destructors that run later on the same
// thread (static objects of the main thread at exit) get a record that is
// never freed instead of touching a destroyed object.
thread_local bool t_currentGone = false;
thread_local std::shared_ptr<ThreadInfo>* t_pLateCurrent = nullptr;
}  // namespace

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

}  // namespace tarvik_posix

using namespace tarvik_posix;

// ---- Errors ---------------------------------------------------------------------------
DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
