// Allocation failure inside document and line operations: each operation is
// run with the n-th allocation failing, for n = 1, 2, ... until it gets
// through; every run must return (nothing thrown) and either succeed or
// leave the document, the line and the file as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "linedoc/LineImpl.h"
#include "linedoc/XMLDoc.h"
#include "tests/support/files.h"

// The replacements below pair malloc with free; gcc, seeing operator new
// inlined into a caller, takes the free for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
// Allocations left before one fails; negative: never. The first counts the
// allocations of the thread that sets it, the second those of every thread.
thread_local long g_nAllocsLeft = -1;
std::atomic<long> g_nAnyThreadAllocsLeft{-1};

// True when this allocation is the one of any thread that fails.
bool AnyThreadFails() {
  long left = g_nAnyThreadAllocsLeft.load();
  while (left >= 0) {
    if (g_nAnyThreadAllocsLeft.compare_exchange_weak(left, left == 0 ? -1 : left - 1)) return left == 0;
  }
  return false;
}
}  // namespace

void* operator new(size_t n) {
  if (g_nAllocsLeft == 0) {
    g_nAllocsLeft = -1;
    throw std::bad_alloc();
  }
  if (g_nAllocsLeft > 0) --g_nAllocsLeft;
  if (AnyThreadFails()) throw std::bad_alloc();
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

// A reading in parts, with the n-th allocation of any thread failing (the
// threads' own, their lines', or the calling thread's): the failure comes
// out of the reading, which leaves the output as it was and every line it
// made freed (the address sanitizer's leak check holds that), or the
// reading gets through whole.
TEST(LineDocAllocation, AReadingInPartsFailsWholeOnAnyThread) {
  std::string text = "<widl>\n";
  for (int i = 0; i < 30; ++i)
    text += "<service name=\"s" + std::to_string(i) + "\" url=\"http://a/b?c=1&amp;d=2\"/>\n<binding name=\"b\">\n"
            "<variable name=\"v\" value=\"a longer value than fits inline\"/>\n</binding>\n<!--\n<x/>\n-->\n";
  text += "</widl>\n";
  CPtrArray reference;
  ASSERT_EQ(tarvik_linedoc::ParseInParts(text.data(), text.size(), nullptr, reference, 1).nCode, XMLDOC_LOAD_OK);
  const int nLines = reference.GetSize();
  for (int i = 0; i < nLines; ++i) delete static_cast<CXMLLine*>(reference[i]);

  int nFailed = 0;
  for (long n = 0; n < 100000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    CPtrArray out;
    g_nAnyThreadAllocsLeft = n;
    bool bThrew = false;
    tarvik_linedoc::ParseResult r;
    try {
      r = tarvik_linedoc::ParseInParts(text.data(), text.size(), nullptr, out, 4);
    } catch (const std::bad_alloc&) {
      bThrew = true;
    }
    const bool bFailedOne = g_nAnyThreadAllocsLeft.exchange(-1) == -1;
    if (bThrew) {
      EXPECT_TRUE(bFailedOne);
      EXPECT_EQ(out.GetSize(), 0);
      ++nFailed;
    } else {
      // A failure that the reading can do without (a thread it could not
      // start) leaves it whole.
      EXPECT_EQ(r.nCode, XMLDOC_LOAD_OK);
      EXPECT_EQ(out.GetSize(), nLines);
    }
    for (int i = 0; i < out.GetSize(); ++i) delete static_cast<CXMLLine*>(out[i]);
    if (!bFailedOne) break;
  }
  EXPECT_GT(nFailed, 10);
}

}  // namespace
