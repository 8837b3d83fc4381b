// Run-time classes, message maps, module resources and the chain, dialogs
// and message boxes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/platform.h"

namespace {

// ---- Two modules with the same resource ids and different contents ----------------
constexpr UINT kIdsGreeting = 101;
// Only table C holds this id, so finding it proves that the chain was searched. kIdsGreeting is in
// both A and B with different texts, so there the text tells which module answered.
constexpr UINT kIdsOnlyInChain = 102;
constexpr UINT kIddPanel = 2000;
constexpr WORD kIdcOk = 1;
constexpr WORD kIdcLabel = 1001;

// The last number is the text's length in bytes: four escaped bytes, a space and a letter make 6.
// It must be changed together with the text.
const TARVIK_STRINGRES kStringsA[] = {{kIdsGreeting, 0x0804, "\xC4\xE3\xBA\xC3 A", 6}};
const TARVIK_STRINGRES kStringsB[] = {{kIdsGreeting, 0x0804, "greeting B", 10}};
const TARVIK_STRINGRES kStringsC[] = {{kIdsOnlyInChain, 0x0804, "from the chain", 14}};

const TARVIK_DLGITEM kItemsA[] = {
    {kIdcOk, "BUTTON", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 40, 50, 14},
    {kIdcLabel, "STATIC", "\xCC\xE1\xCA\xBE", WS_CHILD | WS_VISIBLE, 10, 10, 100, 20},
};
// A's template leaves out WS_VISIBLE and B's has it; the dialog test relies on that difference.
// The closing number counts the items, 2 here.
const TARVIK_DLGTEMPLATE kDialogsA[] = {{kIddPanel, 0x0804, WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 0, 180, 60,
                                         "Panel A", 9, "\xCB\xCE\xCC\xE5", kItemsA, 2}};
// Shares A's item array but counts only 1 of it, so Panel B gets the OK button and no label.
const TARVIK_DLGTEMPLATE kDialogsB[] = {{kIddPanel, 0x0804, WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME, 0, 0, 0,
                                         180, 60, "Panel B", 9, "\xCB\xCE\xCC\xE5", kItemsA, 1}};

const TARVIK_RESOURCE_TABLE kTableA = {kStringsA, 1, kDialogsA, 1};
const TARVIK_RESOURCE_TABLE kTableB = {kStringsB, 1, kDialogsB, 1};
// Each array is followed by its count; a table without dialogs passes null and 0.
const TARVIK_RESOURCE_TABLE kTableC = {kStringsC, 1, nullptr, 0};

// Selects a resource handle for one test and restores the old one.
class ResourceScope {
 public:
  // The old handle is read in the initializer, before the body selects the new one. Swapping the
  // two would save the new handle and restore nothing.
  explicit ResourceScope(HINSTANCE h) : m_hOld(AfxGetResourceHandle()) { AfxSetResourceHandle(h); }
  ~ResourceScope() { AfxSetResourceHandle(m_hOld); }
  ResourceScope(const ResourceScope&) = delete;
  ResourceScope& operator=(const ResourceScope&) = delete;

 private:
  HINSTANCE m_hOld;
};

class ModuleResources : public ::testing::Test {
 protected:
  // Registering a module does not select it, so each test opens a ResourceScope for the module
  // whose resources it wants.
  void SetUp() override {
    m_hA = AfxRegisterModuleResources("module-a", &kTableA);
    m_hB = AfxRegisterModuleResources("module-b", &kTableB);
    ASSERT_NE(m_hA, nullptr);
    ASSERT_NE(m_hB, nullptr);
    ASSERT_NE(m_hA, m_hB);
  }
  // The scopes inside the test bodies have ended by now, so neither handle is still selected when
  // its module is unregistered.
  void TearDown() override {
    AfxUnregisterModuleResources(m_hA);
    AfxUnregisterModuleResources(m_hB);
  }
  HINSTANCE m_hA = nullptr;
  HINSTANCE m_hB = nullptr;
};

std::string WindowText(HWND h) {
  // Room for 127 bytes and the terminator; a longer text comes back cut.
  char buf[128];
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

class CPanel : public CDialog {
 public:
  BOOL OnInitDialog() override {
    ++m_nInit;
    m_bVisibleAtInit = IsWindowVisible();
    return CDialog::OnInitDialog();
  }
  int m_nInit = 0;
  // Starts as TRUE, so a later check for FALSE passes only if OnInitDialog ran and found the
  // window still hidden.
  BOOL m_bVisibleAtInit = TRUE;
};

TEST_F(ModuleResources, TheResourceHandleDecidesWhichModulesStringIsLoaded) {
  CString s("unchanged");
  {
    ResourceScope scope(m_hA);
    ASSERT_TRUE(s.LoadString(kIdsGreeting));
    EXPECT_STREQ(s, "\xC4\xE3\xBA\xC3 A");
    EXPECT_EQ(AfxFindStringResourceHandle(kIdsGreeting), m_hA);
  }
  {
    ResourceScope scope(m_hB);
    ASSERT_TRUE(s.LoadString(kIdsGreeting));
    EXPECT_STREQ(s, "greeting B");
  }
  // The known text is put back first, so that the failed load of 9999 can be seen to leave its
  // target alone.
  s = "unchanged";
  EXPECT_FALSE(s.LoadString(9999));
  EXPECT_STREQ(s, "unchanged");
  WORD lang = 0;
  CString t;
  // This call names its module, so it works although no scope has selected one here. It also
  // reports the language recorded in the table, which LoadString does not hand back.
  EXPECT_TRUE(AfxGetStringResource(m_hA, kIdsGreeting, t, &lang));
  EXPECT_EQ(lang, 0x0804);
  EXPECT_FALSE(AfxGetStringResource(m_hA, 9999, t, &lang));
}

TEST_F(ModuleResources, TheResourceHandleDecidesWhichModulesDialogIsMade) {
  {
    ResourceScope scope(m_hA);
    CPanel dlg;
    ASSERT_TRUE(dlg.Create(kIddPanel));
    EXPECT_EQ(dlg.m_nInit, 1);
    EXPECT_FALSE(dlg.m_bVisibleAtInit);
    EXPECT_EQ(WindowText(dlg.m_hWnd), "Panel A");
    EXPECT_FALSE(dlg.IsWindowVisible());  // no WS_VISIBLE in A's template
    HWND hLabel = GetDlgItem(dlg.m_hWnd, kIdcLabel);
    ASSERT_NE(hLabel, nullptr);
    EXPECT_EQ(WindowText(hLabel), "\xCC\xE1\xCA\xBE");
    EXPECT_TRUE(GetWindowLongA(hLabel, GWL_STYLE) & WS_CHILD);
    EXPECT_EQ(GetDlgItem(dlg.m_hWnd, 4242), nullptr);
    dlg.ShowWindow(SW_SHOW);
    EXPECT_TRUE(dlg.IsWindowVisible());
    // DestroyWindow clears m_hWnd, so the handle is copied first; otherwise nothing would be left
    // to ask IsWindow about.
    HWND h = dlg.m_hWnd;
    EXPECT_TRUE(dlg.DestroyWindow());
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_FALSE(IsWindow(h));
  }
  HWND hB = nullptr;
  {
    ResourceScope scope(m_hB);
    CPanel dlg;
    ASSERT_TRUE(dlg.Create(kIddPanel));
    EXPECT_EQ(WindowText(dlg.m_hWnd), "Panel B");
    EXPECT_TRUE(dlg.IsWindowVisible());  // B's template says WS_VISIBLE
    EXPECT_FALSE(dlg.m_bVisibleAtInit);  // shown only after OnInitDialog
    // Kept outside the block so that the window can be checked after the dialog object is gone.
    hB = dlg.m_hWnd;
  }
  EXPECT_FALSE(IsWindow(hB));  // the destructor destroyed the window
  {
    ResourceScope scope(m_hA);
    CPanel dlg;
    // Neither table has this template. Creation has to fail before OnInitDialog runs, which the
    // zero count confirms.
    EXPECT_FALSE(dlg.Create(4321));
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_nInit, 0);
  }
}

TEST_F(ModuleResources, ADialogCentresOnItsOwner) {
  ResourceScope scope(m_hA);
  CPanel owner;
  ASSERT_TRUE(owner.Create(kIddPanel));
  // The owner is asked to cover 200 to 500 across and 150 to 350 down, which puts its centre at
  // (350, 250). The checks read both rectangles back instead of relying on these numbers.
  ASSERT_TRUE(SetWindowPos(owner.m_hWnd, nullptr, 200, 150, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE));
  owner.ShowWindow(SW_SHOW);  // a hidden owner does not count
  CPanel dlg;
  ASSERT_TRUE(dlg.Create(kIddPanel, &owner));
  dlg.CenterWindow();
  RECT ro, rd;
  ASSERT_TRUE(GetWindowRect(owner.m_hWnd, &ro));
  ASSERT_TRUE(GetWindowRect(dlg.m_hWnd, &rd));
  // One pixel of slack covers the halving of odd sums in integers.
  EXPECT_NEAR((rd.left + rd.right) / 2, (ro.left + ro.right) / 2, 1);
  EXPECT_NEAR((rd.top + rd.bottom) / 2, (ro.top + ro.bottom) / 2, 1);
}

// Follows a chained module through its life: register the table, initialize the extension record,
// link it with a CDynLinkLibrary, look a string up, then take it down in reverse. The current
// resource handle stays the program's throughout, so the string can only come from the chain.
TEST(ModuleChain, ResourcesOfChainedModulesAreFoundAfterTheCurrentOne) {
  // The program is the current resource module until someone selects another.
  EXPECT_EQ(AfxGetResourceHandle(), AfxGetProgramHandle());
  EXPECT_EQ(AfxGetModuleState()->m_hCurrentResourceHandle, AfxGetProgramHandle());
  HINSTANCE hC = AfxRegisterModuleResources("module-c", &kTableC);
  AFX_EXTENSION_MODULE ext = {};
  ASSERT_TRUE(AfxInitExtensionModule(ext, hC));
  EXPECT_EQ(ext.hModule, hC);
  EXPECT_EQ(ext.hResource, hC);

  CString s;
  EXPECT_FALSE(s.LoadString(kIdsOnlyInChain));  // not linked in yet
  // Constructing the object is what links it in, at the front of the list. It must come from new,
  // because AfxTermExtensionModule deletes it.
  CDynLinkLibrary* pDLL = new CDynLinkLibrary(ext);
  EXPECT_EQ(AfxGetFirstDynLinkLibrary(), pDLL);
  ASSERT_TRUE(s.LoadString(kIdsOnlyInChain));
  EXPECT_STREQ(s, "from the chain");
  EXPECT_EQ(AfxFindStringResourceHandle(kIdsOnlyInChain), hC);

  AfxTermExtensionModule(ext);  // deletes pDLL
  EXPECT_NE(AfxGetFirstDynLinkLibrary(), pDLL);
  EXPECT_FALSE(s.LoadString(kIdsOnlyInChain));
  EXPECT_EQ(AfxFindStringResourceHandle(kIdsOnlyInChain), nullptr);
  // Unregistered only after the chain has let go of the module, so no lookup can reach a table
  // that is no longer registered.
  AfxUnregisterModuleResources(hC);

  AFX_EXTENSION_MODULE bogus = {};
  EXPECT_FALSE(AfxInitExtensionModule(bogus, nullptr));
}

// ---- Run-time classes -------------------------------------------------------------------
class CTestShape : public CObject {
  DECLARE_DYNCREATE(CTestShape)
 public:
  // The value 4 read back from a created object shows that its constructor ran and that the memory
  // was not merely allocated.
  int m_nSides = 4;
};
IMPLEMENT_DYNCREATE(CTestShape, CObject)

class CTestCircle : public CTestShape {
  DECLARE_DYNAMIC(CTestCircle)
};
IMPLEMENT_DYNAMIC(CTestCircle, CTestShape)

TEST(RuntimeClasses, DynamicCreationByName) {
  CRuntimeClass* pClass = CRuntimeClass::FromName("CTestShape");
  // Lookup by name must return the very object that RUNTIME_CLASS names, not an equal copy, so the
  // pointers are compared.
  ASSERT_EQ(pClass, RUNTIME_CLASS(CTestShape));
  CObject* pObj = pClass->CreateObject();
  ASSERT_NE(pObj, nullptr);
  EXPECT_TRUE(pObj->IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(pObj->IsKindOf(RUNTIME_CLASS(CWnd)));
  // IsKindOf follows the CRuntimeClass links while dynamic_cast uses the language's own type
  // information; the two have to agree.
  CTestShape* pShape = dynamic_cast<CTestShape*>(pObj);
  ASSERT_NE(pShape, nullptr);
  EXPECT_EQ(pShape->m_nSides, 4);
  delete pObj;

  CRuntimeClass* pCircle = CRuntimeClass::FromName("CTestCircle");
  ASSERT_NE(pCircle, nullptr);
  EXPECT_TRUE(pCircle->IsDerivedFrom(RUNTIME_CLASS(CTestShape)));
  EXPECT_EQ(pCircle->CreateObject(), nullptr);  // DYNAMIC only: not creatable

  // The library's own classes, created here across the library boundary.
  CObject* pDlg = CRuntimeClass::FromName("CDialog")->CreateObject();
  ASSERT_NE(pDlg, nullptr);
  EXPECT_NE(dynamic_cast<CWnd*>(pDlg), nullptr);
  EXPECT_TRUE(pDlg->IsKindOf(RUNTIME_CLASS(CWnd)));
  delete pDlg;

  EXPECT_EQ(CRuntimeClass::FromName("CNoSuchClass"), nullptr);
  EXPECT_EQ(CRuntimeClass::FromName(nullptr), nullptr);
}

// ---- Message maps --------------------------------------------------------------------------
constexpr UINT WM_BASE_ONLY = WM_USER + 1;
// Both maps handle this message, only the base map handles WM_BASE_ONLY, and no map handles
// WM_NONE. Together they cover overriding, inheriting and falling through.
constexpr UINT WM_BOTH = WM_USER + 2;
constexpr UINT WM_NONE = WM_USER + 3;

class CBaseWnd : public CWnd {
  DECLARE_MESSAGE_MAP_FOR(CBaseWnd)
 public:
  // Each handler returns its own hundred, here plus a parameter, so one result shows which handler
  // ran and what reached it: w = 7 gives 107.
  afx_msg LRESULT OnBaseOnly(WPARAM w, LPARAM) { return 100 + static_cast<LRESULT>(w); }
  afx_msg LRESULT OnBothInBase(WPARAM, LPARAM) { return 200; }
};
BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
  ON_MESSAGE(WM_BASE_ONLY, OnBaseOnly)
  ON_MESSAGE(WM_BOTH, OnBothInBase)
END_MESSAGE_MAP()

class CDerivedWnd : public CBaseWnd {
  DECLARE_MESSAGE_MAP_FOR(CDerivedWnd)
 public:
  afx_msg LRESULT OnBothInDerived(WPARAM, LPARAM l) { return 300 + l; }
};
BEGIN_MESSAGE_MAP(CDerivedWnd, CBaseWnd)
  ON_MESSAGE(WM_BOTH, OnBothInDerived)
END_MESSAGE_MAP()

TEST(MessageMaps, LookupWalksBaseMapsMostDerivedFirst) {
  CDerivedWnd wnd;
  ASSERT_TRUE(wnd.CreateMessageWindow());
  EXPECT_FALSE(wnd.CreateMessageWindow());  // already has a window
  EXPECT_EQ(CWnd::FromHandlePermanent(wnd.m_hWnd), &wnd);
  // The derived map is searched first, so OnBothInDerived answers with 300 + 5 = 305.
  EXPECT_EQ(SendMessageA(wnd.m_hWnd, WM_BOTH, 0, 5), 305);
  // The derived map has no entry for this message, so the search goes on to the base map, and 100
  // + 7 = 107 comes back.
  EXPECT_EQ(SendMessageA(wnd.m_hWnd, WM_BASE_ONLY, 7, 0), 107);
  EXPECT_EQ(SendMessageA(wnd.m_hWnd, WM_NONE, 0, 0), 0);
  EXPECT_NE(wnd.FindMessageEntry(WM_BASE_ONLY, 1u), nullptr);
  EXPECT_EQ(wnd.FindMessageEntry(WM_BASE_ONLY, 2u), nullptr);  // not a thread message

  CBaseWnd base;
  ASSERT_TRUE(base.CreateMessageWindow());
  // The same message sent to a plain CBaseWnd gives 200: the derived entry does not leak into the
  // base class's map.
  EXPECT_EQ(SendMessageA(base.m_hWnd, WM_BOTH, 0, 5), 200);

  // Copied before the window goes, to check that its handle no longer leads to the C++ object.
  HWND h = wnd.m_hWnd;
  EXPECT_TRUE(wnd.DestroyWindow());
  EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
}

// ---- Message boxes ------------------------------------------------------------------------
TEST(MessageBox, TheInstalledHandlerDecidesAndItsExceptionsPassThrough) {
  std::string seen;
  UINT seenType = 0;
  // The handler refers to locals of this test, so it must be replaced before the test returns; the
  // last lines do that.
  AfxSetMessageBoxHandler([&](const char* text, UINT nType, UINT) {
    seen = text;
    seenType = nType;
    return IDCANCEL;
  });
  EXPECT_EQ(AfxMessageBox("\xB2\xBB\xD6\xA7\xB3\xD6", MB_OKCANCEL | MB_ICONERROR), IDCANCEL);
  EXPECT_EQ(seen, "\xB2\xBB\xD6\xA7\xB3\xD6");
  EXPECT_EQ(seenType, MB_OKCANCEL | MB_ICONERROR);

  HINSTANCE hA = AfxRegisterModuleResources("module-a", &kTableA);
  {
    ResourceScope scope(hA);
    EXPECT_EQ(AfxMessageBox(kIdsGreeting), IDCANCEL);
    EXPECT_EQ(seen, "\xC4\xE3\xBA\xC3 A");
    // Cleared so that a handler call for the missing string would show up as new text.
    seen.clear();
    EXPECT_EQ(AfxMessageBox(9999u), 0);  // no such string: nothing shown
    EXPECT_EQ(seen, "");
  }
  AfxUnregisterModuleResources(hA);

  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit the handler's signature.
  AfxSetMessageBoxHandler([](const char*, UINT, UINT) -> int { throw std::runtime_error("from the handler"); });
  EXPECT_THROW(AfxMessageBox("x"), std::runtime_error);
  // Removes the test's handler. The returned one is not empty, so the exception did not uninstall
  // it.
  AfxMessageBoxHandler old = AfxSetMessageBoxHandler(nullptr);
  EXPECT_TRUE(static_cast<bool>(old));
}

}  // namespace
