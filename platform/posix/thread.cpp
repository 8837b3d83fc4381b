// POSIX backend: threads made by CWinThread::CreateThread on pthreads,
// their priorities and handles, and the waits on them.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/afx.h"
#include "platform/backend.h"
#include "platform/posix/internal.h"

using namespace tarvik_posix;

namespace {

// Waits on the calling thread's condition until pred() or the deadline;
// returns pred()'s last answer.
template <typename Pred>
bool WaitLocked(std::unique_lock<std::mutex>& lk, ThreadInfo& me, DWORD ms, Pred pred) {
  // INFINITE is 0xFFFFFFFF; taken as milliseconds it would end the wait after about 49 days.
  if (ms == INFINITE) {
    me.cv.wait(lk, pred);
    return true;
  }
  // With 0 ms this tests pred without a real sleep, so callers can poll.
  return me.cv.wait_for(lk, std::chrono::milliseconds(ms), pred);
}

// Puts nPriority in force on a running thread; false when the scheduler
// refuses (leaving SCHED_IDLE may need privileges the process lacks).
bool ApplyPriority(ThreadInfo& ti, int nPriority) {
  sched_param sp{};
  sp.sched_priority = 0;
  // Only idle differs for the scheduler. The other levels share SCHED_OTHER, whose static priority
  // must be 0, and are told apart only by the number kept in the record.
  const int policy = nPriority == THREAD_PRIORITY_IDLE ? SCHED_IDLE : SCHED_OTHER;
  return pthread_setschedparam(ti.native, policy, &sp) == 0;
}

}  // namespace

DWORD GetCurrentThreadId() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  // A thread not made by CreateThread gets its record and id on the first such call.
  return CurrentLocked(s).id;
}

namespace {

// The shared pointer keeps the record alive when the handle is closed before the thread runs.
struct StartArgs {
  std::shared_ptr<ThreadInfo> ti;
  CWinThread* pThread;
};

void* ThreadStart(void* pv) {
  std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(pv));
  State& s = S();
  {
    std::unique_lock<std::mutex> lk(s.lock);
    // Must come before any call that asks for the current thread, or a second record with another
    // id would be made for it.
    t_current.ti = args->ti;
    ThreadInfo& me = *args->ti;
    // Two gates: startReleased waits until CreateThread has filled in the object, suspendCount
    // until ResumeThread has brought a suspended start to 0.
    me.cv.wait(lk, [&me] { return me.startReleased && me.suspendCount == 0; });
  }
  // Runs without the lock, because the body calls functions that take it.
  const int nCode = tarvik_backend::AfxRunThreadBody(args->pThread);
  {
    std::lock_guard<std::mutex> g(s.lock);
    // Stored before ForgetThread marks the end and wakes the waiters, so they read the final code.
    // A code equal to STILL_ACTIVE is turned into 0 there, as it would look like a running thread.
    args->ti->exitCode = static_cast<DWORD>(nCode);
    ForgetThread(s, args->ti);
  }
  // With the holder empty, its destructor does not forget the thread a second time.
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
  // Small requests are raised: 4096 becomes 65536. With 0 the system's default size stays.
  if (nStackSize > 0) pthread_attr_setstacksize(&attr, std::max<size_t>(nStackSize, 65536));
  // Nobody joins these threads; waiting goes by the record's ended flag, so the system can free
  // the thread by itself.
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
    // The new thread would have owned args, but it never started. Its id and handle are withdrawn
    // as well.
    delete args;
    std::lock_guard<std::mutex> g(s.lock);
    s.threads.erase(ti->id);
    s.handles.erase(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Both members are set while the thread is still held at its gate, so its body can rely on them.
  // Once it is released, this function no longer touches the object.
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
  // Accepted are idle, -2 to 2 and 15; 3, for example, is refused.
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
  // Recorded only after the scheduler agreed, so a refused change leaves the old value. For an
  // ended thread only the record changes.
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
  // If the record says idle but the scheduler does not, normal is reported; otherwise the recorded
  // level is.
  return ti->priority == THREAD_PRIORITY_IDLE ? THREAD_PRIORITY_NORMAL : ti->priority;
}

DWORD ResumeThread(HANDLE hThread) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto ti = ThreadOrError(s, hThread);
  if (!ti) return static_cast<DWORD>(-1);
  // The count before the call is returned: a thread created suspended gives 1 and starts, and a
  // second call gives 0 and changes nothing.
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
  // ti shares ownership of the record, so the wait survives another thread closing the handle.
  // ForgetThread notifies every thread, which wakes this one.
  return WaitLocked(lk, me, dwMilliseconds, [&ti] { return ti->ended; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask) {
  State& s = S();
  std::unique_lock<std::mutex> lk(s.lock);
  std::vector<std::shared_ptr<ThreadInfo>> targets;
  for (DWORD i = 0; i < nCount; ++i) {
    // All handles are resolved before waiting; one unknown handle fails the whole call.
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
  // Runs under the lock, before the first sleep and after each wake, and leaves the return value
  // in result.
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
        // The lowest index wins, and ended threads come before messages: if 1 and 2 of three have
        // ended, the result is WAIT_OBJECT_0 + 1.
        for (DWORD i = 0; i < nCount; ++i) {
          if (targets[i]->ended) {
            result = WAIT_OBJECT_0 + i;
            return true;
          }
        }
      }
    }
    if (bWantMessages && HasAnyMessageLocked(me)) {
      // With two handles a message gives WAIT_OBJECT_0 + 2. It stays queued for the caller to
      // fetch.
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
  // Only the handle goes; the thread runs on. Handle numbers are not reused, so closing twice
  // fails the second time.
  if (s.handles.erase(hObject) == 0) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  return TRUE;
}
