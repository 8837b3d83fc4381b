// What only the POSIX backend can show: the scheduler policy behind the
// idle priority.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <clocale>
#include <string>

#include "platform/platform.h"

namespace {

constexpr UINT WM_T_POLICY = WM_USER + 200;

class CPolicyThread : public CWinThread {
 public:
  // The test keeps the object on its stack and uses m_hThread after the thread has ended, so the
  // thread must not delete it.
  explicit CPolicyThread(DWORD nReportTo) : m_nReportTo(nReportTo) { m_bAutoDelete = FALSE; }
  BOOL InitInstance() override {
    // An argument of 0 asks for the calling thread's own policy, so this has to run on the new
    // thread.
    PostThreadMessageA(m_nReportTo, WM_T_POLICY, static_cast<WPARAM>(sched_getscheduler(0)), 0);
    return FALSE;  // ends at once
  }
  const DWORD m_nReportTo;
};

TEST(PosixBackend, IdlePriorityRunsTheThreadUnderSchedIdle) {
  MSG m;
  // Without a queue here the worker's post would fail and its policy would be lost.
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue
  CPolicyThread t(GetCurrentThreadId());
  ASSERT_TRUE(t.CreateThread(CREATE_SUSPENDED));
  ASSERT_TRUE(t.SetThreadPriority(THREAD_PRIORITY_IDLE));
  t.ResumeThread();
  // The worker posts before it ends, so once this wait succeeds the message is already queued and
  // a single peek is enough.
  ASSERT_EQ(WaitForSingleObject(t.m_hThread, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_T_POLICY, WM_T_POLICY, PM_REMOVE));
  EXPECT_EQ(static_cast<int>(m.wParam), SCHED_IDLE);
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);  // the caller is untouched

  // The handle outlives the thread until it is closed.
  DWORD nCode = 1;
  EXPECT_TRUE(GetExitCodeThread(t.m_hThread, &nCode));
  EXPECT_EQ(nCode, 0u);
  HANDLE h = t.m_hThread;
  // Detached from the object first, so the handle closed below is no longer held by t when it is
  // destroyed.
  t.m_hThread = nullptr;
  EXPECT_TRUE(CloseHandle(h));
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(h));
}

TEST(PosixBackend, LoadStringReadsARegisteredTable) {
  static const TARVIK_STRINGRES kStrings[] = {{7, 0x0804, "greeting", 8}};
  static const TARVIK_RESOURCE_TABLE kTable = {kStrings, 1, nullptr, 0};
  HINSTANCE h = AfxRegisterModuleResources("posix-strings", &kTable);
  char buf[6];
  // Six bytes hold five characters and the terminator, so the eight of the resource are cut to
  // "greet".
  EXPECT_EQ(LoadStringA(h, 7, buf, sizeof buf), 5);  // cut to fit, terminated
  EXPECT_STREQ(buf, "greet");
  const char* p = nullptr;
  // A buffer size of 0 changes the meaning of the buffer argument: it is then the address of a
  // pointer to be filled in. The length returned is needed to read the text, as no terminator is
  // promised.
  EXPECT_EQ(LoadStringA(h, 7, reinterpret_cast<LPSTR>(&p), 0), 8);  // a pointer to the resource itself
  EXPECT_EQ(std::string(p, 8), "greeting");
  SetLastError(ERROR_SUCCESS);
  // A failed load also empties the buffer, so "greet" from the earlier call does not survive.
  EXPECT_EQ(LoadStringA(h, 8, buf, sizeof buf), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_STREQ(buf, "");
  AfxUnregisterModuleResources(h);
  EXPECT_EQ(LoadStringA(h, 7, buf, sizeof buf), 0);  // gone with its module
}

TEST(PosixBackend, TheDefaultMessageBoxWritesToStandardError) {
  AfxSetMessageBoxHandler(nullptr);
  testing::internal::CaptureStderr();
  const int nResult = AfxMessageBox("\xB2\xBB\xD6\xA7\xB3\xD6 service", MB_OKCANCEL);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(nResult, IDOK);
  EXPECT_NE(out.find("\xB2\xBB\xD6\xA7\xB3\xD6 service"), std::string::npos);
}

TEST(PosixBackend, TheDefaultMessageBoxShowsTheTextInTheLocalesCodeset) {
  // A host that set a UTF-8 locale reads the library's code page 936 text
  // as UTF-8 (不支持 is B2BB D6A7 B3D6).
  AfxSetMessageBoxHandler(nullptr);
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  testing::internal::CaptureStderr();
  AfxMessageBox("\xB2\xBB\xD6\xA7\xB3\xD6 service", MB_OK);
  const std::string out = testing::internal::GetCapturedStderr();
  std::setlocale(LC_CTYPE, before.c_str());
  EXPECT_EQ(out, "\xE4\xB8\x8D\xE6\x94\xAF\xE6\x8C\x81 service\n");
}

}  // namespace
