// Running out of memory inside the editing, index and lookup operations:
// every allocation of an operation is made to fail in turn. The operation
// returns its failure result instead of throwing, and leaves its document
// unchanged (edits) or usable (imports and the refresh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/nothrow.h"
#include "tests/ukdl/ukdl_test_util.h"
#include "ukdl/UKDLDoc.h"
#include "widl/WIDLDoc.h"

namespace {

long g_allocationsLeft = -1;  // allocations that succeed before one fails; -1: none fails
bool g_failed = false;
long g_live = 0;  // blocks allocated and not yet freed

void* Allocate(size_t n) {
  if (g_allocationsLeft == 0) {
    g_allocationsLeft = -1;
    g_failed = true;
    throw std::bad_alloc();
  }
  if (g_allocationsLeft > 0) --g_allocationsLeft;
  void* p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  ++g_live;
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  --g_live;
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }

namespace {

// The lines of a document as written, and what its list holds.
std::vector<std::string> Snapshot(const CXMLDoc& doc) {
  std::vector<std::string> out;
  for (int i = 0; i < doc.GetLineCount(); ++i) out.push_back(Str(doc.GetLine(i)->GetLine()));
  return out;
}

std::vector<std::string> Listed(const CWIDLDoc& doc) {
  std::vector<std::string> out;
  for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
    const auto* s = static_cast<const CWIDLService*>(doc.m_arrServices[i]);
    out.push_back(Str(s->m_strName) + "/" + Str(s->m_strVer));
  }
  return out;
}

std::vector<std::string> Listed(const CUKDLDoc& doc) {
  std::vector<std::string> out;
  for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
    const CUKDLService& e = Entry(doc, i);
    out.push_back(Str(e.m_strName) + "/" + Str(e.m_strExtend) + "/" + Str(e.m_strProvider) + "/" +
                  Str(e.m_strVersion));
  }
  return out;
}

// Runs op with its n-th allocation failing, for n = 0, 1, 2, ... until it
// runs through without reaching a failing allocation, asking check after
// each failure (with succeeded: whether op still succeeded, which only
// operations that may absorb a failure are allowed). Past the first hundred, n grows by a fiftieth each time, so
// that operations that save (slow runs, thousands of allocations) are
// sampled across their length. Returns the number of failures made.
long FailEachAllocation(const std::function<void()>& setUp, const std::function<bool()>& op,
                        const std::function<void(bool succeeded)>& checkAfterFailure) {
  long failures = 0;
  for (long n = 0; n < 10000000; n += n < 100 ? 1 : n / 50) {
    setUp();
    g_failed = false;
    g_allocationsLeft = n;
    const bool succeeded = op();
    g_allocationsLeft = -1;
    if (!g_failed) {
      EXPECT_TRUE(succeeded) << "with no allocation failing";
      return failures;
    }
    ++failures;
    SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
    checkAfterFailure(succeeded);
    if (::testing::Test::HasFailure()) return failures;
  }
  ADD_FAILURE() << "the operation never ran through";
  return failures;
}

const char* const kWidlText =
    "<widl>"
    "<service name='a' extend='e' provider='p' input='0000'/><binding name='0000'><variable name='x'/></binding>"
    "<service name='s' extend='e' provider='p' input='0001' ver='0004'/>"
    "<binding name='0001'><variable name='old'/></binding>"
    "<service name='t' extend='e' provider='p' input='0002'/>"
    "<binding name='0002'><service name='u' extend='e' provider='p' input='0002'/><variable name='y'/></binding>"
    "</widl>";

CWIDLService NewService(const char* name) {
  CWIDLService s;
  s.m_strName = name;
  s.m_strExtend = "e";
  s.m_strProvider = "p";
  s.m_strUrl = "http://example.org/a/rather/long/url/that/needs/its/own/buffer";
  auto* v = new CWIDLVariable;
  v->m_strName = "variable-with-a-long-name";
  s.m_InputBinding.m_arrVariables.Add(v);
  return s;
}

TEST(AllocationFailure, WidlEditsLeaveTheDocumentUnchanged) {
  struct Case {
    const char* name;
    std::function<bool(CWIDLDoc&)> op;
  };
  // Made before any allocation is set to fail.
  CWIDLService added = NewService("new"), replaced = NewService("s"), sharing = NewService("u");
  const CString s("s"), e("e"), p("p");
  const Case cases[] = {
      {"add", [&](CWIDLDoc& d) { return d.AddService(&added) == 2; }},
      {"replace in place", [&](CWIDLDoc& d) { return d.AddService(&replaced) == 1; }},
      {"replace a shared binding's user", [&](CWIDLDoc& d) { return d.AddService(&sharing) == 1; }},
      {"delete", [&](CWIDLDoc& d) { return d.DelService(s, e, p) == 1; }},  // allocates nothing now
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWIDLDoc doc;
    std::vector<std::string> lines, listed;
    const long failures = FailEachAllocation(
        [&] {
          ASSERT_EQ(doc.SetXMLDoc(kWidlText), XMLDOC_LOAD_OK);
          ASSERT_EQ(doc.InitWidlDoc(), 1);
          lines = Snapshot(doc);
          listed = Listed(doc);
        },
        [&] { return c.op(doc); },
        [&](bool succeeded) {
          EXPECT_FALSE(succeeded);
          EXPECT_EQ(doc.GetLastEditError(), WIDL_EDIT_NO_MEMORY);
          EXPECT_EQ(Snapshot(doc), lines);
          EXPECT_EQ(Listed(doc), listed);
        });
    if (c.name != std::string("delete")) {
      EXPECT_GT(failures, 0);
    }
  }
}

TEST(AllocationFailure, IndexEditsLeaveLinesAndEntriesUnchanged) {
  KBFiles files;
  WriteBytes(files.index, IndexWith(ServiceLine("a", "e", "p", "0001") + ServiceLine("dup", "e", "p", "0001") +
                                   ServiceLine("b", "e", "p", "0001") + ServiceLine("dup", "e", "p", "0002")));
  WriteBytes(files.local, Widl(""));
  struct Case {
    const char* name;
    std::function<bool(CUKDLDoc&)> op;
  };
  auto entry = [](const char* name, const char* version) {
    CUKDLService e;
    e.m_strName = name;
    e.m_strExtend = "e";
    e.m_strProvider = "p";
    e.m_strVersion = version;
    return e;
  };
  // Made before any allocation is set to fail (AddService copies its
  // argument in the call: a failure there is the caller's, as it is here).
  CUKDLService added = entry("new", "0001"), replaced = entry("b", "0009"), deleted = entry("a", ""),
               duplicated = entry("dup", "");
  const Case cases[] = {
      {"add", [&](CUKDLDoc& d) { return d.AddService(added) == 1; }},
      {"replace", [&](CUKDLDoc& d) { return d.AddService(replaced) == 1; }},
      {"delete", [&](CUKDLDoc& d) { return d.DelService(&deleted) == 1; }},
      {"delete every duplicate", [&](CUKDLDoc& d) { return d.DelServiceAll(&duplicated) == 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CUKDLDoc doc;
    files.Point(doc);
    std::vector<std::string> lines, listed;
    const long failures = FailEachAllocation(
        [&] {
          ASSERT_EQ(doc.InitUKDLDoc(false), 1);
          lines = Snapshot(doc);
          listed = Listed(doc);
        },
        [&] { return c.op(doc); },
        [&](bool succeeded) {
          EXPECT_FALSE(succeeded);
          EXPECT_EQ(Snapshot(doc), lines);
          EXPECT_EQ(Listed(doc), listed);
        });
    EXPECT_GT(failures, 0);
  }
}

// The query form is read whole or not at all: a variable whose record
// cannot be made or filled is neither dropped silently nor leaked.
TEST(AllocationFailure, TheQueryFormIsReadWholeOrNotAtAll) {
  const char* const kForm =
      "<ukdl>"
      "<auth name='user' id='7' date='d'/>"
      "<input><variable name='first-variable-name' formname='first-form-field'/>"
      "<variable name='second-variable-name' formname='second-form-field'/>"
      "<variable name='third-variable-name' formname='third-form-field'/></input>"
      "</ukdl>";
  std::unique_ptr<CUKDLDoc> doc;
  {
    // What the line library keeps for the process once it has seen the
    // element names is made before the count starts.
    CUKDLDoc warm;
    ASSERT_EQ(warm.SetXMLDoc(kForm), XMLDOC_LOAD_OK);
    ASSERT_EQ(CUKDLDocTestAccess::InitKBSQL(warm), 1);
  }
  long before = 0, after = 0;  // blocks live around the reading
  const long failures = FailEachAllocation(
      [&] {
        doc = std::make_unique<CUKDLDoc>();
        ASSERT_EQ(doc->SetXMLDoc(kForm), XMLDOC_LOAD_OK);
        before = g_live;
      },
      [&] {
        const bool read = NoThrowCall(false, [&] { return CUKDLDocTestAccess::InitKBSQL(*doc) == 1; });
        after = g_live;
        return read && doc->m_arrKBVariables.GetSize() == 3;
      },
      [&](bool succeeded) {
        EXPECT_FALSE(succeeded);
        EXPECT_EQ(doc->m_arrKBVariables.GetSize(), 0) << "no variable kept from a reading cut short";
        EXPECT_EQ(after, before) << "every record made for it freed";
      });
  EXPECT_GT(failures, 0);
}

// An import or a refresh cut short leaves the index's entries those of its
// lines, and the same call succeeds once memory is there again.
TEST(AllocationFailure, ImportsAndTheRefreshStayUsable) {
  KBFiles files;
  const std::string index = IndexWith(ServiceLine("mail", "send", "example", "0001"));
  const std::string local = Widl(WidlService("mail", "send", "example", "0001", "http://local/", "0000"));
  WriteBytes(files.web, Widl(WidlService("mail", "send", "example", "0002", "http://web/mail", "0000") +
                            WidlService("news", "read", "example", "0007", "http://web/news", "0001")));
  // The same service reading the block another service line names too:
  // the refresh's tables leave that replacement to AddService.
  const std::string shared =
      Widl(WidlService("mail", "send", "example", "0001", "http://local/", "0000") +
           "<service name=\"also\" extend=\"send\" provider=\"example\" input=\"0000\"/>\n");
  struct Case {
    const char* name;
    const std::string* local;
    std::function<bool(CUKDLDoc&)> op;
  };
  const Case cases[] = {
      {"import", &local, [](CUKDLDoc& d) { return d.GetKBPos("news", "read", "example") == d.m_strLocalKBFile; }},
      {"refresh", &local, [](CUKDLDoc& d) { return d.UpdateKB() == 1 && d.GetRefreshFailureCount() == 0; }},
      {"refresh through AddService", &shared,
       [](CUKDLDoc& d) { return d.UpdateKB() == 1 && d.GetRefreshFailureCount() == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CUKDLDoc doc;
    files.Point(doc);
    const long failures = FailEachAllocation(
        [&] {
          WriteBytes(files.index, index);
          WriteBytes(files.local, *c.local);
          ASSERT_EQ(doc.InitUKDLDoc(false), 1);
          ASSERT_EQ(doc.LoadWidlKBByDirect(), 1);
          doc.m_nWebKBState = 0;
        },
        [&] { return c.op(doc); },
        [&](bool succeeded) {
          // A failed save of the index still counts as an import.
          EXPECT_EQ(doc.m_arrServices.GetSize(), CUKDLDocTestAccess::GetServiceNum(doc));
          // The local knowledge base holds what its file holds, and lists it.
          CWIDLDoc saved;
          ASSERT_EQ(saved.LoadXMLDoc(files.local), XMLDOC_LOAD_OK);
          saved.InitWidlDoc();
          EXPECT_EQ(Snapshot(*doc.m_pLocalKB), Snapshot(saved));
          EXPECT_EQ(Listed(*doc.m_pLocalKB), Listed(saved));
          if (!succeeded) {
            EXPECT_TRUE(c.op(doc)) << "the document stays usable";
          }
        });
    EXPECT_GT(failures, 0);
  }
}

}  // namespace

// Reading: a failure stops InitWidlDoc with the services before it listed,
// and the next reading lists them all; the other reading operations give
// their failure result with their outputs unchanged.
TEST(AllocationFailure, WidlReadingStopsAndStaysUsable) {
  CWIDLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc(kWidlText), XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.InitWidlDoc(), 1);
  const std::vector<std::string> all = Listed(doc);
  const std::vector<std::string> lines = Snapshot(doc);
  const long failures = FailEachAllocation(
      [] {}, [&] { return doc.InitWidlDoc() == 1; },
      [&](bool succeeded) {
        EXPECT_FALSE(succeeded);
        EXPECT_EQ(doc.GetInitStop(), WIDL_INIT_NO_MEMORY);
        const std::vector<std::string> listed = Listed(doc);
        ASSERT_LE(listed.size(), all.size());
        EXPECT_TRUE(std::equal(listed.begin(), listed.end(), all.begin()));
        EXPECT_EQ(Snapshot(doc), lines);
      });
  EXPECT_GT(failures, 0);
  EXPECT_EQ(Listed(doc), all);

  CStringArray names, extends, providers, versions;
  names.Add("kept");
  FailEachAllocation(
      [&] { names.SetSize(1); extends.SetSize(0); providers.SetSize(0); versions.SetSize(0); },
      [&] {
        doc.GetServiceIndex(names, extends, providers, versions);
        return names.GetSize() == 1 + static_cast<int>(all.size());
      },
      [&](bool succeeded) {
        EXPECT_FALSE(succeeded);
        EXPECT_EQ(names.GetSize(), 1);
        EXPECT_EQ(versions.GetSize(), 0);
      });

  FailEachAllocation([&] { ASSERT_EQ(doc.SetXMLDoc(kWidlText), XMLDOC_LOAD_OK); },
                     [&] { return doc.NewWidlDoc() == 1; },
                     [&](bool succeeded) {
                       if (succeeded) {
                         EXPECT_EQ(doc.GetLineCount(), 2);  // a failure the line library absorbed
                       } else {
                         EXPECT_EQ(Snapshot(doc), lines);
                       }
                     });
}
