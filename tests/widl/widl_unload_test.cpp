// A module holding the WIDL document links its class-info record when it is
// loaded and takes it out again when it is unloaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "linedoc/XMLDoc.h"

namespace {

TEST(WidlUnload, RecordLeavesTheChainWithTheModule) {
  ASSERT_EQ(CRTTIObject::FindRTTIClass("CWIDLDoc"), nullptr);
  CRTTIInfo* const lastBefore = CRTTIObject::GetLastRTTIClass();
  CRTTIInfo* const nextBefore = lastBefore->m_pNextClass;

  void* module = dlopen(WIDL_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  CRTTIInfo* rec = CRTTIObject::FindRTTIClass("CWIDLDoc");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->m_pBaseClass, &CXMLDoc::classCXMLDoc);
  EXPECT_EQ(lastBefore->m_pNextClass, rec);
  CRTTIObject* obj = rec->m_pfnCreateObject();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->GetRTTIClass(), rec);
  delete obj;

  ASSERT_EQ(dlclose(module), 0);
  ASSERT_EQ(dlopen(WIDL_PROBE_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "module still loaded";
  EXPECT_EQ(CRTTIObject::FindRTTIClass("CWIDLDoc"), nullptr);
  EXPECT_EQ(CRTTIObject::GetLastRTTIClass(), lastBefore);
  EXPECT_EQ(lastBefore->m_pNextClass, nextBefore);
}

}  // namespace
