// Windows backend: CWinThread::CreateThread on a real Win32 thread.
//
// A thread made with CREATE_SUSPENDED has no message queue until it runs,
// so a message posted to it at once would fail (ERROR_INVALID_THREAD_ID).
// The thread is therefore started running: it makes its queue, reports
// back, and waits for the go-ahead. When the caller asked for a suspended
// thread, the creator suspends it while it waits, so the suspend count is 1
// as Win32 gives it and ResumeThread behaves as it does on any suspended
// thread; InitInstance runs only after that.
#include <process.h>

#include "platform/afx.h"
#include "platform/backend.h"

namespace {

struct ThreadStartup {
  CWinThread* pThread;
  HANDLE hQueueReady;  // set by the new thread once its queue exists
  HANDLE hGo;          // set by the creator once the object is filled in
};

unsigned __stdcall ThreadEntry(void* pv) {
  ThreadStartup* pStartup = static_cast<ThreadStartup*>(pv);
  CWinThread* pThread = pStartup->pThread;
  HANDLE hGo = pStartup->hGo;
  MSG msg;
  ::PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
  ::SetEvent(pStartup->hQueueReady);  // pStartup is not touched after this
  ::WaitForSingleObject(hGo, INFINITE);
  ::CloseHandle(hGo);
  return static_cast<unsigned>(tarvik_backend::AfxRunThreadBody(pThread));
}

}  // namespace

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
  if (m_hThread) return FALSE;
  ThreadStartup startup{this, ::CreateEventA(nullptr, TRUE, FALSE, nullptr),
                        ::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  if (!startup.hQueueReady || !startup.hGo) {
    if (startup.hQueueReady) ::CloseHandle(startup.hQueueReady);
    if (startup.hGo) ::CloseHandle(startup.hGo);
    return FALSE;
  }
  unsigned nThreadId = 0;
  const uintptr_t h = _beginthreadex(lpSecurityAttrs, nStackSize, &ThreadEntry, &startup,
                                     dwCreateFlags & ~static_cast<DWORD>(CREATE_SUSPENDED), &nThreadId);
  if (h == 0) {
    const DWORD dwError = ::GetLastError();
    ::CloseHandle(startup.hQueueReady);
    ::CloseHandle(startup.hGo);
    ::SetLastError(dwError ? dwError : ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  HANDLE hThread = reinterpret_cast<HANDLE>(h);
  ::WaitForSingleObject(startup.hQueueReady, INFINITE);
  ::CloseHandle(startup.hQueueReady);
  if (dwCreateFlags & CREATE_SUSPENDED) ::SuspendThread(hThread);
  m_hThread = hThread;
  m_nThreadID = nThreadId;
  // From here on the thread may run and, with m_bAutoDelete, delete this.
  ::SetEvent(startup.hGo);
  return TRUE;
}
