// The module end to end in a real Windows host: Tarvik10.dll loaded by the
// system loader, its info window a real hidden dialog from the module's
// compiled template, the loader a real thread, the host's notification a
// real posted message, and the not-supported message a real message box
// whose text is read back from the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "message_box_spy.h"
#include "platform/platform.h"
#include "shell/Tarvik.h"
#include "tests/support/files.h"
#include "ukdl/UKDLDoc.h"

namespace {

constexpr DWORD kDeadlineMs = 30000;

// GBK bytes of the not-supported message around its arguments:
// "Quenfel尚不支持" provider "上的" name "服务，请更新本地知识库。或者发送电子邮件到"
// "support@tarvik.example" "，我们将尽快支持该服务。"
const std::string kMsgHead = "Quenfel\xC9\xD0\xB2\xBB\xD6\xA7\xB3\xD6";
const std::string kMsgOn = "\xC9\xCF\xB5\xC4";
const std::string kMsgMiddle =
    "\xB7\xFE\xCE\xF1\xA3\xAC\xC7\xEB\xB8\xFC\xD0\xC2\xB1\xBE\xB5\xD8\xD6\xAA\xCA\xB6\xBF\xE2\xA1\xA3"
    "\xBB\xF2\xD5\xDF\xB7\xA2\xCB\xCD\xB5\xE7\xD7\xD3\xD3\xCA\xBC\xFE\xB5\xBD";
const std::string kMsgAddress = "support@tarvik.example";
const std::string kMsgTail =
    "\xA3\xAC\xCE\xD2\xC3\xC7\xBD\xAB\xBE\xA1\xBF\xEC\xD6\xA7\xB3\xD6\xB8\xC3\xB7\xFE\xCE\xF1\xA1\xA3";
// 宋体 (SimSun) in GBK: the face the info window's template asks for.

std::string WindowText(HWND h) {
  char sz[512];
  const int n = ::GetWindowTextA(h, sz, sizeof sz);
  return std::string(sz, static_cast<size_t>(n > 0 ? n : 0));
}

std::string WidlService(const std::string& name, const std::string& ver, const std::string& url,
                        const std::string& binding) {
  return "<service name=\"" + name + "\" extend=\"send\" provider=\"example\" ver=\"" + ver + "\" url=\"" + url +
         "\" method=\"post\" input=\"" + binding + "\"/>\n<binding name=\"" + binding +
         "\" type=\"input\">\n<variable name=\"to\" formname=\"t\"/>\n</binding>\n";
}

std::string Widl(const std::string& body) { return "<widl version=\"2.0\">\n" + body + "</widl>\n"; }

// The host's own hidden window, told by the info window after the refresh.
class HostWindow : public CWnd {
 public:
  LRESULT OnLoaded(WPARAM wParam, LPARAM lParam) {
    m_received.push_back({wParam, lParam, ::GetCurrentThreadId()});
    return 0;
  }
  struct Note {
    WPARAM wParam;
    LPARAM lParam;
    DWORD nThread;
  };
  std::vector<Note> m_received;
  DECLARE_MESSAGE_MAP_FOR(HostWindow)
};

BEGIN_MESSAGE_MAP(HostWindow, CWnd)
  ON_MESSAGE(WM_WIDLKB_LOADED, OnLoaded)
END_MESSAGE_MAP()

class Win32EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char szTemp[MAX_PATH];
    ASSERT_NE(::GetTempPathA(MAX_PATH, szTemp), 0u);
    static int nRun = 0;
    m_dir = std::string(szTemp) + "tarvik-e2e-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++nRun);
    ASSERT_TRUE(::CreateDirectoryA(m_dir.c_str(), nullptr));
    ASSERT_TRUE(m_host.CreateMessageWindow());
    m_shell.m_pUKDLDoc = &m_doc;
    m_doc.m_strUKDLFile = Path("user.ukdl").c_str();
    m_doc.m_strLocalKBFile = Path("local.widl").c_str();
    m_doc.m_strWebKBFile = Path("web.widl").c_str();
    m_doc.m_hNotifyWnd = m_host.GetSafeHwnd();
    Write("user.ukdl",
          "<ukdl url=\"http://kb.example/query\" method=\"post\">\n"
          "<auth name=\"user\" id=\"7\" date=\"2004-05-06\"/>\n"
          "<service name=\"mail\" extend=\"send\" provider=\"example\" version=\"0001\" position=\"\"/>\n"
          "</ukdl>\n");
    Write("local.widl", Widl(WidlService("mail", "0001", "http://old/mail", "0001")));
  }
  void TearDown() override {
    m_shell.m_pUKDLDoc = nullptr;
    for (const char* name : {"user.ukdl", "local.widl", "web.widl"}) ::DeleteFileA(Path(name).c_str());
    ::RemoveDirectoryA(m_dir.c_str());
  }

  std::string Path(const std::string& name) const { return m_dir + "\\" + name; }
  void Write(const std::string& name, const std::string& bytes) { ASSERT_TRUE(WriteBytes(Path(name), bytes)); }

  // Opens the shell and the document as a host does; the info window is
  // checked to be the module's real, hidden dialog.
  void Open() {
    EXPECT_EQ(m_shell.GetInfoWnd(), nullptr);
    const HINSTANCE hHostResources = AfxGetResourceHandle();
    ASSERT_TRUE(m_shell.InitTarvik());
    EXPECT_EQ(AfxGetResourceHandle(), hHostResources);
    HWND hInfo = m_shell.GetInfoWnd();
    ASSERT_TRUE(::IsWindow(hInfo));
    char szClass[16] = {};
    ::GetClassNameA(hInfo, szClass, sizeof szClass);
    EXPECT_STREQ(szClass, "#32770");
    EXPECT_FALSE(::IsWindowVisible(hInfo));
    EXPECT_EQ(WindowText(hInfo), "Dialog");
    EXPECT_EQ(WindowText(::GetDlgItem(hInfo, IDOK)), "OK");
    EXPECT_EQ(WindowText(::GetDlgItem(hInfo, IDCANCEL)), "Cancel");
    EXPECT_EQ(::GetWindowThreadProcessId(hInfo, nullptr), ::GetCurrentThreadId());
    m_doc.m_hInfoWnd = hInfo;
    ASSERT_EQ(m_doc.InitUKDLDoc(true), 1);
    EXPECT_EQ(AfxGetResourceHandle(), hHostResources);
  }

  // Pumps this thread's messages until the info window has handled the
  // loader's completion (it stops the loader as its last step).
  bool WaitForCompletion() {
    return AfxPumpMessagesUntil([&] { return m_doc.m_pLoadThread == nullptr; }, kDeadlineMs);
  }

  std::string m_dir;
  HostWindow m_host;
  CUKDLDoc m_doc;
  CTarvik m_shell;
};

TEST_F(Win32EndToEnd, ModuleIsTheRealDll) {
  HMODULE hModule = ::GetModuleHandleA("Tarvik10.dll");
  ASSERT_NE(hModule, nullptr);
  // Its dialog template and string come from its own compiled resources,
  // in Chinese (Simplified, PRC).
  TARVIK_DLGTEMPLATE t;
  ASSERT_TRUE(AfxGetDialogTemplate(hModule, 10000, &t));
  EXPECT_EQ(t.wLanguage, 0x0804);
  EXPECT_EQ(t.dwStyle, 0x80C800C0u);
  EXPECT_EQ(std::string(t.lpszFaceName), "\xCB\xCE\xCC\xE5");
  CString s;
  WORD wLang = 0;
  ASSERT_TRUE(AfxGetStringResource(hModule, 4, s, &wLang));
  EXPECT_EQ(wLang, 0x0804);
  // Entered into the chain of modules at load.
  bool bInChain = false;
  for (CDynLinkLibrary* p = AfxGetFirstDynLinkLibrary(); p; p = p->m_pNextDLL) bInChain |= p->m_hModule == hModule;
  EXPECT_TRUE(bInChain);
}

TEST_F(Win32EndToEnd, CompletionRefreshesNotifiesTheHostAndTheMessageBoxIsReal) {
  Write("web.widl", Widl(WidlService("mail", "0002", "http://new/mail", "0001") +
                         WidlService("fax", "0001", "http://new/fax", "0002")));
  Open();
  ASSERT_TRUE(WaitForCompletion()) << "the info window never handled the loader's completion";
  EXPECT_EQ(m_doc.m_nWebKBState, 0);
  ASSERT_TRUE(AfxPumpMessagesUntil([&] { return !m_host.m_received.empty(); }, kDeadlineMs));
  ASSERT_EQ(m_host.m_received.size(), 1u);
  EXPECT_EQ(m_host.m_received[0].wParam, 1u);
  EXPECT_EQ(m_host.m_received[0].lParam, 0);
  EXPECT_EQ(m_host.m_received[0].nThread, ::GetCurrentThreadId());

  // The refresh re-imported the changed service.
  CWIDLService service;
  ASSERT_EQ(m_doc.GetService("mail", "send", "example", service), 1);
  EXPECT_EQ(Str(service.m_strUrl), "http://new/mail");
  // A service only the web knowledge base has is imported on request.
  CWIDLService fax;
  ASSERT_EQ(m_doc.GetService("fax", "send", "example", fax), 1);
  EXPECT_EQ(Str(fax.m_strUrl), "http://new/fax");

  // A service found nowhere: the real message box, provider first.
  AfxMessageBoxHandler previous = AfxSetMessageBoxHandler(nullptr);
  const HINSTANCE hHostResources = AfxGetResourceHandle();
  {
    MessageBoxSpy spy;
    ASSERT_TRUE(spy.Installed());
    CWIDLService none;
    EXPECT_EQ(m_doc.GetService("ghost", "send", "acme", none), 0);
    std::string shown;
    for (const MessageBoxSpy::Box& b : spy.Boxes()) shown += "\n  [" + b.strCaption + "] " + b.strText;
    ASSERT_EQ(spy.Boxes().size(), 1u) << "the boxes shown:" << shown;
    EXPECT_EQ(spy.Boxes()[0].strText, kMsgHead + "acme" + kMsgOn + "ghost" + kMsgMiddle + kMsgAddress + kMsgTail);
    // Never owned by the hidden info window, which may be the active one.
    EXPECT_NE(spy.Boxes()[0].hOwner, m_shell.GetInfoWnd());
  }
  EXPECT_EQ(AfxGetResourceHandle(), hHostResources);
  AfxSetMessageBoxHandler(previous);
}

// A host's real top-level window with an edit control holding the focus.
class VisibleHost {
 public:
  VisibleHost() {
    static const ATOM atom = [] {
      WNDCLASSEXA wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &::DefWindowProcA;
      wc.hInstance = ::GetModuleHandleA(nullptr);
      wc.lpszClassName = "TarvikTestHostFrame";
      return ::RegisterClassExA(&wc);
    }();
    if (!atom) return;
    m_hFrame = ::CreateWindowExA(0, "TarvikTestHostFrame", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400,
                                 300, nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    if (!m_hFrame) return;
    m_hEdit = ::CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 200, 24, m_hFrame, nullptr,
                                ::GetModuleHandleA(nullptr), nullptr);
  }
  ~VisibleHost() {
    if (m_hFrame) ::DestroyWindow(m_hFrame);
  }
  VisibleHost(const VisibleHost&) = delete;
  VisibleHost& operator=(const VisibleHost&) = delete;

  bool Active() const {
    return ::GetForegroundWindow() == m_hFrame && ::GetActiveWindow() == m_hFrame && ::GetFocus() == m_hEdit;
  }
  // Makes the frame the foreground window with the edit control focused,
  // and pumps this thread's messages until the system says so: a new
  // window is activated through the display, which may answer late.
  bool Activate(DWORD dwMs) {
    if (!m_hEdit) return false;
    auto request = [&] {
      ::SetForegroundWindow(m_hFrame);
      ::SetActiveWindow(m_hFrame);
      ::SetFocus(m_hEdit);
    };
    request();
    return AfxPumpMessagesUntil(
        [&] {
          if (Active()) return true;
          request();
          return Active();
        },
        dwMs);
  }

  HWND m_hFrame = nullptr;
  HWND m_hEdit = nullptr;
};

// Every window of this thread that the system was about to activate or give
// the keyboard focus, seen by a CBT hook before it happens.
class ActivationLog {
 public:
  ActivationLog() {
    s_pActive = this;
    m_hHook = ::SetWindowsHookExA(WH_CBT, &ActivationLog::Hook, nullptr, ::GetCurrentThreadId());
  }
  ~ActivationLog() {
    if (m_hHook) ::UnhookWindowsHookEx(m_hHook);
    s_pActive = nullptr;
  }
  ActivationLog(const ActivationLog&) = delete;
  ActivationLog& operator=(const ActivationLog&) = delete;

  bool Installed() const { return m_hHook != nullptr; }
  // What went to hWnd or to one of its controls, e.g. "activate;focus;".
  std::string To(HWND hWnd) const {
    std::string s;
    for (const Event& e : m_events)
      if (e.hWnd == hWnd || ::IsChild(hWnd, e.hWnd)) s += e.pszWhat + std::string(";");
    return s;
  }

 private:
  struct Event {
    const char* pszWhat;
    HWND hWnd;
  };
  static LRESULT CALLBACK Hook(int nCode, WPARAM wParam, LPARAM lParam) {
    if (ActivationLog* self = s_pActive) {
      if (nCode == HCBT_ACTIVATE) self->m_events.push_back({"activate", reinterpret_cast<HWND>(wParam)});
      if (nCode == HCBT_SETFOCUS && wParam) self->m_events.push_back({"focus", reinterpret_cast<HWND>(wParam)});
    }
    return ::CallNextHookEx(nullptr, nCode, wParam, lParam);
  }

  static inline ActivationLog* s_pActive = nullptr;
  HHOOK m_hHook = nullptr;
  std::vector<Event> m_events;
};

// Opening the shell leaves the host's active window and focus as they were;
// the info window, though hidden, would otherwise take both.
TEST_F(Win32EndToEnd, HostKeepsItsActiveWindowAndFocusAndOwnsTheMessageBox) {
  VisibleHost host;
  ASSERT_NE(host.m_hEdit, nullptr);
  ASSERT_TRUE(host.Activate(kDeadlineMs)) << "the host's window never became the active one with the focus";

  ActivationLog log;
  ASSERT_TRUE(log.Installed());
  Write("web.widl", Widl(WidlService("mail", "0002", "http://new/mail", "0001")));
  Open();
  HWND hInfo = m_shell.GetInfoWnd();
  EXPECT_EQ(log.To(hInfo), "");
  EXPECT_EQ(::GetActiveWindow(), host.m_hFrame);
  EXPECT_EQ(::GetFocus(), host.m_hEdit);
  ASSERT_TRUE(WaitForCompletion());
  ASSERT_EQ(m_doc.m_nWebKBState, 0);
  EXPECT_EQ(log.To(hInfo), "");
  EXPECT_EQ(::GetActiveWindow(), host.m_hFrame);
  EXPECT_EQ(::GetFocus(), host.m_hEdit);

  // The not-supported message is modal to the host's window.
  AfxMessageBoxHandler previous = AfxSetMessageBoxHandler(nullptr);
  {
    MessageBoxSpy spy;
    ASSERT_TRUE(spy.Installed());
    CWIDLService none;
    EXPECT_EQ(m_doc.GetService("ghost", "send", "acme", none), 0);
    std::string shown;
    for (const MessageBoxSpy::Box& b : spy.Boxes()) shown += "\n  [" + b.strCaption + "] " + b.strText;
    ASSERT_EQ(spy.Boxes().size(), 1u) << "the boxes shown:" << shown;
    EXPECT_EQ(spy.Boxes()[0].hOwner, host.m_hFrame);
  }
  AfxSetMessageBoxHandler(previous);
  EXPECT_EQ(log.To(hInfo), "");
}

TEST_F(Win32EndToEnd, FailedWebLoadTellsTheHostNothing) {
  // No web.widl: the loader reports failure.
  Open();
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(m_doc.m_nWebKBState, -1);
  // A notification would have been posted before the loader was stopped.
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
  EXPECT_TRUE(m_host.m_received.empty());

  // Lookups stay silent: no web knowledge base to consult, no message box.
  AfxMessageBoxHandler previous = AfxSetMessageBoxHandler(nullptr);
  {
    MessageBoxSpy spy;
    CWIDLService none;
    EXPECT_EQ(m_doc.GetService("ghost", "send", "acme", none), 0);
    EXPECT_TRUE(spy.Boxes().empty());
  }
  AfxSetMessageBoxHandler(previous);
}

TEST_F(Win32EndToEnd, SecondInitTarvikReplacesTheWindow) {
  ASSERT_TRUE(m_shell.InitTarvik());
  HWND hFirst = m_shell.GetInfoWnd();
  ASSERT_TRUE(::IsWindow(hFirst));
  ASSERT_TRUE(m_shell.InitTarvik());
  HWND hSecond = m_shell.GetInfoWnd();
  EXPECT_TRUE(::IsWindow(hSecond));
  EXPECT_FALSE(::IsWindow(hFirst));
}

}  // namespace

namespace {

// The ANSI code page the run was meant to have: a second run of the
// message-box test sets TARVIK_TEST_NOT_936 with a locale whose code page
// is not 936 (see CMakeLists.txt).
TEST(Win32CodePage, IsTheOneTheRunAsksFor) {
  const char* pszNot936 = std::getenv("TARVIK_TEST_NOT_936");
  if (pszNot936 && *pszNot936) EXPECT_NE(::GetACP(), 936u);
  else EXPECT_EQ(::GetACP(), 936u);
}

}  // namespace
