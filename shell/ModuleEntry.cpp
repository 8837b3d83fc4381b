#include "shell/ModuleEntry.h"

#include <new>

#include "platform/compiler.h"
#include "shell/ResourceContext.h"

AFX_EXTENSION_MODULE g_extensionModule = {FALSE, nullptr, nullptr, nullptr};
HINSTANCE g_hModule = nullptr;

extern "C" BOOL TARVIK_DLLMAIN_CALL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/) {
  switch (dwReason) {
    case DLL_PROCESS_ATTACH:
      if (!AfxInitExtensionModule(g_extensionModule, hInstance)) return FALSE;
      // The chain owns the entry; AfxTermExtensionModule deletes it.
      if (new (std::nothrow) CDynLinkLibrary(g_extensionModule, FALSE) == nullptr) return FALSE;
      g_hModule = g_extensionModule.hModule;
      return TRUE;
    case DLL_PROCESS_DETACH:
      AfxTermExtensionModule(g_extensionModule, FALSE);
      return TRUE;
    default:
      return TRUE;
  }
}

#if !defined(_WIN32)
// No loader calls DllMain here: the module calls it itself when the shared
// library (or a program built from its objects) is loaded and unloaded.
// It runs after the class-info registration of CWIDLDoc, and, at unload,
// before that is undone.

// shell/ResourceTable.cpp: the resources of Tarvik.rc as a table.
extern const TARVIK_RESOURCE_TABLE g_tarvikResourceTable;

namespace {

HINSTANCE g_hResourceModule = nullptr;
bool g_bAttached = false;

TARVIK_RUN_AT_LOAD(TARVIK_LOAD_ORDER_MODULE) void TarvikModuleLoad() {
  g_hResourceModule = AfxRegisterModuleResources("tarvik", &g_tarvikResourceTable);
  g_bAttached = DllMain(g_hResourceModule, DLL_PROCESS_ATTACH, nullptr) != FALSE;
  if (!g_bAttached) {
    // A shared library cannot refuse to load here; the module stays out of
    // the chain and its resources are not registered.
    AfxUnregisterModuleResources(g_hResourceModule);
    g_hResourceModule = nullptr;
  }
}

TARVIK_RUN_AT_UNLOAD(TARVIK_LOAD_ORDER_MODULE) void TarvikModuleUnload() {
  if (!g_bAttached) return;
  DllMain(g_hResourceModule, DLL_PROCESS_DETACH, nullptr);
  AfxUnregisterModuleResources(g_hResourceModule);
  g_hResourceModule = nullptr;
  g_bAttached = false;
}

}  // namespace
#endif
