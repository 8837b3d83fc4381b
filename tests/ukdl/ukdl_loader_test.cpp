// The opening with the background loader: real threads, a real message pump
// with a deadline, and a hidden window of the test's own as the info window.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ukdl/LoadWidlKBThread.h"
#include "ukdl/UKDLDoc.h"
#include "ukdl_test_util.h"

namespace {

// Bounds how long a test pumps messages for a completion, here one minute, so a loader that never
// reports ends in a failed assertion instead of a hung run.
constexpr DWORD kDeadlineMs = 60000;

// Stands in for the info window: records every completion it is given and
// optionally acts on it.
class CompletionWnd : public CWnd {
 public:
  // The completion is recorded before the callback runs, so m_received already counts it when the
  // callback refreshes the document or stops the loader.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_WIDLKB_LOADED) {
      m_received.push_back(wParam);
      if (m_onCompletion) m_onCompletion(wParam);
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }

  // The peek is filtered to the one message of this window and leaves it queued, so a later
  // WaitForCompletions can still deliver it.
  bool HasPendingCompletion() const {
    MSG msg;
    return PeekMessageA(&msg, m_hWnd, WM_WIDLKB_LOADED, WM_WIDLKB_LOADED, PM_NOREMOVE) != FALSE;
  }

  // n is the total since the window was made, not the number still to come: a wait for 1 is
  // satisfied at once if one completion has already been handled.
  bool WaitForCompletions(size_t n) {
    return AfxPumpMessagesUntil([&] { return m_received.size() >= n; }, kDeadlineMs);
  }

  std::vector<WPARAM> m_received;
  std::function<void(WPARAM)> m_onCompletion;
};

// A web knowledge base large enough that its parse is still running when
// the test acts right after the opening.
std::string LargeWebKB(int nServices) {
  std::string body;
  body.reserve(static_cast<size_t>(nServices) * 220);
  for (int i = 0; i < nServices; ++i) {
    // Four digits and the terminator fit because of the modulo. Service 12345 is named svc12345
    // but gets the binding number 2345, so names stay unique while binding numbers repeat after
    // 10000 services.
    char binding[8];
    std::snprintf(binding, sizeof binding, "%04d", i % 10000);
    body += WidlService("svc" + std::to_string(i), "e", "p", "0001", "http://web/" + std::to_string(i), binding);
  }
  return Widl(body);
}

// Index and local file agree on mail 0003 while the web file offers 0004, which makes that one
// entry stale; news exists only in the web file. Members are destroyed in reverse order, so the
// document goes first and its destructor still finds the window and the files.
class UKDLLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wnd.CreateMessageWindow());
    WriteBytes(files.index, IndexWith(ServiceLine("mail", "send", "example", "0003")));
    WriteBytes(files.local, Widl(WidlService("mail", "send", "example", "0003", "http://local/mail", "0000")));
    WriteBytes(files.web, Widl(WidlService("mail", "send", "example", "0004", "http://web/mail", "0000") +
                              WidlService("news", "read", "example", "0001", "http://web/news", "0001")));
    files.Point(doc);
    doc.m_hInfoWnd = wnd.m_hWnd;
  }

  CompletionWnd wnd;  // outlives the document
  KBFiles files;
  CUKDLDoc doc;
};

TEST_F(UKDLLoaderTest, GoodWebKBCompletesOnceWithOne) {
  ASSERT_EQ(doc.InitUKDLDoc(true), 1);
  ASSERT_NE(doc.m_pLoadThread, nullptr);
  ASSERT_NE(doc.m_pWebKB, nullptr);
  EXPECT_EQ(static_cast<CWinThread*>(doc.m_pLoadThread)->GetThreadPriority(), THREAD_PRIORITY_IDLE);
  EXPECT_EQ(Str(doc.m_strKBUrl), "u") << "the web part reads the query form";

  // While the loader owns the web knowledge base, neither the refresh nor a
  // direct load may touch it.
  CWIDLDoc* const pWebKB = doc.m_pWebKB;
  // The two calls are held back by different conditions. The refresh also runs with the loader
  // object still in place once the state is 0, as the handler test below shows, whereas the direct
  // load succeeds at the end of this test with the state still 1, after the loader is gone.
  EXPECT_EQ(doc.UpdateKB(), 0);
  EXPECT_EQ(doc.LoadWidlKBByDirect(), 0);
  EXPECT_EQ(doc.m_pWebKB, pWebKB);

  ASSERT_TRUE(wnd.WaitForCompletions(1));
  EXPECT_EQ(wnd.m_received[0], 1u);
  EXPECT_EQ(doc.m_nWebKBState, 1) << "only the info window's handler changes the state";

  // The loader is stopped before the queue is checked, so a second completion can no longer be on
  // its way when the test says there is none.
  doc.ExitLoadWidlKBThread();
  EXPECT_EQ(doc.m_pLoadThread, nullptr);
  EXPECT_FALSE(wnd.HasPendingCompletion());
  EXPECT_EQ(wnd.m_received.size(), 1u);
  EXPECT_EQ(doc.m_pWebKB->m_arrServices.GetSize(), 2);
  EXPECT_EQ(doc.LoadWidlKBByDirect(), 1) << "allowed once no loader exists";
}

// The opening itself still returns 1 with the web file absent; the failure is reported solely by
// the 0 in the completion's wParam.
TEST_F(UKDLLoaderTest, MissingWebKBCompletesOnceWithZero) {
  doc.m_strWebKBFile = files.dir.Path("absent.widl");
  ASSERT_EQ(doc.InitUKDLDoc(true), 1);
  ASSERT_TRUE(wnd.WaitForCompletions(1));
  EXPECT_EQ(wnd.m_received[0], 0u);
  doc.ExitLoadWidlKBThread();
  EXPECT_FALSE(wnd.HasPendingCompletion());
  EXPECT_EQ(wnd.m_received.size(), 1u);
}

// A web knowledge base whose reading stops at the copy limit did not parse.
TEST_F(UKDLLoaderTest, WebKBStoppedByTheCopyLimitCompletesWithZero) {
  std::string body = "<binding name=\"b\"><variable name=\"v\"/></binding>\n";  // 1 variable line
  // Each service copies the one variable of binding b. With the configured maximum at 0, the
  // allowance is 8 copies for the single variable line, so s0 to s7 are read and s8 stops the
  // reading, which leaves the 8 services expected below.
  for (int i = 0; i < 9; ++i) body += "<service name=\"s" + std::to_string(i) + "\" input=\"b\"/>\n";
  WriteBytes(files.web, Widl(body));  // 9 copies > 8 per variable line
  const size_t old = CWIDLDoc::GetMaxVariableCopies();
  CWIDLDoc::SetMaxVariableCopies(0);
  ASSERT_EQ(doc.InitUKDLDoc(true), 1);
  // The limit is a static setting shared by all documents. The result is kept instead of asserted
  // here, because a failed ASSERT would return before the limit is restored, and the loader is
  // stopped first so that it cannot read under a changed limit.
  const bool completed = wnd.WaitForCompletions(1);
  doc.ExitLoadWidlKBThread();
  CWIDLDoc::SetMaxVariableCopies(old);
  ASSERT_TRUE(completed);
  EXPECT_EQ(wnd.m_received[0], 0u);
  EXPECT_EQ(doc.m_pWebKB->GetInitStop(), WIDL_INIT_COPY_LIMIT);
  EXPECT_EQ(doc.m_pWebKB->m_arrServices.GetSize(), 8);
}

TEST_F(UKDLLoaderTest, HandlersRefreshRunsAfterItSetTheState) {
  // The info window's steps: state, refresh, stop.
  int nUpdate = -2;
  wnd.m_onCompletion = [&](WPARAM loaded) {
    doc.m_nWebKBState = -1;
    if (loaded != 0) {
      doc.m_nWebKBState = 0;
      nUpdate = doc.UpdateKB();
    }
    // Waiting for the thread inside the handler does not deadlock, because the completion is
    // posted: the loader is not blocked until this handler returns.
    doc.ExitLoadWidlKBThread();
  };
  ASSERT_EQ(doc.InitUKDLDoc(true), 1);
  ASSERT_TRUE(wnd.WaitForCompletions(1));
  EXPECT_EQ(nUpdate, 1);
  EXPECT_EQ(doc.m_pLoadThread, nullptr);
  EXPECT_EQ(doc.m_nWebKBState, 0);
  ASSERT_EQ(doc.m_arrServices.GetSize(), 1);
  EXPECT_EQ(Str(Entry(doc, 0).m_strVersion), "0004") << "the stale entry was re-imported";

  // Now the web knowledge base serves lookups.
  CWIDLService service;
  // The index has no entry for news, so this answer has to come from the web knowledge base, which
  // the handler opened to lookups by setting state 0.
  EXPECT_EQ(doc.GetService("news", "read", "example", service), 1);
  EXPECT_EQ(Str(service.m_strUrl), "http://web/news");
}

// Stopping is harmless with no loader, and again after one has been stopped; the pointer is null
// after each of the three calls.
TEST_F(UKDLLoaderTest, ExitWithoutLoaderAndTwice) {
  doc.ExitLoadWidlKBThread();
  EXPECT_EQ(doc.m_pLoadThread, nullptr);
  ASSERT_EQ(doc.InitUKDLDoc(true), 1);
  doc.ExitLoadWidlKBThread();
  EXPECT_EQ(doc.m_pLoadThread, nullptr);
  doc.ExitLoadWidlKBThread();
  EXPECT_EQ(doc.m_pLoadThread, nullptr);
}

TEST_F(UKDLLoaderTest, ExitWaitsForAParseStillRunning) {
  const int kServices = 20000;
  WriteBytes(files.web, LargeWebKB(kServices));
  ASSERT_EQ(doc.InitUKDLDoc(true), 1);
  // The stop does not cut the parse short. All 20000 services are there afterwards, and the
  // completion stays queued for the window instead of being removed by the stop.
  doc.ExitLoadWidlKBThread();
  EXPECT_EQ(doc.m_pLoadThread, nullptr);
  EXPECT_EQ(doc.m_pWebKB->m_arrServices.GetSize(), kServices) << "the wait covered the whole parse";
  EXPECT_TRUE(wnd.HasPendingCompletion()) << "the completion was posted before the thread ended";
  ASSERT_TRUE(wnd.WaitForCompletions(1));
  EXPECT_EQ(wnd.m_received[0], 1u);
}

// With no window to notify, the parse still runs to its end and both web services arrive, but no
// completion is posted, so the state keeps the 1 it got at the opening.
TEST_F(UKDLLoaderTest, NullInfoWindowLeavesTheStateAlone) {
  doc.m_hInfoWnd = nullptr;
  ASSERT_EQ(doc.InitUKDLDoc(true), 1);
  doc.ExitLoadWidlKBThread();
  EXPECT_EQ(doc.m_nWebKBState, 1);
  EXPECT_EQ(doc.m_pWebKB->m_arrServices.GetSize(), 2);
  EXPECT_FALSE(wnd.HasPendingCompletion());
}

TEST_F(UKDLLoaderTest, SecondOpeningDropsTheEarlierLoadersCompletion) {
  ASSERT_EQ(doc.InitUKDLDoc(true), 1);
  // Moves the state off 1, so that the check after the second opening proves that InitUKDLDoc sets
  // it again.
  doc.m_nWebKBState = 0;
  ASSERT_EQ(doc.InitUKDLDoc(true), 1);
  EXPECT_EQ(doc.m_nWebKBState, 1);
  ASSERT_NE(doc.m_pLoadThread, nullptr);
  ASSERT_TRUE(wnd.WaitForCompletions(1));
  doc.ExitLoadWidlKBThread();
  EXPECT_FALSE(wnd.HasPendingCompletion());
  EXPECT_EQ(wnd.m_received.size(), 1u) << "only the second loader's completion arrives";
  // Opening again replaces the index entries instead of appending to them.
  ASSERT_EQ(doc.m_arrServices.GetSize(), 1);
}

TEST_F(UKDLLoaderTest, CompletionOfAnExplicitlyStoppedLoaderNeverReachesALaterOpening) {
  ASSERT_EQ(doc.InitUKDLDoc(true), 1);
  doc.ExitLoadWidlKBThread();  // waits for the parse: its completion is queued
  ASSERT_TRUE(wnd.HasPendingCompletion()) << "the host's loop may still handle it";

  // The stop left the old completion queued, so it is this opening that has to remove it.
  // Otherwise the window would count two completions, and the first would announce a parse that is
  // not finished.
  ASSERT_EQ(doc.InitUKDLDoc(true), 1);
  ASSERT_NE(doc.m_pLoadThread, nullptr);
  ASSERT_TRUE(wnd.WaitForCompletions(1));
  doc.ExitLoadWidlKBThread();
  EXPECT_FALSE(wnd.HasPendingCompletion());
  EXPECT_EQ(wnd.m_received.size(), 1u) << "only the second opening's completion arrives";
}

TEST(UKDLLoaderLife, CompletionOfAnExplicitlyStoppedLoaderIsDroppedWithTheDocument) {
  CompletionWnd wnd;
  ASSERT_TRUE(wnd.CreateMessageWindow());
  KBFiles files;
  WriteBytes(files.index, IndexWith(""));
  WriteBytes(files.local, Widl(""));
  WriteBytes(files.web, Widl(""));
  {
    // The inner scope ends the document while the window lives on, so the queue can be examined
    // after the destructor has run.
    CUKDLDoc doc;
    files.Point(doc);
    doc.m_hInfoWnd = wnd.m_hWnd;
    ASSERT_EQ(doc.InitUKDLDoc(true), 1);
    doc.ExitLoadWidlKBThread();
    ASSERT_TRUE(wnd.HasPendingCompletion());
  }
  EXPECT_FALSE(wnd.HasPendingCompletion()) << "it never reaches the destroyed document";
}

// Whether the loader's thread still takes messages.
bool ThreadAlive(DWORD nThreadID) { return PostThreadMessageA(nThreadID, WM_NULL, 0, 0) != FALSE; }

TEST(UKDLLoaderLife, DestroyingTheDocumentWhileItParses) {
  CompletionWnd wnd;
  ASSERT_TRUE(wnd.CreateMessageWindow());
  KBFiles files;
  WriteBytes(files.index, IndexWith(""));
  WriteBytes(files.local, Widl(""));
  WriteBytes(files.web, LargeWebKB(20000));

  // Copied out because the thread object cannot be reached through the document once the scope has
  // ended.
  DWORD nThreadID = 0;
  {
    CUKDLDoc doc;
    files.Point(doc);
    doc.m_hInfoWnd = wnd.m_hWnd;
    ASSERT_EQ(doc.InitUKDLDoc(true), 1);
    ASSERT_NE(doc.m_pLoadThread, nullptr);
    nThreadID = doc.m_pLoadThread->m_nThreadID;
  }
  EXPECT_FALSE(ThreadAlive(nThreadID)) << "the loader ended before the document was gone";
  EXPECT_FALSE(wnd.HasPendingCompletion()) << "its completion never reaches the destroyed document";
  EXPECT_TRUE(wnd.m_received.empty());
}

TEST(UKDLLoaderLife, DestroyingTheDocumentWhenItsLoaderRefusesWMQuit) {
  CompletionWnd wnd;
  ASSERT_TRUE(wnd.CreateMessageWindow());
  KBFiles files;
  WriteBytes(files.index, IndexWith(""));
  WriteBytes(files.local, Widl(""));
  WriteBytes(files.web, LargeWebKB(5000));

  DWORD nThreadID = 0;
  {
    CUKDLDoc doc;
    files.Point(doc);
    doc.m_hInfoWnd = wnd.m_hWnd;
    ASSERT_EQ(doc.InitUKDLDoc(true), 1);
    nThreadID = doc.m_pLoadThread->m_nThreadID;
    // Fill the loader's queue until it takes no more, so that the first
    // WM_QUIT of the destructor is refused.
    bool bFull = false;
    // ThreadAlive posts a message with each call, so the loop fills the queue while the loader is
    // busy parsing and not taking messages. The bound ends it on a platform that never refuses.
    for (int i = 0; i < 100000 && !bFull; ++i) bFull = !ThreadAlive(nThreadID);
    if (!bFull) {
      doc.ExitLoadWidlKBThread();
      GTEST_SKIP() << "this platform's thread queues have no limit";
    }
    // A failed post could also mean that the thread has ended; the quota error shows that the
    // queue was full.
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  }
  EXPECT_FALSE(ThreadAlive(nThreadID)) << "the destructor waited for the loader's end";
  EXPECT_FALSE(wnd.HasPendingCompletion());
}

}  // namespace

namespace {

TEST(UKDLLoaderClass, CreatableByNameAndNotSelfDeleting) {
  CRuntimeClass* pClass = CRuntimeClass::FromName("CLoadWidlKBThread");
  ASSERT_NE(pClass, nullptr);
  EXPECT_TRUE(pClass->IsDerivedFrom(RUNTIME_CLASS(CWinThread)));
  CObject* pObject = pClass->CreateObject();
  ASSERT_NE(pObject, nullptr);
  // The thread object must survive the end of its thread, since its owner still uses the pointer
  // to wait for it and then deletes it. Here no thread was started, so the plain delete is enough.
  EXPECT_EQ(static_cast<CWinThread*>(pObject)->m_bAutoDelete, FALSE);
  delete pObject;
}

}  // namespace
