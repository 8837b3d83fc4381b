// A module holding the WIDL document links its class-info record when it is
// loaded and takes it out again when it is unloaded.
#include <gtest/gtest.h>

#include "linedoc/XMLDoc.h"

#if defined(_WIN32)
#  include <windows.h>
namespace {
// Loads a probe module, checks the class record it links into the chain, then unloads it and
// checks that the chain is as it was before. Three small wrappers hide the platform's loader, so
// one test body serves both systems. The object made through the record must be deleted before the
// module is closed, because its code lives there.
void* OpenModule() { return LoadLibraryA(WIDL_PROBE_MODULE); }
bool CloseModule(void* m) { return FreeLibrary(static_cast<HMODULE>(m)) != 0; }
bool ModuleStillLoaded() { return GetModuleHandleA(WIDL_PROBE_MODULE) != nullptr; }
}  // namespace
#else
#  include <dlfcn.h>
namespace {
void* OpenModule() { return dlopen(WIDL_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL); }
bool CloseModule(void* m) { return dlclose(m) == 0; }
// RTLD_NOLOAD loads nothing and yields a handle only if the module is still in memory.
bool ModuleStillLoaded() { return dlopen(WIDL_PROBE_MODULE, RTLD_NOW | RTLD_NOLOAD) != nullptr; }
}  // namespace
#endif

namespace {

TEST(WidlUnload, RecordLeavesTheChainWithTheModule) {
  // The test program itself must not contain the class, or the record would be found before
  // loading.
  ASSERT_EQ(CRTTIObject::FindRTTIClass("CWIDLDoc"), nullptr);
  CRTTIInfo* const lastBefore = CRTTIObject::GetLastRTTIClass();
  CRTTIInfo* const nextBefore = lastBefore->m_pNextClass;

  void* module = OpenModule();
  ASSERT_NE(module, nullptr);
  CRTTIInfo* rec = CRTTIObject::FindRTTIClass("CWIDLDoc");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->m_pBaseClass, &CXMLDoc::classCXMLDoc);
  EXPECT_EQ(lastBefore->m_pNextClass, rec);
  CRTTIObject* obj = rec->m_pfnCreateObject();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->GetRTTIClass(), rec);
  delete obj;

  ASSERT_TRUE(CloseModule(module));
  // The checks below mean something only once the module has really gone.
  ASSERT_FALSE(ModuleStillLoaded());
  EXPECT_EQ(CRTTIObject::FindRTTIClass("CWIDLDoc"), nullptr);
  EXPECT_EQ(CRTTIObject::GetLastRTTIClass(), lastBefore);
  EXPECT_EQ(lastBefore->m_pNextClass, nextBefore);
}

}  // namespace
