// What a host sees of the module on its own thread, through the shared
// library: the module's resources as read back from it (string 4 and dialog
// template 10000 hold exactly the resource script's texts and values), the
// shell object and its info window (creation, replacement, copies,
// destruction), and the completion handler driven by messages posted to the
// info window.
#include <gtest/gtest.h>

#include <string>

#include "shell_test_host.h"
#include "shell/resource.h"
#include "shell/Tarvik.h"
#include "ukdl/UKDLDoc.h"

namespace {

constexpr WORD kChineseSimplified = 0x0804;

// The module's handle: the one extension module in the chain.
HINSTANCE ModuleHandle() {
  CDynLinkLibrary* first = AfxGetFirstDynLinkLibrary();
  EXPECT_NE(first, nullptr);
  if (first == nullptr) return nullptr;
  EXPECT_EQ(first->m_pNextDLL, nullptr);
  EXPECT_NE(first->m_hModule, AfxGetProgramHandle());
  return first->m_hModule;
}


TEST(ModuleResourcesTest, NotSupportedMessageIsString4InChinese) {
  CString text;
  WORD lang = 0;
  ASSERT_TRUE(AfxGetStringResource(ModuleHandle(), IDS_SERVICE_NOT_SUPPORTED, text, &lang));
  EXPECT_EQ(IDS_SERVICE_NOT_SUPPORTED, 4);
  EXPECT_EQ(Str(text), std::string(kNotSupportedFormat));
  EXPECT_EQ(lang, kChineseSimplified);
}

TEST(ModuleResourcesTest, InfoDialogTemplateIs10000) {
  EXPECT_EQ(IDD_INFO_DLG, 10000);
  TARVIK_DLGTEMPLATE t;
  ASSERT_TRUE(AfxGetDialogTemplate(ModuleHandle(), IDD_INFO_DLG, &t));
  EXPECT_EQ(t.nId, 10000u);
  EXPECT_EQ(t.wLanguage, kChineseSimplified);
  // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, not visible.
  EXPECT_EQ(t.dwStyle, 0x80C800C0u);
  EXPECT_EQ(t.dwStyle & WS_VISIBLE, 0u);
  EXPECT_EQ(t.dwExStyle, 0u);
  EXPECT_EQ(t.x, 0);
  EXPECT_EQ(t.y, 0);
  EXPECT_EQ(t.cx, 187);
  EXPECT_EQ(t.cy, 96);
  EXPECT_STREQ(t.lpszCaption, "Dialog");
  EXPECT_EQ(t.wPointSize, 9);
  EXPECT_STREQ(t.lpszFaceName, "\xCB\xCE\xCC\xE5");  // 宋体

  struct Item {
    WORD id;
    const char* text;
    DWORD style;
    short x, y, cx, cy;
  };
  const DWORD kChild = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  const Item expected[] = {
      {IDOK, "OK", kChild | BS_DEFPUSHBUTTON, 130, 7, 50, 14},
      {IDCANCEL, "Cancel", kChild | BS_PUSHBUTTON, 130, 24, 50, 14},
  };
  ASSERT_EQ(t.nItems, 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].text);
    const TARVIK_DLGITEM& item = t.pItems[i];
    EXPECT_EQ(item.wId, expected[i].id);
    EXPECT_STREQ(item.lpszClass, "BUTTON");
    EXPECT_STREQ(item.lpszText, expected[i].text);
    EXPECT_EQ(item.dwStyle, expected[i].style);
    EXPECT_EQ(item.x, expected[i].x);
    EXPECT_EQ(item.y, expected[i].y);
    EXPECT_EQ(item.cx, expected[i].cx);
    EXPECT_EQ(item.cy, expected[i].cy);
  }
}

std::string WindowText(HWND h) {
  char buf[64] = {};
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

TEST(TarvikTest, ConstructionAndTheStaticPointer) {
  EXPECT_EQ(CTarvik::m_pthis, nullptr);
  CTarvik shell;
  EXPECT_EQ(shell.m_nHostData1 | shell.m_nHostData2 | shell.m_nHostData3 | shell.m_nHostData4 | shell.m_nHostData5,
            0);
  EXPECT_TRUE(shell.m_strHostData1.IsEmpty());
  EXPECT_TRUE(shell.m_strHostData2.IsEmpty());
  EXPECT_EQ(shell.m_pUKDLDoc, nullptr);
  EXPECT_EQ(shell.m_pInfoDlg, nullptr);
  EXPECT_EQ(shell.GetInfoWnd(), nullptr);
}

TEST(TarvikTest, InitTarvikMakesAHiddenInfoWindowFromTheModulesTemplate) {
  // The host's own resources are current and hold no template 10000.
  const HINSTANCE host = AfxGetProgramHandle();
  AfxSetResourceHandle(host);

  CTarvik shell;
  EXPECT_TRUE(shell.InitTarvik());
  EXPECT_EQ(AfxGetResourceHandle(), host);
  HWND h = shell.GetInfoWnd();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(IsWindow(h));
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_EQ(GetWindowThreadProcessId(h, nullptr), GetCurrentThreadId());
  EXPECT_EQ(WindowText(h), "Dialog");
  EXPECT_NE(GetDlgItem(h, IDOK), nullptr);
  EXPECT_NE(GetDlgItem(h, IDCANCEL), nullptr);

  // A second call replaces the window.
  EXPECT_TRUE(shell.InitTarvik());
  HWND second = shell.GetInfoWnd();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, h);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_TRUE(IsWindow(second));
}

TEST(TarvikTest, CopiesOwnNoWindowAndAssignmentKeepsTheTargets) {
  CUKDLDoc doc;
  HWND sourceWnd = nullptr, targetWnd = nullptr;
  {
    CTarvik source;
    source.m_nHostData1 = 1;
    source.m_nHostData2 = 2;
    source.m_nHostData3 = 3;
    source.m_nHostData4 = 4;
    source.m_nHostData5 = 5;
    source.m_strHostData1 = "one";
    source.m_strHostData2 = "two";
    source.m_pUKDLDoc = &doc;
    ASSERT_TRUE(source.InitTarvik());
    sourceWnd = source.GetInfoWnd();
    ASSERT_NE(sourceWnd, nullptr);

    {
      CTarvik copy(source);
      EXPECT_EQ(copy.m_nHostData1, 1);
      EXPECT_EQ(copy.m_nHostData2, 2);
      EXPECT_EQ(copy.m_nHostData3, 3);
      EXPECT_EQ(copy.m_nHostData4, 4);
      EXPECT_EQ(copy.m_nHostData5, 5);
      EXPECT_EQ(Str(copy.m_strHostData1), "one");
      EXPECT_EQ(Str(copy.m_strHostData2), "two");
      EXPECT_EQ(copy.m_pUKDLDoc, &doc);
      EXPECT_EQ(copy.m_pInfoDlg, nullptr);
      EXPECT_EQ(copy.GetInfoWnd(), nullptr);
    }
    // The copy's end left the source's window alone.
    EXPECT_TRUE(IsWindow(sourceWnd));

    CTarvik target;
    ASSERT_TRUE(target.InitTarvik());
    targetWnd = target.GetInfoWnd();
    const void* targetDlg = target.m_pInfoDlg;
    target = source;
    EXPECT_EQ(target.m_nHostData1, 1);
    EXPECT_EQ(target.m_nHostData2, 2);
    EXPECT_EQ(target.m_nHostData3, 3);
    EXPECT_EQ(target.m_nHostData4, 4);
    EXPECT_EQ(target.m_nHostData5, 5);
    EXPECT_EQ(Str(target.m_strHostData1), "one");
    EXPECT_EQ(Str(target.m_strHostData2), "two");
    EXPECT_EQ(target.m_pUKDLDoc, &doc);
    EXPECT_EQ(target.m_pInfoDlg, targetDlg);
    EXPECT_EQ(target.GetInfoWnd(), targetWnd);
    EXPECT_EQ(source.GetInfoWnd(), sourceWnd);

    CTarvik& self = target;
    target = self;
    EXPECT_EQ(target.GetInfoWnd(), targetWnd);

    // A copy that makes a window of its own gets a new one, whose
    // completions reach the copy's document.
    CTarvik copy(source);
    ASSERT_TRUE(copy.InitTarvik());
    EXPECT_NE(copy.GetInfoWnd(), sourceWnd);
    CUKDLDoc copysDoc;
    copy.m_pUKDLDoc = &copysDoc;
    CHostWnd host;
    ASSERT_TRUE(host.CreateMessageWindow());
    ASSERT_TRUE(PostMessageA(copy.GetInfoWnd(), WM_WIDLKB_LOADED, 0, 0));
    ASSERT_TRUE(DrainThrough(host));
    EXPECT_EQ(copysDoc.m_nWebKBState, -1);
    EXPECT_EQ(doc.m_nWebKBState, 1);
  }
  // Each shell destroyed its own window once (a sanitizer build also
  // catches a dialog deleted twice).
  EXPECT_FALSE(IsWindow(sourceWnd));
  EXPECT_FALSE(IsWindow(targetWnd));
}

// The handler, with completions posted by the test in place of a loader.
class InfoHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_host.CreateMessageWindow());
    ASSERT_TRUE(m_shell.InitTarvik());
    m_doc.m_hNotifyWnd = m_host.GetSafeHwnd();
    m_doc.m_hInfoWnd = m_shell.GetInfoWnd();
  }

  // Posts the completion and pumps until it, and what its handler posted,
  // have been dispatched.
  void Complete(WPARAM wParam) {
    ASSERT_TRUE(PostMessageA(m_shell.GetInfoWnd(), WM_WIDLKB_LOADED, wParam, 0));
    ASSERT_TRUE(DrainThrough(m_host));
    ASSERT_TRUE(DrainThrough(m_host));
  }

  CHostWnd m_host;
  CTarvik m_shell;
  CUKDLDoc m_doc;  // never opened: no loader, no web knowledge base
};

TEST_F(InfoHandlerTest, CompletionWithoutLoaderSetsStateAndNotifiesOnSuccess) {
  struct Case {
    WPARAM wParam;
    int state;
    size_t notifications;
  };
  const Case cases[] = {{0, -1, 0}, {1, 0, 1}, {7, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wParam);
    m_shell.m_pUKDLDoc = &m_doc;
    m_doc.m_nWebKBState = 1;
    m_host.m_loaded.clear();
    Complete(c.wParam);
    EXPECT_EQ(m_doc.m_nWebKBState, c.state);
    ASSERT_EQ(m_host.m_loaded.size(), c.notifications);
    if (c.notifications) {
      EXPECT_EQ(m_host.m_loaded[0].wParam, 1u);
      EXPECT_EQ(m_host.m_loaded[0].lParam, 0);
    }
    EXPECT_EQ(m_doc.m_pLoadThread, nullptr);
  }
}

TEST_F(InfoHandlerTest, CompletionWithoutDocumentChangesNothing) {
  m_shell.m_pUKDLDoc = nullptr;
  Complete(1);
  Complete(0);
  EXPECT_EQ(m_doc.m_nWebKBState, 1);
  EXPECT_TRUE(m_host.m_loaded.empty());
}

TEST_F(InfoHandlerTest, ReplacedWindowNoLongerReceives) {
  HWND old = m_shell.GetInfoWnd();
  m_shell.m_pUKDLDoc = &m_doc;
  ASSERT_TRUE(m_shell.InitTarvik());
  // The old handle is gone: a loader posting there fails, as Win32 does.
  EXPECT_FALSE(PostMessageA(old, WM_WIDLKB_LOADED, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  ASSERT_TRUE(DrainThrough(m_host));
  EXPECT_EQ(m_doc.m_nWebKBState, 1);
}

}  // namespace
