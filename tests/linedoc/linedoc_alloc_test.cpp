// Allocation failure inside document and line operations: each operation is
// run with the n-th allocation failing, for n = 1, 2, ... until it gets
// through; every run must return (nothing thrown) and either succeed or
// leave the document, the line and the file as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "linedoc/XMLDoc.h"
#include "tests/support/files.h"

namespace {
// Allocations left before one fails; negative: never.
thread_local long g_nAllocsLeft = -1;
}  // namespace

void* operator new(size_t n) {
  if (g_nAllocsLeft == 0) {
    g_nAllocsLeft = -1;
    throw std::bad_alloc();
  }
  if (g_nAllocsLeft > 0) --g_nAllocsLeft;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

const char kOld[] = "<widl>\r\n<service name=\"old\" url=\"http://a\"/>\r\n</widl>\r\n";
const char kNew[] =
    "<?xml version=\"1.0\"?>\r\n<widl>\r\n<service name=\"new\" url=\"http://b\">\r\n<binding name=\"b\"/>\r\n"
    "</service>\r\n</widl>\r\n";

// Runs op with the n-th allocation failing, n = 0, 1, ...; check(bOK) after
// each run. Returns the number of runs that failed an allocation.
template <typename Op, typename Check>
int EveryAllocationFails(Op op, Check check) {
  for (long n = 0; n < 100000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    g_nAllocsLeft = n;
    bool bOK = false;
    try {
      bOK = op();
    } catch (...) {
      g_nAllocsLeft = -1;
      ADD_FAILURE() << "an exception left the library";
      return -1;
    }
    const bool bFailedOne = g_nAllocsLeft == -1;
    g_nAllocsLeft = -1;
    check(bOK);
    if (!bFailedOne) return static_cast<int>(n);  // got through without a failure
  }
  ADD_FAILURE() << "never got through";
  return -1;
}

TEST(LineDocAllocation, LoadLeavesTheDocumentAsItWasOrLoadsItAll) {
  TempDir dir;
  const std::string path = dir.File("kb.xml");
  WriteBytes(path, kNew);
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc(kOld), XMLDOC_LOAD_OK);
  const CString before = doc.GetXMLDoc();
  const CString strPath(path.c_str());
  const int nRuns = EveryAllocationFails(
      [&] { return doc.LoadXMLDoc(strPath) == XMLDOC_LOAD_OK; },
      [&](bool bOK) {
        if (bOK) {
          EXPECT_EQ(std::string(doc.GetXMLDoc().GetString()), kNew);
          ASSERT_EQ(doc.SetXMLDoc(kOld), XMLDOC_LOAD_OK);  // back for the next run
        } else {
          EXPECT_EQ(doc.GetXMLDoc(), before);
          EXPECT_NE(doc.m_nLoadError, 0);
        }
      });
  EXPECT_GT(nRuns, 3);
}

TEST(LineDocAllocation, SaveLeavesTheFileWholeAndNoSideFile) {
  TempDir dir;
  const std::string path = dir.File("kb.xml");
  WriteBytes(path, kOld);
  CXMLDoc doc;
  ASSERT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.SetXMLDoc(kNew), XMLDOC_LOAD_OK);
  const int nRuns = EveryAllocationFails([&] { return doc.SaveXMLDoc() == 1; },
                                         [&](bool bOK) {
                                           EXPECT_EQ(dir.Listing(), "kb.xml;");
                                           EXPECT_EQ(ReadBytes(path), bOK ? kNew : kOld);
                                           if (!bOK) {
                                             EXPECT_NE(doc.GetSaveFailStep(), XMLDOC_STEP_NONE);
                                           }
                                           WriteBytes(path, kOld);
                                         });
  EXPECT_GT(nRuns, 3);
}

TEST(LineDocAllocation, LineEditsChangeAllOrNothing) {
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc(kOld), XMLDOC_LOAD_OK);
  CXMLLine* line = doc.GetLine(1);
  const CString before = line->GetLine();
  const CString longValue('v', 300);  // not held inline
  const struct {
    const char* name;
    bool (*op)(CXMLLine*, const CString&);
    const char* after;
  } cases[] = {
      {"set a value", [](CXMLLine* p, const CString& v) { return p->SetAttrValue("url", v) == TRUE; }, nullptr},
      {"add a value", [](CXMLLine* p, const CString& v) { return p->SetAttrValue("extra", v) == TRUE; }, nullptr},
      {"set the line", [](CXMLLine* p, const CString&) { return p->SetLine("</binding>", TRUE, -1) == TRUE; },
       "</binding>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EveryAllocationFails([&] { return c.op(line, longValue); },
                         [&](bool bOK) {
                           if (!bOK) {
                             EXPECT_EQ(line->GetLine(), before);
                             return;
                           }
                           if (c.after) EXPECT_STREQ(line->GetLine().GetString(), c.after);
                           else EXPECT_NE(line->GetLine().Find(longValue), -1);
                           ASSERT_TRUE(line->SetLine(before, TRUE, -1));
                         });
  }

  // Inserting lines: all of them or none, and the caller keeps what was not taken.
  const int nCount = doc.GetLineCount();
  EveryAllocationFails(
      [&] {
        const long nLeft = g_nAllocsLeft;  // the lines are the caller's allocations
        g_nAllocsLeft = -1;
        CPtrArray arr;
        arr.Add(new CXMLLine(doc.m_strLineContext));
        arr.Add(new CXMLLine(doc.m_strLineContext));
        g_nAllocsLeft = nLeft;
        const bool bOK = doc.AddLine(1, arr) == 1;
        for (int i = 0; i < arr.GetSize(); ++i) delete static_cast<CXMLLine*>(arr[i]);
        return bOK;
      },
      [&](bool bOK) {
        EXPECT_EQ(doc.GetLineCount(), bOK ? nCount + 2 : nCount);
        if (bOK) doc.DelLine(1, 2);
      });
}

}  // namespace
