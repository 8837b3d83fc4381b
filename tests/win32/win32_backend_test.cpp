// The Windows backend of the platform layer against the real system: what
// only Win32 can show (real suspend counts, compiled resources, real dialog
// and message-only windows, the real message box, ANSI file names). The
// portable behaviour is checked by the platform tests, which run here too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "message_box_spy.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "tests/support/files.h"

namespace {

// GBK bytes: 華學 (trail bytes 'A' and 'W'), 信息, 宋体, 取消.
const std::string kHuaXue = "\xC8\x41\x8C\x57";
const std::string kXinXi = "\xD0\xC5\xCF\xA2";
const std::string kSongTi = "\xCB\xCE\xCC\xE5";
const std::string kQuXiao = "\xC8\xA1\xCF\xFB";
constexpr WORD kChinesePRC = 0x0804;

std::string WindowText(HWND h) {
  // Text longer than 511 bytes is cut to fit the buffer. A null or dead handle gives a count of 0
  // and so an empty string, which lets a missing control fail the comparison instead of crashing
  // the test. The A function answers in the system's ANSI code page, so comparisons with the GBK
  // constants hold only under 936.
  char sz[512];
  const int n = ::GetWindowTextA(h, sz, sizeof sz);
  return std::string(sz, static_cast<size_t>(n > 0 ? n : 0));
}

std::string ClassName(HWND h) {
  char sz[64] = {};
  ::GetClassNameA(h, sz, sizeof sz);
  return sz;
}

// Selects hModule's resources for the scope.
class ResourceScope {
 public:
  // The initializer list runs before the body, so the old handle is saved before the new one
  // replaces it. The destructor also runs when an ASSERT leaves the test early, so a failed test
  // does not pass its selection on to the next.
  explicit ResourceScope(HINSTANCE h) : m_hOld(AfxGetResourceHandle()) { AfxSetResourceHandle(h); }
  ~ResourceScope() { AfxSetResourceHandle(m_hOld); }

 private:
  HINSTANCE m_hOld;
};

TEST(Win32Environment, AnsiCodePageIs936) {
  // The module's texts are GBK bytes handed to the A functions.
  EXPECT_EQ(::GetACP(), 936u) << "run the tests with a Simplified Chinese locale (LANG=zh_CN.UTF-8)";
}

// ---- Threads -------------------------------------------------------------------

class PingThread : public CWinThread {
 public:
  // An auto-deleting thread object would delete itself when its thread ends. These objects live on
  // the test's stack, and the tests read their members after the thread has exited.
  PingThread() { m_bAutoDelete = FALSE; }
  BOOL InitInstance() override {
    m_bInitRan = true;
    return TRUE;
  }
  void OnPing(WPARAM wParam, LPARAM) {
    // Both values are stored before the event is set, so a test that has waited for m_hPinged sees
    // them complete.
    m_nPing = static_cast<int>(wParam);
    m_nPingThread = ::GetCurrentThreadId();
    ::SetEvent(m_hPinged);
  }
  std::atomic<bool> m_bInitRan{false};
  std::atomic<int> m_nPing{0};
  std::atomic<DWORD> m_nPingThread{0};
  // Manual-reset and initially unset: once OnPing has run the event stays signalled, so it does
  // not matter whether the test starts waiting before or after the ping. OnPing uses this handle,
  // so the thread must have ended before the object is destroyed.
  HANDLE m_hPinged = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~PingThread() override { ::CloseHandle(m_hPinged); }
  DECLARE_MESSAGE_MAP_FOR(PingThread)
};

BEGIN_MESSAGE_MAP(PingThread, CWinThread)
  ON_THREAD_MESSAGE(WM_USER + 1, OnPing)
END_MESSAGE_MAP()

TEST(Win32Thread, SuspendedStartHasQueueAndTheRealSuspendCount) {
  PingThread t;
  ASSERT_TRUE(t.CreateThread(CREATE_SUSPENDED));
  ASSERT_NE(t.m_hThread, nullptr);
  ASSERT_NE(t.m_nThreadID, 0u);
  // Posted before the thread ever ran InitInstance: kept, not lost.
  EXPECT_TRUE(t.PostThreadMessage(WM_USER + 1, 42, 0)) << ::GetLastError();
  // The system holds the thread suspended once, as CREATE_SUSPENDED does.
  EXPECT_EQ(::SuspendThread(t.m_hThread), 1u);
  // SuspendThread and ResumeThread return the count before the call. The suspend above found 1 and
  // made it 2; this call returns 2 and leaves 1, so the thread still has not run and m_bInitRan is
  // false. The later ResumeThread returns 1, brings the count to 0 and lets the thread go.
  EXPECT_EQ(t.ResumeThread(), 2u);
  EXPECT_FALSE(t.m_bInitRan);
  EXPECT_TRUE(t.SetThreadPriority(THREAD_PRIORITY_IDLE));
  EXPECT_EQ(::GetThreadPriority(t.m_hThread), THREAD_PRIORITY_IDLE);
  EXPECT_EQ(t.ResumeThread(), 1u);

  // The ping was queued while the thread was suspended, so its arrival with 42 shows that starting
  // up and running InitInstance did not drop it. The time limit turns a lost message into a
  // failure instead of a hang.
  ASSERT_EQ(::WaitForSingleObject(t.m_hPinged, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(t.m_bInitRan);
  EXPECT_EQ(t.m_nPing, 42);
  EXPECT_EQ(t.m_nPingThread, t.m_nThreadID);
  ASSERT_TRUE(::PostThreadMessageA(t.m_nThreadID, WM_QUIT, 7, 0));
  ASSERT_EQ(::WaitForSingleObject(t.m_hThread, 10000), WAIT_OBJECT_0);
  DWORD dwCode = 0;
  EXPECT_TRUE(::GetExitCodeThread(t.m_hThread, &dwCode));
  EXPECT_EQ(dwCode, 7u);  // ExitInstance's result: WM_QUIT's wParam
}

TEST(Win32Thread, RunningStartIsNotSuspended) {
  PingThread t;
  ASSERT_TRUE(t.CreateThread());
  // The previous count of a thread that was never suspended is 0, and resuming it changes nothing.
  EXPECT_EQ(t.ResumeThread(), 0u);
  // Posting to a thread that has no message queue fails, so this success shows that the queue
  // already exists although the test has not waited for the thread.
  EXPECT_TRUE(t.PostThreadMessage(WM_USER + 1, 5, 0));
  ASSERT_EQ(::WaitForSingleObject(t.m_hPinged, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(t.PostThreadMessage(WM_QUIT, 0, 0));
  EXPECT_EQ(::WaitForSingleObject(t.m_hThread, 10000), WAIT_OBJECT_0);
}

// ---- Compiled resources --------------------------------------------------------

TEST(Win32Resources, StringsOfTheCompiledTable) {
  HINSTANCE hProgram = AfxGetProgramHandle();
  ASSERT_EQ(hProgram, ::GetModuleHandleA(nullptr));
  struct Case {
    UINT nId;
    bool bFound;
    std::string strText;
  } const cases[] = {
      {101, true, kHuaXue + " ok"},
      {102, true, kXinXi},
      {100, false, ""},  // in the same block as 101, but absent
      {4000, false, ""},  // no block at all
  };
  // A compiled string table is stored in blocks of sixteen, block number id / 16 + 1. Ids 100, 101
  // and 102 all fall in block 7 (ids 96 to 111), so 100 tests an empty slot in a block that
  // exists, while 4000 falls in block 251, which is absent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nId);
    CString s("unchanged");
    WORD wLang = 0;
    ASSERT_EQ(AfxGetStringResource(hProgram, c.nId, s, &wLang) != FALSE, c.bFound);
    if (!c.bFound) continue;
    EXPECT_EQ(Str(s), c.strText);
    EXPECT_EQ(wLang, kChinesePRC);
    char sz[64];
    // Both constructor arguments are evaluated before the constructor copies anything, so
    // LoadStringA has filled sz by then. Its result is the length without the terminator; 0 on
    // failure gives an empty string and the unset buffer is never read.
    EXPECT_EQ(std::string(sz, static_cast<size_t>(::LoadStringA(hProgram, c.nId, sz, sizeof sz))), c.strText)
        << "differs from the system's LoadStringA";
  }

  // CString::LoadString takes no module, so it depends on the resource handle selected here.
  ResourceScope scope(hProgram);
  CString s;
  ASSERT_TRUE(s.LoadString(101));
  EXPECT_EQ(Str(s), kHuaXue + " ok");
}

TEST(Win32Resources, DialogTemplatesReadBack) {
  HINSTANCE hProgram = AfxGetProgramHandle();
  TARVIK_DLGTEMPLATE t;
  ASSERT_TRUE(AfxGetDialogTemplate(hProgram, 200, &t));
  EXPECT_EQ(t.nId, 200u);
  EXPECT_EQ(t.wLanguage, kChinesePRC);
  EXPECT_EQ(t.dwStyle, DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  EXPECT_EQ((std::vector<short>{t.x, t.y, t.cx, t.cy}), (std::vector<short>{0, 0, 187, 96}));
  // One side is a std::string, so EXPECT_EQ compares the characters. Where both sides are plain
  // character pointers it would compare addresses, hence EXPECT_STREQ further down.
  EXPECT_EQ(t.lpszCaption, kXinXi);
  EXPECT_EQ(t.wPointSize, 9);
  EXPECT_EQ(t.lpszFaceName, kSongTi);
  ASSERT_EQ(t.nItems, 2);
  EXPECT_EQ(t.pItems[0].wId, IDOK);
  EXPECT_STREQ(t.pItems[0].lpszClass, "BUTTON");
  EXPECT_STREQ(t.pItems[0].lpszText, "OK");
  // The low four bits of a button's style hold its type as a number, not as separate flags, so
  // they are masked out and compared as a whole.
  EXPECT_EQ(t.pItems[0].dwStyle & 0xFu, static_cast<DWORD>(BS_DEFPUSHBUTTON));
  EXPECT_EQ(t.pItems[0].dwStyle & (WS_CHILD | WS_VISIBLE | WS_TABSTOP), WS_CHILD | WS_VISIBLE | WS_TABSTOP);
  EXPECT_EQ((std::vector<short>{t.pItems[0].x, t.pItems[0].y, t.pItems[0].cx, t.pItems[0].cy}),
            (std::vector<short>{130, 7, 50, 14}));
  EXPECT_EQ(t.pItems[1].wId, 1001);
  EXPECT_STREQ(t.pItems[1].lpszClass, "STATIC");
  EXPECT_EQ(t.pItems[1].lpszText, kHuaXue);

  TARVIK_DLGTEMPLATE ex;
  ASSERT_TRUE(AfxGetDialogTemplate(hProgram, 201, &ex));
  EXPECT_NE(ex.dwStyle & WS_VISIBLE, 0u);
  EXPECT_EQ((std::vector<short>{ex.x, ex.y, ex.cx, ex.cy}), (std::vector<short>{10, 20, 120, 60}));
  EXPECT_STREQ(ex.lpszCaption, "Ex");
  EXPECT_EQ(ex.lpszFaceName, kSongTi);
  ASSERT_EQ(ex.nItems, 2);
  EXPECT_STREQ(ex.pItems[0].lpszClass, "EDIT");
  EXPECT_EQ(ex.pItems[0].wId, 1002);
  EXPECT_EQ(ex.pItems[1].lpszText, kQuXiao);

  EXPECT_FALSE(AfxGetDialogTemplate(hProgram, 999, &t));
}

TEST(Win32Resources, TableModulesLiveBesideCompiledOnes) {
  // The id 101 also exists in the program's compiled table with another text, so the string loaded
  // below tells which module answered. Static storage keeps the table alive for as long as the
  // handle is registered.
  static const TARVIK_STRINGRES kStrings[] = {{101, kChinesePRC, "table", 5}};
  static const TARVIK_RESOURCE_TABLE kTable = {kStrings, 1, nullptr, 0};
  HINSTANCE hTable = AfxRegisterModuleResources("table", &kTable);
  ASSERT_NE(hTable, nullptr);
  EXPECT_NE(hTable, AfxGetProgramHandle());
  // Without a table: the calling module's own handle (this program).
  EXPECT_EQ(AfxRegisterModuleResources("self", nullptr), ::GetModuleHandleA(nullptr));

  AFX_EXTENSION_MODULE ext{};
  EXPECT_TRUE(AfxInitExtensionModule(ext, hTable));
  AFX_EXTENSION_MODULE bogus{};
  // The address of a local variable is neither a registered table nor a loaded module, so it must
  // be refused.
  EXPECT_FALSE(AfxInitExtensionModule(bogus, reinterpret_cast<HMODULE>(&bogus)));

  CString s;
  {
    ResourceScope scope(hTable);
    ASSERT_TRUE(s.LoadString(101));
    EXPECT_EQ(Str(s), "table");
  }
  {
    ResourceScope scope(AfxGetProgramHandle());
    ASSERT_TRUE(s.LoadString(101));
    EXPECT_EQ(Str(s), kHuaXue + " ok");
  }
  // Both scopes have ended by now, so the handle being withdrawn is no longer the selected
  // resource handle.
  AfxUnregisterModuleResources(hTable);
  EXPECT_FALSE(AfxGetStringResource(hTable, 101, s, nullptr));
}

// ---- Windows ---------------------------------------------------------------------

constexpr UINT WM_PROBE = WM_USER + 5;

class ProbeDialog : public CDialog {
 public:
  LRESULT OnProbe(WPARAM wParam, LPARAM) {
    m_nProbe = static_cast<int>(wParam);
    m_nProbeThread = ::GetCurrentThreadId();
    return 0;
  }
  BOOL OnInitDialog() override {
    ++m_nInit;
    return CDialog::OnInitDialog();
  }
  // Only counts. The dialog is a local of the test, so it must not delete itself here, and its
  // members stay readable after the window is gone.
  void PostNcDestroy() override { ++m_nNcDestroy; }
  int m_nProbe = 0;
  DWORD m_nProbeThread = 0;
  int m_nInit = 0;
  int m_nNcDestroy = 0;
  DECLARE_MESSAGE_MAP_FOR(ProbeDialog)
};

BEGIN_MESSAGE_MAP(ProbeDialog, CDialog)
  ON_MESSAGE(WM_PROBE, OnProbe)
END_MESSAGE_MAP()

TEST(Win32Dialog, RealHiddenDialogFromTheCompiledTemplate) {
  ResourceScope scope(AfxGetProgramHandle());
  ProbeDialog dlg;
  ASSERT_TRUE(dlg.Create(200));
  // Kept in a local because the object forgets its handle on destruction, while the checks at the
  // end still need the old value.
  HWND h = dlg.GetSafeHwnd();
  ASSERT_TRUE(::IsWindow(h));
  EXPECT_EQ(CWnd::FromHandlePermanent(h), &dlg);
  // WM_INITDIALOG is sent during creation, not posted, so the count is already 1 without pumping
  // any messages.
  EXPECT_EQ(dlg.m_nInit, 1);
  EXPECT_EQ(ClassName(h), "#32770");
  EXPECT_FALSE(dlg.IsWindowVisible());
  EXPECT_EQ(WindowText(h), kXinXi);
  EXPECT_EQ(WindowText(::GetDlgItem(h, IDOK)), "OK");
  EXPECT_EQ(WindowText(::GetDlgItem(h, 1001)), kHuaXue);
  EXPECT_EQ(::GetWindowThreadProcessId(h, nullptr), ::GetCurrentThreadId());

  // Centred on the work area of its monitor.
  dlg.CenterWindow();
  RECT rc, rcWork;
  ASSERT_TRUE(::GetWindowRect(h, &rc));
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  ASSERT_TRUE(::GetMonitorInfoA(::MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi));
  rcWork = mi.rcWork;
  // The sums are twice the centres, which avoids halving odd numbers; a difference of 2 is one
  // pixel. With a work area from 0 to 1920 and a dialog from 801 to 1118 the sums are 1920 and
  // 1919, a difference of 1, which passes.
  EXPECT_LE(std::abs((rc.left + rc.right) - (rcWork.left + rcWork.right)), 2);
  EXPECT_LE(std::abs((rc.top + rc.bottom) - (rcWork.top + rcWork.bottom)), 2);

  // Posted messages reach the message map on this thread's loop.
  ASSERT_TRUE(dlg.PostMessage(WM_PROBE, 9));
  EXPECT_TRUE(AfxPumpMessagesUntil([&] { return dlg.m_nProbe == 9; }, 10000));
  EXPECT_EQ(dlg.m_nProbeThread, ::GetCurrentThreadId());

  ASSERT_TRUE(dlg.DestroyWindow());
  EXPECT_FALSE(::IsWindow(h));
  EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
  EXPECT_EQ(dlg.m_nNcDestroy, 1);
  EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
}

TEST(Win32Dialog, VisibilityFollowsTheTemplateAndMissingTemplatesFail) {
  ResourceScope scope(AfxGetProgramHandle());
  ProbeDialog shown;
  ASSERT_TRUE(shown.Create(201));
  EXPECT_TRUE(shown.IsWindowVisible());
  EXPECT_EQ(WindowText(::GetDlgItem(shown.GetSafeHwnd(), IDCANCEL)), kQuXiao);

  ProbeDialog missing;
  EXPECT_FALSE(missing.Create(999));
  EXPECT_EQ(missing.GetSafeHwnd(), nullptr);
}

TEST(Win32Dialog, TemplateOfARegisteredTableBecomesARealDialog) {
  // The texts are literals because the table's fields are character pointers; their bytes equal
  // kHuaXue, kXinXi and kSongTi, which the checks below use. The dialog's style has no WS_VISIBLE,
  // so the window must come out hidden.
  static const TARVIK_DLGITEM kItems[] = {
      {IDOK, "BUTTON", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 130, 7, 50, 14},
      {1003, "STATIC", "\xC8\x41\x8C\x57", WS_CHILD | WS_VISIBLE, 7, 7, 60, 8},
  };
  static const TARVIK_DLGTEMPLATE kDialogs[] = {{300, kChinesePRC, WS_POPUP | WS_CAPTION | DS_SETFONT, 0, 0, 0,
                                                 187, 96, "\xD0\xC5\xCF\xA2", 9, "\xCB\xCE\xCC\xE5", kItems, 2}};
  static const TARVIK_RESOURCE_TABLE kTable = {nullptr, 0, kDialogs, 1};
  HINSTANCE hTable = AfxRegisterModuleResources("dialogs", &kTable);
  {
    ResourceScope scope(hTable);
    // Declared after the scope, so the dialog is destroyed first, then the old resource handle
    // returns, and only then is the table unregistered.
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create(300));
    HWND h = dlg.GetSafeHwnd();
    EXPECT_EQ(ClassName(h), "#32770");
    EXPECT_FALSE(dlg.IsWindowVisible());
    EXPECT_EQ(WindowText(h), kXinXi);
    EXPECT_EQ(WindowText(::GetDlgItem(h, 1003)), kHuaXue);
  }
  AfxUnregisterModuleResources(hTable);
}

class ProbeWindow : public CWnd {
 public:
  LRESULT OnProbe(WPARAM wParam, LPARAM) {
    m_nProbe = static_cast<int>(wParam);
    m_nProbeThread = ::GetCurrentThreadId();
    return 0;
  }
  void PostNcDestroy() override { ++m_nNcDestroy; }
  std::atomic<int> m_nProbe{0};
  DWORD m_nProbeThread = 0;
  int m_nNcDestroy = 0;
  DECLARE_MESSAGE_MAP_FOR(ProbeWindow)
};

BEGIN_MESSAGE_MAP(ProbeWindow, CWnd)
  ON_MESSAGE(WM_PROBE, OnProbe)
END_MESSAGE_MAP()

TEST(Win32MessageWindow, MessageOnlyWindowServedByItsOwnThread) {
  ProbeWindow wnd;
  ASSERT_TRUE(wnd.CreateMessageWindow());
  // The refused second call must leave the first window in place, which the handle read next
  // confirms.
  EXPECT_FALSE(wnd.CreateMessageWindow());  // already has one
  HWND h = wnd.GetSafeHwnd();
  ASSERT_TRUE(::IsWindow(h));
  EXPECT_FALSE(::IsWindowVisible(h));
  // For an ordinary top-level window GA_PARENT gives the desktop window; a message-only window
  // hangs under a different parent.
  EXPECT_NE(::GetAncestor(h, GA_PARENT), ::GetDesktopWindow()) << "not a message-only window";

  // Posted from another thread, handled on this one.
  std::thread poster([h] { ::PostMessageA(h, WM_PROBE, 3, 0); });
  // After the join the message is already in this thread's queue, but OnProbe cannot run until the
  // pump below dispatches it.
  poster.join();
  EXPECT_TRUE(AfxPumpMessagesUntil([&] { return wnd.m_nProbe == 3; }, 10000));
  EXPECT_EQ(wnd.m_nProbeThread, ::GetCurrentThreadId());

  ASSERT_TRUE(wnd.DestroyWindow());
  EXPECT_EQ(wnd.m_nNcDestroy, 1);
  EXPECT_FALSE(::PostMessageA(h, WM_PROBE, 4, 0));
  EXPECT_EQ(::GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// ---- Message boxes -------------------------------------------------------------

// Run as a copy of this program under another name (see the next test):
// shows a box with no application name set and writes its caption to the
// file the parent names.
TEST(Win32MessageBox, CaptionChild) {
  const char* pszOut = std::getenv("TARVIK_TEST_CAPTION_FILE");
  if (!pszOut) GTEST_SKIP() << "run by CaptionIsTheProgramsWholeName";
  AfxMessageBoxHandler previous = AfxSetMessageBoxHandler(nullptr);
  AFX_MODULE_STATE* pState = AfxGetModuleState();
  pState->m_lpszCurrentAppName = nullptr;
  MessageBoxSpy spy;
  // AfxMessageBox blocks until a button is pressed. Without the hook nobody would press it, so the
  // test stops here instead of hanging.
  ASSERT_TRUE(spy.Installed());
  EXPECT_EQ(AfxMessageBox("x"), IDOK);
  ASSERT_EQ(spy.Boxes().size(), 1u);
  EXPECT_TRUE(WriteBytes(std::string(pszOut), spy.Boxes()[0].strCaption));
  AfxSetMessageBoxHandler(previous);
}

TEST(Win32MessageBox, CaptionIsTheProgramsWholeName) {
  // 知识库運行: 運 is DF 5C, whose second byte is no separator.
  const std::string name = "\xD6\xAA\xCA\xB6\xBF\xE2\xDF\x5C\xD0\xD0";
  char szSelf[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, szSelf, MAX_PATH);
  // When the path does not fit, GetModuleFileNameA returns the full buffer size, so only a smaller
  // count means a complete path.
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  // Beside this program, so that its libraries are found.
  const std::string self(szSelf, n);
  const std::string copy = self.substr(0, self.find_last_of('\\') + 1) + name + ".exe";
  ASSERT_TRUE(::CopyFileA(self.c_str(), copy.c_str(), FALSE)) << ::GetLastError();
  TempDir dir;
  const std::string out = dir.File("caption");
  ::SetEnvironmentVariableA("TARVIK_TEST_CAPTION_FILE", out.c_str());
  std::string cmd = "\"" + copy + "\" --gtest_filter=Win32MessageBox.CaptionChild";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // The null environment argument makes the child inherit this process's variables, including the
  // one just set. It is removed again straight afterwards, so CaptionChild still skips itself in
  // this process.
  const BOOL bStarted = ::CreateProcessA(copy.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  ::SetEnvironmentVariableA("TARVIK_TEST_CAPTION_FILE", nullptr);
  // Starts as a failure, so only an exit code really read from the child can pass the check below.
  DWORD dwExit = 1;
  if (bStarted) {
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    ::GetExitCodeProcess(pi.hProcess, &dwExit);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  ::DeleteFileA(copy.c_str());
  ASSERT_TRUE(bStarted) << ::GetLastError();
  EXPECT_EQ(dwExit, 0u);
  // The exit code is not enough, since a skipped test also exits with 0; only the file shows that
  // the box appeared. A byte-wise search for the last backslash would stop inside DF 5C and leave
  // just D0 D0 as the caption.
  EXPECT_EQ(ReadBytes(out), name);
}

TEST(Win32MessageBox, DefaultHandlerShowsARealMessageBox) {
  AfxMessageBoxHandler previous = AfxSetMessageBoxHandler(nullptr);
  AFX_MODULE_STATE* pState = AfxGetModuleState();
  const char* pOldName = pState->m_lpszCurrentAppName;
  pState->m_lpszCurrentAppName = "\xD0\xC5\xCF\xA2";
  {
    // IDCANCEL differs from the IDOK used elsewhere, so the result shows that the pressed button
    // is what AfxMessageBox returns.
    MessageBoxSpy spy(IDCANCEL);
    ASSERT_TRUE(spy.Installed());
    const std::string text = kHuaXue + " " + kSongTi;
    EXPECT_EQ(AfxMessageBox(text.c_str(), MB_OKCANCEL), IDCANCEL);
    ASSERT_EQ(spy.Boxes().size(), 1u);
    EXPECT_EQ(spy.Boxes()[0].strText, text);
    EXPECT_EQ(spy.Boxes()[0].strCaption, kXinXi);
  }
  pState->m_lpszCurrentAppName = pOldName;
  {
    // A visible active window owns the box.
    ResourceScope scope(AfxGetProgramHandle());
    ProbeDialog shown;
    ASSERT_TRUE(shown.Create(201));
    ::SetActiveWindow(shown.GetSafeHwnd());
    ASSERT_EQ(::GetActiveWindow(), shown.GetSafeHwnd());
    MessageBoxSpy spy;
    EXPECT_EQ(AfxMessageBox("owned"), IDOK);
    ASSERT_EQ(spy.Boxes().size(), 1u);
    EXPECT_EQ(spy.Boxes()[0].hOwner, shown.GetSafeHwnd());
  }
  {
    // An installed handler replaces the box.
    MessageBoxSpy spy;
    std::string seen;
    // The handler refers to the local string seen, so it must not be called once this block has
    // ended; the previous handler is put back right after it.
    AfxSetMessageBoxHandler([&](const char* lpszText, UINT, UINT) {
      seen = lpszText;
      return IDOK;
    });
    EXPECT_EQ(AfxMessageBox("x"), IDOK);
    EXPECT_EQ(seen, "x");
    EXPECT_TRUE(spy.Boxes().empty());
  }
  AfxSetMessageBoxHandler(previous);
}

// ---- Files -----------------------------------------------------------------------

TEST(Win32Files, AnsiNamesExclusiveCreationAndReplacement) {
  char szTemp[MAX_PATH];
  ASSERT_NE(::GetTempPathA(MAX_PATH, szTemp), 0u);
  // GetTempPathA's result ends with a backslash, so the name is appended directly. The process id
  // keeps simultaneous runs apart.
  const std::string dir = std::string(szTemp) + "tarvik-win32-" + std::to_string(::GetCurrentProcessId());
  ASSERT_TRUE(::CreateDirectoryA(dir.c_str(), nullptr));
  // A GBK file name: 華學.txt, created through the A functions.
  const std::string path = dir + "\\" + kHuaXue + ".txt";
  const std::string other = dir + "\\other.txt";

  int fd = tarvik_file::CreateExclusive(path.c_str(), 0644, true);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(tarvik_file::WriteAll(fd, "first", 5));
  EXPECT_TRUE(tarvik_file::SyncFile(fd));
  EXPECT_TRUE(tarvik_file::CloseFile(fd));
  EXPECT_EQ(tarvik_file::CreateExclusive(path.c_str(), 0644, true), -1) << "an existing name must fail";

  // The name is the two Chinese characters in UTF-16.
  WIN32_FIND_DATAW fdw;
  HANDLE hFind = ::FindFirstFileW((std::wstring(dir.begin(), dir.end()) + L"\\\x83EF\x5B78.txt").c_str(), &fdw);
  EXPECT_NE(hFind, INVALID_HANDLE_VALUE);
  if (hFind != INVALID_HANDLE_VALUE) ::FindClose(hFind);

  fd = tarvik_file::CreateExclusive(other.c_str(), 0644, true);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(tarvik_file::WriteAll(fd, "second", 6));
  EXPECT_TRUE(tarvik_file::CloseFile(fd));
  // The first name is moved onto the second: afterwards path reads "second" and other can no
  // longer be opened.
  EXPECT_TRUE(tarvik_file::ReplaceFile(other.c_str(), path.c_str()));

  CString content;
  EXPECT_EQ(tarvik_file::ReadWholeFile(path.c_str(), 100, content), tarvik_file::kReadOK);
  EXPECT_EQ(Str(content), "second");
  // The file holds 6 bytes, so a limit of 5 must be reported as too large, while the limit of 100
  // above let it through.
  EXPECT_EQ(tarvik_file::ReadWholeFile(path.c_str(), 5, content), tarvik_file::kReadTooLarge);
  EXPECT_EQ(tarvik_file::ReadWholeFile(other.c_str(), 100, content), tarvik_file::kReadCannotOpen);
  EXPECT_EQ(tarvik_file::ReadWholeFile(dir.c_str(), 100, content), tarvik_file::kReadNotAFile);

  EXPECT_TRUE(tarvik_file::RemoveFile(path.c_str()));
  EXPECT_FALSE(tarvik_file::RemoveFile(path.c_str()));
  // RemoveDirectoryA succeeds only on an empty directory, so this also shows that the file
  // operations left nothing behind.
  EXPECT_TRUE(::RemoveDirectoryA(dir.c_str()));
}

}  // namespace
