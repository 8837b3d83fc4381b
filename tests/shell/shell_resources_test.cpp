// The module's registration at load and its resources, as read back from
// the module: string 4 and dialog template 10000 hold exactly the texts and
// values of the resource script, and the resource context selects them.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "ShellTestHost.h"
#include "platform/platform.h"
#include "shell/ModuleEntry.h"
#include "shell/ResourceContext.h"
#include "shell/resource.h"

namespace {

constexpr WORD kChineseSimplified = 0x0804;

TEST(ModuleEntryTest, LoadRegisteredTheModuleInTheChain) {
  ASSERT_NE(g_hModule, nullptr);
  EXPECT_TRUE(g_extensionModule.bInitialized);
  EXPECT_EQ(g_extensionModule.hModule, g_hModule);
  EXPECT_NE(g_hModule, AfxGetProgramHandle());
  // The walk covers the whole chain rather than its head, so the check holds wherever in the list
  // the module was linked.
  bool found = false;
  for (CDynLinkLibrary* p = AfxGetFirstDynLinkLibrary(); p != nullptr; p = p->m_pNextDLL)
    if (p->m_hModule == g_hModule) found = true;
  EXPECT_TRUE(found);
  EXPECT_TRUE(DllMain(g_hModule, DLL_THREAD_ATTACH, nullptr));
  EXPECT_TRUE(DllMain(g_hModule, DLL_THREAD_DETACH, nullptr));
}

TEST(ModuleEntryTest, FailedRegistrationRefusesTheLoad) {
  // A handle that is no module of this process.
  AFX_EXTENSION_MODULE saved = g_extensionModule;
  // Both globals are copied before the attach that must fail. The handle has to come through
  // unchanged, while the extension record is simply put back, so later tests see the state left by
  // the real load.
  HINSTANCE savedHandle = g_hModule;
  EXPECT_FALSE(DllMain(reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x7FFF0)), DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(g_hModule, savedHandle);
  g_extensionModule = saved;
}

TEST(ModuleResourcesTest, NotSupportedMessageIsString4InChinese) {
  CString text;
  // Starts at 0 so that a call that never fills in the language fails the comparison below.
  WORD lang = 0;
  ASSERT_TRUE(AfxGetStringResource(g_hModule, IDS_SERVICE_NOT_SUPPORTED, text, &lang));
  EXPECT_EQ(IDS_SERVICE_NOT_SUPPORTED, 4);
  // The raw resource is compared, with both %s placeholders still unfilled.
  EXPECT_EQ(Str(text), std::string(kNotSupportedFormat));
  EXPECT_EQ(lang, kChineseSimplified);
}

TEST(ModuleResourcesTest, InfoDialogTemplateIs10000) {
  EXPECT_EQ(IDD_INFO_DLG, 10000);
  TARVIK_DLGTEMPLATE t;
  ASSERT_TRUE(AfxGetDialogTemplate(g_hModule, IDD_INFO_DLG, &t));
  EXPECT_EQ(t.nId, 10000u);
  EXPECT_EQ(t.wLanguage, kChineseSimplified);
  // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, not visible.
  EXPECT_EQ(t.dwStyle, 0x80C800C0u);
  // WS_VISIBLE is 0x10000000, which is not part of 0x80000000 + 0x00C00000 + 0x00080000 + 0x80 +
  // 0x40 = 0x80C800C0.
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
  // These bits make 0x50010000. BS_DEFPUSHBUTTON adds 1 for OK, giving 0x50010001, and
  // BS_PUSHBUTTON adds 0 for Cancel.
  const DWORD kChild = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  const Item expected[] = {
      {IDOK, "OK", kChild | BS_DEFPUSHBUTTON, 130, 7, 50, 14},
      {IDCANCEL, "Cancel", kChild | BS_PUSHBUTTON, 130, 24, 50, 14},
  };
  // Stops the test on a wrong count, since the loop below indexes two items.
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

// A host with a string 4 of its own, current as a host's handle is.
TEST(ResourceContextTest, SelectsTheModuleAndRestoresTheHostOnEveryExit) {
  // The id matches the module's own string 4, so the text loaded shows which table was searched.
  // The last field is the length of the text, 9 characters. Static storage keeps the table valid
  // while it is installed.
  static const TARVIK_STRINGRES kHostStrings[] = {{4u, 0x0409, "host four", 9}};
  static const TARVIK_RESOURCE_TABLE kHostTable = {kHostStrings, 1, nullptr, 0};
  AfxSetProgramResources(&kHostTable);
  const HINSTANCE host = AfxGetProgramHandle();
  AfxSetResourceHandle(host);

  CString outside;
  ASSERT_TRUE(outside.LoadString(4));
  EXPECT_EQ(Str(outside), "host four");
  {
    CResourceContext context;
    EXPECT_EQ(AfxGetResourceHandle(), g_hModule);
    CString inside;
    ASSERT_TRUE(inside.LoadString(4));
    EXPECT_EQ(Str(inside), std::string(kNotSupportedFormat));
  }
  EXPECT_EQ(AfxGetResourceHandle(), host);

  try {
    // The throw leaves the scope by unwinding, so only the context's destructor can put the host's
    // handle back.
    CResourceContext context;
    throw std::runtime_error("leaving the scope");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(AfxGetResourceHandle(), host);

  // Nested contexts restore in order.
  AfxSetResourceHandle(nullptr);
  {
    // Starting from null tells a restored value from a fixed one: the inner context must return to
    // the module's handle, which the outer one selected, and the outer one to null.
    CResourceContext outer;
    {
      CResourceContext inner;
    }
    EXPECT_EQ(AfxGetResourceHandle(), g_hModule);
  }
  EXPECT_EQ(AfxGetResourceHandle(), nullptr);
  AfxSetResourceHandle(host);
  // Uninstalls the host's table so that later tests in this process do not find its string 4.
  AfxSetProgramResources(nullptr);
}

}  // namespace
