// The module's registration at load, its entry point, and the resource
// context that selects the module's resources (module internals, linked
// from the module's objects).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "shell_test_host.h"
#include "platform/platform.h"
#include "shell/InfoDlg.h"
#include "shell/ModuleEntry.h"
#include "shell/ResourceContext.h"
#include "shell/resource.h"
#include "ukdl/UKDLDoc.h"

namespace {

TEST(ModuleEntryTest, LoadRegisteredTheModuleInTheChain) {
  ASSERT_NE(g_hModule, nullptr);
  EXPECT_TRUE(g_extensionModule.bInitialized);
  EXPECT_EQ(g_extensionModule.hModule, g_hModule);
  EXPECT_NE(g_hModule, AfxGetProgramHandle());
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
  HINSTANCE savedHandle = g_hModule;
  EXPECT_FALSE(DllMain(reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x7FFF0)), DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(g_hModule, savedHandle);
  g_extensionModule = saved;
}

// A host with a string 4 of its own, current as a host's handle is.
TEST(ResourceContextTest, SelectsTheModuleAndRestoresTheHostOnEveryExit) {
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
    CResourceContext context;
    throw std::runtime_error("leaving the scope");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(AfxGetResourceHandle(), host);

  // Nested contexts restore in order.
  AfxSetResourceHandle(nullptr);
  {
    CResourceContext outer;
    {
      CResourceContext inner;
    }
    EXPECT_EQ(AfxGetResourceHandle(), g_hModule);
  }
  EXPECT_EQ(AfxGetResourceHandle(), nullptr);
  AfxSetResourceHandle(host);
  AfxSetProgramResources(nullptr);
}

// A completion reaching an info window that belongs to no shell is ignored.
TEST(InfoDlgTest, DialogWithoutShellIgnoresCompletions) {
  CHostWnd host;
  ASSERT_TRUE(host.CreateMessageWindow());
  CInfoDlg orphan;
  EXPECT_EQ(orphan.m_pShell, nullptr);
  {
    CResourceContext resources;
    ASSERT_TRUE(orphan.Create(IDD_INFO_DLG));
  }
  ASSERT_TRUE(PostMessageA(orphan.GetSafeHwnd(), WM_WIDLKB_LOADED, 1, 0));
  ASSERT_TRUE(DrainThrough(host));
  ASSERT_TRUE(DrainThrough(host));
  EXPECT_TRUE(host.m_loaded.empty());
}

}  // namespace
