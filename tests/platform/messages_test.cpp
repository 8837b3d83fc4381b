// Message queues, windows and threads: what the module relies on from
// Win32, held to the same results on both backends. Every wait has a
// deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/platform.h"

namespace {

constexpr UINT WM_T_READY = WM_USER + 100;  // wParam: the worker's window
constexpr UINT WM_T_PING = WM_USER + 101;   // to the worker's window; lParam: whom to answer
constexpr UINT WM_T_PONG = WM_USER + 102;
constexpr UINT WM_T_TASK = WM_USER + 103;   // thread message to the worker
constexpr UINT WM_T_DONE = WM_USER + 104;
constexpr UINT WM_T_GONE = WM_USER + 105;
constexpr UINT WM_T_COUNT = WM_USER + 106;
constexpr UINT WM_T_SELF = WM_USER + 107;
constexpr DWORD kDeadlineMs = 30000;  // generous: Wine on a busy machine is slow to start threads

// As a window filter this value lets through only messages whose hwnd is null. The cast goes
// through intptr_t so that -1 fills the whole pointer on 64-bit builds.
HWND ThreadMessagesOnly() { return reinterpret_cast<HWND>(static_cast<intptr_t>(-1)); }

// Waits for thread message nMsg on the calling thread, up to dwMs.
bool WaitThreadMessage(UINT nMsg, DWORD dwMs, MSG* pOut) {
  // Fixed once, so wake-ups for other messages do not lengthen the total wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMs);
  for (;;) {
    // Peeking before looking at the clock means a message already queued is found even with dwMs
    // of 0. Other messages stay in the queue for later calls.
    if (PeekMessageA(pOut, ThreadMessagesOnly(), nMsg, nMsg, PM_REMOVE)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The remainder was cut to whole milliseconds, so one is added: with 2.7 ms left the wait is
    // 3, not 2, and cannot end just short of the deadline and spin. The result is ignored because
    // the loop peeks again either way.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()) + 1, QS_ALLINPUT);
  }
}

class CEchoWnd : public CWnd {
  DECLARE_MESSAGE_MAP_FOR(CEchoWnd)
 public:
  // Runs on whichever thread dispatches the message. The sender puts its own thread id in lParam,
  // and wParam goes back unchanged so that it can match the answer to its question.
  afx_msg LRESULT OnPing(WPARAM w, LPARAM l) {
    // Stored before the answer is posted, so a test that has received WM_T_PONG reads the final
    // value.
    m_nThread = GetCurrentThreadId();
    PostThreadMessageA(static_cast<DWORD>(l), WM_T_PONG, w, 0);
    return 0;
  }
  std::atomic<DWORD> m_nThread{0};
};
BEGIN_MESSAGE_MAP(CEchoWnd, CWnd)
  ON_MESSAGE(WM_T_PING, OnPing)
END_MESSAGE_MAP()

class CCountWnd : public CWnd {
  DECLARE_MESSAGE_MAP_FOR(CCountWnd)
 public:
  afx_msg LRESULT OnCount(WPARAM, LPARAM) { return ++m_nCount; }
  afx_msg LRESULT OnDestroy(WPARAM, LPARAM) {
    ++m_nDestroy;
    return 0;
  }
  // Only counts and does not delete the object, which lets the tests keep these windows on the
  // stack and read the counters after the window is gone.
  void PostNcDestroy() override { ++m_nNcDestroy; }
  int m_nCount = 0;
  int m_nDestroy = 0;
  int m_nNcDestroy = 0;
};
BEGIN_MESSAGE_MAP(CCountWnd, CWnd)
  ON_MESSAGE(WM_T_COUNT, OnCount)
  ON_MESSAGE(WM_DESTROY, OnDestroy)
END_MESSAGE_MAP()

// A user-interface thread that reports to the test's thread.
class CWorker : public CWinThread {
  DECLARE_MESSAGE_MAP_FOR(CWorker)
 public:
  // Auto-deletion is off because the tests hold workers on the stack and read their members after
  // the thread has ended.
  explicit CWorker(DWORD nReportTo, bool bMakeWindow = false) : m_nReportTo(nReportTo), m_bMakeWindow(bMakeWindow) {
    m_bAutoDelete = FALSE;
  }
  // Runs on the new thread, so the window made here belongs to the worker and its messages go to
  // the worker's queue. WM_T_READY is posted last: whoever receives it can rely on the window and
  // the recorded priority being there.
  BOOL InitInstance() override {
    m_bInitRan = true;
    m_nPriorityAtInit = GetThreadPriority();
    if (m_bMakeWindow) m_wnd.CreateMessageWindow();
    PostThreadMessageA(m_nReportTo, WM_T_READY, reinterpret_cast<WPARAM>(m_wnd.m_hWnd), 0);
    return TRUE;
  }
  // The window is destroyed here because only the thread that created a window may destroy it. The
  // base class supplies the exit code, which comes from the wParam of WM_QUIT.
  int ExitInstance() override {
    m_wnd.DestroyWindow();
    m_bExited = true;
    return CWinThread::ExitInstance();
  }
  afx_msg void OnTask(WPARAM w, LPARAM) {
    m_nTaskThread = GetCurrentThreadId();
    PostThreadMessageA(m_nReportTo, WM_T_DONE, w, 0);
  }

  // Set before the thread is created and constant afterwards, so both threads read it without
  // locking. The flags below change while the worker runs and are atomic for that reason.
  const DWORD m_nReportTo;
  const bool m_bMakeWindow;
  CEchoWnd m_wnd;
  std::atomic<bool> m_bInitRan{false};
  std::atomic<bool> m_bExited{false};
  std::atomic<int> m_nPriorityAtInit{0};
  std::atomic<DWORD> m_nTaskThread{0};
};
BEGIN_MESSAGE_MAP(CWorker, CWinThread)
  ON_THREAD_MESSAGE(WM_T_TASK, OnTask)
END_MESSAGE_MAP()

class CAutoWorker : public CWinThread {
 public:
  // Leaves m_bAutoDelete at its default, unlike CWorker, so such an object must come from new.
  explicit CAutoWorker(DWORD nReportTo) : m_nReportTo(nReportTo) {}
  // The object cannot be inspected once it is deleted, so its destructor reports the deletion by a
  // message.
  ~CAutoWorker() override { PostThreadMessageA(m_nReportTo, WM_T_GONE, 0, 0); }
  BOOL InitInstance() override { return TRUE; }
  const DWORD m_nReportTo;
};

// Each test starts with an empty queue of its own thread.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    MSG m;
    // Besides discarding leftovers, such as a WM_T_READY an earlier test never took, the peek
    // gives this thread its queue. Without one, posts from the workers would fail.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    m_nMe = GetCurrentThreadId();
  }
  // Ends a worker and waits for its end.
  static void Stop(CWinThread& t) {
    // WM_QUIT ends the worker's message loop. The checks do not abort, so the wait takes place
    // even if the post fails; the worker on the caller's stack must not be destroyed while its
    // thread runs.
    EXPECT_TRUE(t.PostThreadMessage(WM_QUIT, 0, 0));
    EXPECT_EQ(WaitForSingleObject(t.m_hThread, kDeadlineMs), WAIT_OBJECT_0);
  }
  DWORD m_nMe = 0;
};

TEST_F(Messages, AWindowsMessagesAreDispatchedOnlyByItsOwnThread) {
  CWorker w(m_nMe, true);
  ASSERT_TRUE(w.CreateThread());
  MSG m;
  ASSERT_TRUE(WaitThreadMessage(WM_T_READY, kDeadlineMs, &m));
  HWND h = reinterpret_cast<HWND>(m.wParam);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(h, nullptr), w.m_nThreadID);

  ASSERT_TRUE(PostMessageA(h, WM_T_PING, 9, static_cast<LPARAM>(m_nMe)));
  // Never queued here, however this thread filters.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_T_PING, WM_T_PING, PM_NOREMOVE));
  EXPECT_FALSE(PeekMessageA(&m, h, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(WaitThreadMessage(WM_T_PONG, kDeadlineMs, &m));
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_EQ(w.m_wnd.m_nThread.load(), w.m_nThreadID);
  EXPECT_NE(w.m_wnd.m_nThread.load(), m_nMe);
  Stop(w);
}

TEST_F(Messages, PostingToAnUnknownOrDestroyedWindowFails) {
  CWnd wnd;
  ASSERT_TRUE(wnd.CreateMessageWindow());
  // Kept aside because DestroyWindow clears the member, and the stale value is what the posts
  // below need.
  HWND h = wnd.m_hWnd;
  ASSERT_TRUE(wnd.DestroyWindow());
  EXPECT_EQ(wnd.m_hWnd, nullptr);

  // Cleared before each attempt so that a code left by an earlier call cannot satisfy the check.
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(PostMessageA(h, WM_T_SELF, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF0)), WM_T_SELF, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  SetLastError(ERROR_SUCCESS);
  // The object's handle is null now. PostMessageA with a null window would post to the calling
  // thread, so the member function has to fail instead of handing the null on.
  EXPECT_FALSE(wnd.PostMessage(WM_T_SELF));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(DestroyWindow(h));
  MSG m;
  // None of the failed posts left anything in this thread's queue.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(Messages, ANullWindowPostsAThreadMessageToTheCaller) {
  ASSERT_TRUE(PostMessageA(nullptr, WM_T_SELF, 7, 8));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, ThreadMessagesOnly(), WM_T_SELF, WM_T_SELF, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_EQ(m.message, WM_T_SELF);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_EQ(m.lParam, 8);

  // The same from a thread that never had a queue: the post gives it one.
  std::thread t([] {
    const BOOL bPosted = PostMessageA(nullptr, WM_T_SELF, 1, 0);
    MSG mm;
    // GetMessageA has no deadline, so it is called only when the post succeeded; with an empty
    // queue it would block for good.
    const BOOL bGot = bPosted ? GetMessageA(&mm, nullptr, 0, 0) : FALSE;
    EXPECT_TRUE(bPosted);
    EXPECT_TRUE(bGot);
    EXPECT_EQ(mm.message, WM_T_SELF);
  });
  t.join();
}

// Destructors that run as a thread exits, after the platform's own
// per-thread data is gone (as static objects of the main thread do).
std::atomic<int> g_nLatePosts{0};
// Adds one for a post that succeeds and one for a valid thread id, so a full pass through the
// destructor brings the counter to 2.
struct LateUser {
  ~LateUser() {
    if (PostMessageA(nullptr, WM_T_SELF, 0, 0)) ++g_nLatePosts;
    if (GetCurrentThreadId() != 0) ++g_nLatePosts;
  }
};

TEST_F(Messages, MessageFunctionsStillWorkInDestructorsRunAtThreadExit) {
  std::thread t([] {
    static thread_local LateUser late;  // made before the platform's data, so destroyed after it
    (void)&late;
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
  });
  // The thread's thread_local objects are destroyed before join returns, so the counter is final
  // when it is read.
  t.join();
  EXPECT_EQ(g_nLatePosts.load(), 2);
}

TEST_F(Messages, MessagesForAWindowDestroyedBeforeRetrievalAreDropped) {
  CCountWnd a, b;
  ASSERT_TRUE(a.CreateMessageWindow());
  ASSERT_TRUE(b.CreateMessageWindow());
  ASSERT_TRUE(a.PostMessage(WM_T_COUNT));
  ASSERT_TRUE(b.PostMessage(WM_T_COUNT));
  ASSERT_TRUE(a.PostMessage(WM_T_COUNT));
  // The handlers run inside this call, so both counters can be checked without pumping. Of the
  // three queued messages, the two for a disappear and the one for b remains.
  ASSERT_TRUE(a.DestroyWindow());
  EXPECT_EQ(a.m_nDestroy, 1);
  EXPECT_EQ(a.m_nNcDestroy, 1);

  int nRetrieved = 0;
  MSG m;
  while (PeekMessageA(&m, nullptr, WM_T_COUNT, WM_T_COUNT, PM_REMOVE)) {
    ++nRetrieved;
    DispatchMessageA(&m);
  }
  EXPECT_EQ(nRetrieved, 1);
  EXPECT_EQ(a.m_nCount, 0);
  EXPECT_EQ(b.m_nCount, 1);
}

TEST_F(Messages, PostThreadMessageToAThreadWithoutAQueueFails) {
  std::promise<DWORD> idPromise;
  // Keeps the thread alive during the first post, so that failure can only come from the missing
  // queue and not from a thread that has ended.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread t([&idPromise, released] {
    idPromise.set_value(GetCurrentThreadId());  // no message function: no queue
    released.wait();
  });
  const DWORD id = idPromise.get_future().get();
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(PostThreadMessageA(id, WM_T_SELF, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  release.set_value();
  t.join();
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(PostThreadMessageA(id, WM_T_SELF, 0, 0));  // the thread is gone
#if !defined(_WIN32)
  // Wine reports ERROR_INVALID_PARAMETER for an id that names no thread any
  // more; the documented code is the one checked here.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
#endif
}

TEST_F(Messages, AMessagePostedToAJustCreatedSuspendedThreadIsHandledAfterResume) {
  CWorker w(m_nMe);
  ASSERT_TRUE(w.CreateThread(CREATE_SUSPENDED));
  ASSERT_NE(w.m_hThread, nullptr);
  ASSERT_NE(w.m_nThreadID, 0u);
  // The post has to succeed although the thread has not run a single instruction of its own: its
  // queue must accept messages as soon as CreateThread returns.
  EXPECT_TRUE(w.PostThreadMessage(WM_T_TASK, 5, 0));
  // Suspended: it has not started, whatever time passes.
  EXPECT_EQ(WaitForSingleObject(w.m_hThread, 100), WAIT_TIMEOUT);
  EXPECT_FALSE(w.m_bInitRan.load());

  // The return value is the suspend count before the call: 1 for a thread suspended once, 0 for
  // one that is running.
  EXPECT_EQ(w.ResumeThread(), 1u);
  MSG m;
  // The worker posts WM_T_READY first. It does not match and stays queued until the next SetUp
  // discards it.
  ASSERT_TRUE(WaitThreadMessage(WM_T_DONE, kDeadlineMs, &m));
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_TRUE(w.m_bInitRan.load());
  EXPECT_EQ(w.m_nTaskThread.load(), w.m_nThreadID);
  EXPECT_EQ(w.ResumeThread(), 0u);  // already running
  Stop(w);
}

TEST_F(Messages, GetMessageReturnsZeroOnQuitAfterThePostedMessages) {
  ASSERT_TRUE(PostMessageA(nullptr, WM_T_SELF, 1, 0));
  // The quit request is held back until the posted messages are used up, so WM_T_SELF comes out
  // first although both are pending.
  PostQuitMessage(3);
  MSG m;
  // Compared with zero rather than tested for truth, because GetMessageA returns -1 on error.
  EXPECT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, WM_T_SELF);
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));  // retrieved once only
}

TEST_F(Messages, PeekMessageRemovesExactlyWhatItsFilterNames) {
  CCountWnd wnd;
  ASSERT_TRUE(wnd.CreateMessageWindow());
  // The wParam values 1 to 4 identify the messages. Numbers 2 and 4 share a message id and differ
  // only in their target, so the id filter and the window filter can be told apart.
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 1, 1, 0));
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 2, 2, 0));
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 3, 3, 0));
  ASSERT_TRUE(PostMessageA(wnd.m_hWnd, WM_USER + 2, 4, 0));

  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 2u);  // the oldest that passes
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 2u);  // still there
  ASSERT_TRUE(PeekMessageA(&m, wnd.m_hWnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 4u);
  EXPECT_EQ(m.hwnd, wnd.m_hWnd);
  EXPECT_FALSE(PeekMessageA(&m, wnd.m_hWnd, 0, 0, PM_NOREMOVE));
  // Both 2 and 3 pass this range, and the older one is taken. That leaves 1 and 3 for the loop
  // below.
  ASSERT_TRUE(PeekMessageA(&m, ThreadMessagesOnly(), WM_USER + 2, WM_USER + 3, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u);

  WPARAM rest[4] = {};
  int n = 0;
  while (n < 4 && PeekMessageA(&m, nullptr, WM_USER + 1, WM_USER + 3, PM_REMOVE)) rest[n++] = m.wParam;
  ASSERT_EQ(n, 2);
  EXPECT_EQ(rest[0], 1u);
  EXPECT_EQ(rest[1], 3u);
}

TEST_F(Messages, TheIdlePriorityIsInForceOnTheThread) {
  CWorker w(m_nMe);
  ASSERT_TRUE(w.CreateThread(CREATE_SUSPENDED));
  EXPECT_EQ(w.GetThreadPriority(), THREAD_PRIORITY_NORMAL);
  // Set while the thread is still suspended, so InitInstance cannot run before the priority is in
  // force.
  ASSERT_TRUE(w.SetThreadPriority(THREAD_PRIORITY_IDLE));
  EXPECT_EQ(w.GetThreadPriority(), THREAD_PRIORITY_IDLE);
  w.ResumeThread();
  MSG m;
  ASSERT_TRUE(WaitThreadMessage(WM_T_READY, kDeadlineMs, &m));
  EXPECT_EQ(w.m_nPriorityAtInit.load(), THREAD_PRIORITY_IDLE);  // as the thread itself sees it
  ASSERT_TRUE(w.SetThreadPriority(THREAD_PRIORITY_NORMAL));
  EXPECT_EQ(w.GetThreadPriority(), THREAD_PRIORITY_NORMAL);
  Stop(w);
}

TEST_F(Messages, WaitForSingleObjectReturnsOnlyAfterTheThreadHasEnded) {
  CWorker w(m_nMe);
  ASSERT_TRUE(w.CreateThread());
  MSG m;
  ASSERT_TRUE(WaitThreadMessage(WM_T_READY, kDeadlineMs, &m));
  EXPECT_EQ(WaitForSingleObject(w.m_hThread, 50), WAIT_TIMEOUT);
  DWORD nCode = 0;
  ASSERT_TRUE(GetExitCodeThread(w.m_hThread, &nCode));
  EXPECT_EQ(nCode, STILL_ACTIVE);

  // The 7 travels from wParam through ExitInstance to both m_nExitCode and the handle's exit code.
  ASSERT_TRUE(w.PostThreadMessage(WM_QUIT, 7, 0));
  ASSERT_EQ(WaitForSingleObject(w.m_hThread, kDeadlineMs), WAIT_OBJECT_0);
  EXPECT_TRUE(w.m_bExited.load());
  EXPECT_EQ(w.m_nExitCode, 7);
  ASSERT_TRUE(GetExitCodeThread(w.m_hThread, &nCode));
  EXPECT_EQ(nCode, 7u);
  EXPECT_EQ(WaitForSingleObject(w.m_hThread, 0), WAIT_OBJECT_0);  // stays signalled
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(w.PostThreadMessage(WM_T_TASK, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST_F(Messages, AnAutoDeletingThreadDeletesItsObjectWhenItEnds) {
  CAutoWorker* p = new CAutoWorker(m_nMe);
  ASSERT_TRUE(p->CreateThread());
  // The pointer is not used after this line, not even to wait on the handle; the message from the
  // destructor is the only evidence taken.
  ASSERT_TRUE(p->PostThreadMessage(WM_QUIT, 0, 0));  // the object may be gone after this
  MSG m;
  EXPECT_TRUE(WaitThreadMessage(WM_T_GONE, kDeadlineMs, &m));
}

TEST_F(Messages, WaitsWakeForMessagesAndThreadEndsAndTimeOut) {
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);

  CWorker w(m_nMe);
  ASSERT_TRUE(w.CreateThread());
  HANDLE h = w.m_hThread;
  // With one handle, index 0 means the thread ended and index 1, the handle count, means input
  // arrived.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, kDeadlineMs, QS_ALLINPUT), WAIT_OBJECT_0 + 1);  // READY arrived
  MSG m;
  ASSERT_TRUE(WaitThreadMessage(WM_T_READY, kDeadlineMs, &m));
  ASSERT_TRUE(w.PostThreadMessage(WM_QUIT, 0, 0));
  // WM_T_READY has been taken out of the queue, so only the end of the thread can end this wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, kDeadlineMs, QS_ALLINPUT), WAIT_OBJECT_0);

  // The pump dispatches window messages until its condition holds.
  CCountWnd wnd;
  ASSERT_TRUE(wnd.CreateMessageWindow());
  ASSERT_TRUE(wnd.PostMessage(WM_T_COUNT));
  EXPECT_TRUE(AfxPumpMessagesUntil([&wnd] { return wnd.m_nCount == 1; }, kDeadlineMs));
  // No second message was posted, so the count stays at 1 and the pump gives up after 30 ms.
  EXPECT_FALSE(AfxPumpMessagesUntil([&wnd] { return wnd.m_nCount == 2; }, 30));
  // WM_QUIT ends the pump and stays for the outer loop.
  PostQuitMessage(4);
  // The condition never holds, so only WM_QUIT can end this call before the deadline.
  EXPECT_FALSE(AfxPumpMessagesUntil([] { return false; }, kDeadlineMs));
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 4u);
}

}  // namespace
