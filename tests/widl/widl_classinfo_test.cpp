// CWIDLDoc's class-info record in the chain of the line-document library.
#include <gtest/gtest.h>

#include <memory>

#include "widl_test_util.h"
#include "widl/WIDLClassInfo.h"

namespace {

// These tests check that the class-info record of CWIDLDoc joins and leaves a circular chain of
// records without disturbing its neighbours. The chain runs through m_pNextClass, and its last
// record points back to classCRTTIObject. Predecessor finds the record in front of a given one,
// whose link an unlink has to repair. The chain is shared by the whole process, so a test that
// unlinks kRecord links it again before it ends and leaves it last.
CRTTIInfo* const kRecord = &CWIDLDoc::classCWIDLDoc;

// The record whose next is rec, walking from the head; null when none.
CRTTIInfo* Predecessor(const CRTTIInfo* rec) {
  CRTTIInfo* head = &CRTTIObject::classCRTTIObject;
  CRTTIInfo* p = head;
  for (int i = 0; p != nullptr && i < 10000; ++i) {
    if (p->m_pNextClass == rec) return p;
    p = p->m_pNextClass;
    // The head is tested for only after the step, so the head itself is examined first and a full
    // round ends with null. The count of 10000 stops a walk around a loop that bypasses the head.
    if (p == head) break;
  }
  return nullptr;
}

TEST(WidlClassInfo, RecordIsLinkedAtLoad) {
  ASSERT_TRUE(WidlClassInfoLinked());
  EXPECT_STREQ(kRecord->m_szClassName, "CWIDLDoc");
  EXPECT_EQ(kRecord->m_nObjectSize, static_cast<int>(sizeof(CWIDLDoc)));
  EXPECT_EQ(kRecord->m_pBaseClass, &CXMLDoc::classCXMLDoc);
  EXPECT_EQ(kRecord->m_pNextClass, &CRTTIObject::classCRTTIObject);
  EXPECT_EQ(CRTTIObject::FindRTTIClass("CWIDLDoc"), kRecord);
  EXPECT_EQ(CRTTIObject::GetLastRTTIClass(), kRecord);

  std::unique_ptr<CRTTIObject> obj(kRecord->m_pfnCreateObject());
  auto* doc = dynamic_cast<CWIDLDoc*>(obj.get());
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->GetRTTIClass(), kRecord);
  EXPECT_EQ(doc->GetLineCount(), 0);
  EXPECT_EQ(doc->m_arrServices.GetSize(), 0);
}

TEST(WidlClassInfo, UnlinkRestoresTheChainAsItWas) {
  CRTTIInfo* prev = Predecessor(kRecord);
  ASSERT_NE(prev, nullptr);
  WidlUnlinkClassInfo();
  EXPECT_FALSE(WidlClassInfoLinked());
  EXPECT_EQ(CRTTIObject::FindRTTIClass("CWIDLDoc"), nullptr);
  EXPECT_EQ(kRecord->m_pNextClass, nullptr);
  CRTTIInfo* const restored = prev->m_pNextClass;
  EXPECT_NE(restored, kRecord);

  WidlLinkClassInfo();
  WidlLinkClassInfo();  // once only
  EXPECT_EQ(prev->m_pNextClass, kRecord);
  EXPECT_EQ(kRecord->m_pNextClass, &CRTTIObject::classCRTTIObject);
  WidlUnlinkClassInfo();
  EXPECT_EQ(prev->m_pNextClass, restored);  // what the last record had before the link
  WidlLinkClassInfo();
  EXPECT_EQ(CRTTIObject::FindRTTIClass("CWIDLDoc"), kRecord);
}

TEST(WidlClassInfo, UnlinkKeepsRecordsLinkedAfterIt) {
  static CRTTIInfo later = {"WidlTestLater", 1, nullptr, nullptr, nullptr};
  CRTTIInfo* last = CRTTIObject::GetLastRTTIClass();
  ASSERT_EQ(last, kRecord);
  last->m_pNextClass = &later;
  // The new record is appended by hand behind kRecord and closes the circle. The unlink must then
  // join prev to later, not to the head.
  later.m_pNextClass = &CRTTIObject::classCRTTIObject;

  CRTTIInfo* prev = Predecessor(kRecord);
  WidlUnlinkClassInfo();
  EXPECT_EQ(prev->m_pNextClass, &later);
  EXPECT_EQ(CRTTIObject::FindRTTIClass("WidlTestLater"), &later);
  EXPECT_EQ(CRTTIObject::FindRTTIClass("CWIDLDoc"), nullptr);

  // Put the chain back as it was.
  prev->m_pNextClass = later.m_pNextClass;
  WidlLinkClassInfo();
  EXPECT_EQ(CRTTIObject::FindRTTIClass("WidlTestLater"), nullptr);
  EXPECT_EQ(CRTTIObject::GetLastRTTIClass(), kRecord);
}

}  // namespace
