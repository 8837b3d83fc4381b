// The refresh makes all its imports at once and saves each file once; what
// it leaves must be what one import per outdated entry, each saving both
// files, leaves: the same bytes in both files, the same list, entries and
// failures. The one-by-one refresh is run here as the oracle, through the
// public editing operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ukdl/UKDLDoc.h"
#include "ukdl_test_util.h"

namespace {

// A service line; extra attributes go after "input".
std::string Svc(const std::string& name, const std::string& ver, const std::string& input,
                const std::string& extra = "") {
  return "<service name=\"" + name + "\" extend=\"e\" provider=\"p\" ver=\"" + ver + "\" url=\"u/" + name + "/" +
         ver + "\" method=\"post\" input=\"" + input + "\"" + extra + "/>\n";
}
// A binding block of n variables.
std::string Bind(const std::string& num, int n, const std::string& type = "input") {
  std::string s = "<binding name=\"" + num + "\" type=\"" + type + "\">\n";
  for (int i = 0; i < n; ++i) {
    s += "<variable name=\"v" + std::to_string(i) + "\" value=\"x" + num + "\" formname=\"f\" usage=\"NORMAL\"/>\n";
  }
  return s + "</binding>\n";
}
std::string Entries(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string s;
  for (const auto& e : entries) s += ServiceLine(e.first, "e", "p", e.second);
  return IndexWith(s);
}

struct Outcome {
  std::string local, index;
  std::vector<std::string> listed, entries, failures;
  int editError = 0;
};

std::vector<std::string> ListedOf(const CWIDLDoc& doc) {
  std::vector<std::string> r;
  for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
    const auto* s = static_cast<const CWIDLService*>(doc.m_arrServices[i]);
    r.push_back(Str(s->m_strName) + "/" + Str(s->m_strVer) + "/" + Str(s->m_strUrl) + "/" + Str(s->m_strInput) +
                "/" + std::to_string(s->m_InputBinding.m_arrVariables.GetSize()) + "/" + Str(s->m_strOutput) + "/" +
                std::to_string(s->m_OutputBinding.m_arrVariables.GetSize()));
  }
  return r;
}

Outcome OutcomeOf(const KBFiles& files, const CUKDLDoc& doc, std::vector<std::string> failures) {
  Outcome o;
  o.local = ReadBytes(files.local);
  o.index = ReadBytes(files.index);
  o.listed = ListedOf(*doc.m_pLocalKB);
  for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
    o.entries.push_back(Str(Entry(doc, i).m_strName) + "/" + Str(Entry(doc, i).m_strVersion));
  }
  o.failures = std::move(failures);
  o.editError = doc.m_pLocalKB->GetLastEditError();
  return o;
}

std::string FailureText(const CString& name, int reason, int editError) {
  return Str(name) + ":" + std::to_string(reason) + ":" + std::to_string(editError);
}

// The refresh as it was made before: one import per outdated entry, the
// local knowledge base saved, then the entry entered and the index saved.
std::vector<std::string> RefreshOneByOne(CUKDLDoc& doc) {
  std::vector<std::string> failures;
  for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
    const CUKDLService e = Entry(doc, i);
    CString ver;
    if (doc.m_pWebKB->GetServiceVersion(e.m_strName, e.m_strExtend, e.m_strProvider, ver) == 0 ||
        ver == e.m_strVersion) {
      continue;
    }
    CWIDLService* web = doc.m_pWebKB->GetService(e.m_strName, e.m_strExtend, e.m_strProvider);
    if (web == nullptr) {
      failures.push_back(FailureText(e.m_strName, UKDL_IMPORT_NOT_IN_WEB, WIDL_EDIT_OK));
      continue;
    }
    CUKDLService entry = e;
    entry.m_strVersion = web->m_strVer;
    entry.m_strPosition = doc.m_strLocalKBFile;
    if (doc.m_pLocalKB->AddService(web) == -1) {
      failures.push_back(FailureText(e.m_strName, UKDL_IMPORT_REFUSED, doc.m_pLocalKB->GetLastEditError()));
      continue;
    }
    EXPECT_EQ(doc.m_pLocalKB->SaveXMLDoc(), 1);
    EXPECT_EQ(doc.AddService(entry), 1);
    EXPECT_EQ(doc.SaveXMLDoc(), 1);
  }
  return failures;
}

struct Case {
  const char* name;
  std::string local, index, web;
};

// The case's files written afresh in files' folder (the index records the
// local knowledge base's path), then refreshed.
Outcome RefreshCase(const KBFiles& files, const Case& c, bool batch) {
  WriteBytes(files.local, c.local);
  WriteBytes(files.index, c.index);
  WriteBytes(files.web, c.web);
  CUKDLDoc doc;
  files.Point(doc);
  EXPECT_EQ(doc.InitUKDLDoc(false), 1);
  EXPECT_EQ(doc.LoadWidlKBByDirect(), 1);
  if (!batch) return OutcomeOf(files, doc, RefreshOneByOne(doc));
  EXPECT_EQ(doc.UpdateKB(), 1);
  std::vector<std::string> failures;
  for (int i = 0; i < doc.GetRefreshFailureCount(); ++i) {
    const CUKDLRefreshFailure* f = doc.GetRefreshFailure(i);
    failures.push_back(FailureText(f->m_strName, f->m_nReason, f->m_nEditError));
  }
  return OutcomeOf(files, doc, failures);
}

// The case refreshed one import at a time, then afresh all at once: both
// leave the same files, list, entries and failures.
void ExpectBatchLeavesWhatOneByOneLeaves(const Case& c) {
  KBFiles files;
  const Outcome want = RefreshCase(files, c, false);
  const Outcome got = RefreshCase(files, c, true);
  EXPECT_EQ(got.local, want.local);
  EXPECT_EQ(got.index, want.index);
  EXPECT_EQ(got.listed, want.listed);
  EXPECT_EQ(got.entries, want.entries);
  EXPECT_EQ(got.failures, want.failures);
  EXPECT_EQ(got.editError, want.editError);
}

TEST(UKDLRefreshBatch, LeavesWhatOneImportPerEntryLeaves) {
  const std::string webABC = Widl(Svc("a", "0002", "0000") + Bind("0000", 3) + Svc("b", "0007", "0001") +
                                  Bind("0001", 0) + Svc("c", "0005", "0002") + Bind("0002", 2));
  std::string many, manyIndex, manyWeb;
  {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 30; ++i) {
      const std::string n = "s" + std::to_string(i), num = "00" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      if (i % 5 != 4) many += Svc(n, "0003", num) + Bind(num, i % 3);  // every fifth is not held locally
      manyWeb += Svc(n, i % 2 ? "0004" : "0001", num) + Bind(num, 1 + i % 4);
      entries.push_back({n, "0001"});
      if (i % 7 == 0) entries.push_back({n, "0001"});  // a duplicate entry
    }
    many = Widl(many);
    manyWeb = Widl(manyWeb);
    manyIndex = Entries(entries);
  }
  const Case cases[] = {
      {"replaced, current and new", Widl(Svc("a", "0041", "0000") + Bind("0000", 1) + Svc("b", "", "0001") + Bind("0001", 1)),
       Entries({{"a", "0001"}, {"b", "0007"}, {"c", "0001"}, {"b", "0001"}}), webABC},
      {"duplicate entries re-import twice", Widl(Svc("a", "9999", "0000") + Bind("0000", 1)),
       Entries({{"a", "0001"}, {"a", "0001"}, {"a", "0002"}}), webABC},
      {"a new service, then its duplicate", Widl(""), Entries({{"c", "0001"}, {"a", "0001"}, {"c", "0001"}}), webABC},
      {"a binding shared by two services",
       Widl(Svc("a", "0001", "0000") + Svc("b", "0001", "0000") + Bind("0000", 2) + Svc("c", "0001", "0001") +
            Bind("0001", 1)),
       Entries({{"c", "0001"}, {"a", "0001"}, {"b", "0001"}, {"c", "0001"}}), webABC},
      {"a block another service line reads as its input",
       Widl(Svc("a", "0001", "0000") + Bind("0000", 2) + Svc("b", "0001", "0000")),
       Entries({{"a", "0001"}, {"b", "0001"}}), webABC},
      {"a block another service line reads as its output",
       Widl(Svc("a", "0001", "0000") + Bind("0000", 2) + Svc("c", "0001", "0001", " output=\"0000\"") +
            Bind("0001", 1)),
       Entries({{"a", "0001"}, {"c", "0001"}}), webABC},
      {"a line matching only ignoring case", Widl(Svc("A", "0001", "0000") + Bind("0000", 1) + Svc("c", "0001", "0001") + Bind("0001", 1)),
       Entries({{"c", "0001"}, {"a", "0001"}, {"c", "0001"}}), webABC},
      {"a service line inside a binding block",
       Widl(Svc("a", "0001", "0000") + "<binding name=\"0000\" type=\"input\">\n" + Svc("b", "0001", "0001") +
            Bind("0001", 1) + "</binding>\n" + Svc("c", "0001", "0002") + Bind("0002", 1)),
       Entries({{"c", "0001"}, {"b", "0001"}, {"a", "0001"}}), webABC},
      {"a binding block away from its service line",
       Widl(Svc("a", "0001", "0000") + Svc("c", "0001", "0001") + Bind("0001", 1) + Bind("0000", 2)),
       Entries({{"c", "0001"}, {"a", "0001"}}), webABC},
      {"a binding never closed",
       Widl(Svc("a", "0001", "0000") + "<binding name=\"0000\" type=\"input\">\n" + Svc("c", "0001", "0001") +
            Bind("0001", 1)),
       Entries({{"c", "0001"}, {"a", "0001"}}), webABC},
      {"an earlier binding of the same name",
       Widl(Bind("0000", 1) + Svc("a", "0001", "0000") + Bind("0000", 2)), Entries({{"a", "0001"}}), webABC},
      {"an output binding on the local line",
       Widl(Svc("a", "0001", "0000", " output=\"0001\"") + Bind("0000", 1) + Bind("0001", 1, "output")),
       Entries({{"a", "0001"}, {"c", "0001"}}), webABC},
      {"an output binding on the web definition", Widl(Svc("a", "0001", "0000") + Bind("0000", 1)),
       Entries({{"a", "0001"}, {"c", "0001"}}),
       Widl(Svc("a", "0002", "0000", " output=\"0001\"") + Bind("0000", 1) + Bind("0001", 2, "output") +
            Svc("c", "0005", "0002") + Bind("0002", 2))},
      {"binding numbers taken beyond the services",
       Widl(Svc("a", "0001", "0000") + Bind("0000", 1) + Bind("0001", 1)),
       Entries({{"c", "0001"}, {"a", "0001"}, {"b", "0001"}}), webABC},
      {"a service line after the root's closing line",
       Widl(Svc("a", "0001", "0000") + Bind("0000", 1)) + Svc("b", "0001", "0001") + Bind("0001", 1),
       Entries({{"a", "0001"}, {"c", "0001"}, {"b", "0001"}}), webABC},
      {"no root's closing line", "<widl>\n" + Svc("a", "0001", "0000") + Bind("0000", 1),
       Entries({{"a", "0001"}, {"c", "0001"}}), webABC},
      {"not a knowledge base", "<list><item/></list>", Entries({{"a", "0001"}, {"c", "0001"}}), webABC},
      {"keys the web knowledge base lowered", Widl(Svc("a", "0001", "0000") + Bind("0000", 1)),
       Entries({{"A", "0001"}, {"a", "0001"}}), webABC},
      {"many, with new and duplicate entries", many, manyIndex, manyWeb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectBatchLeavesWhatOneByOneLeaves(c);
  }
}

// Knowledge bases drawn at random from the shapes above, each refreshed
// both ways.
TEST(UKDLRefreshBatch, LeavesWhatOneImportPerEntryLeavesOnDrawnKnowledgeBases) {
  unsigned long long state = 12345;
  auto below = [&](int n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((state >> 33) % static_cast<unsigned long long>(n));
  };
  auto num = [](int i) { return std::string(i < 10 ? "000" : "00") + std::to_string(i); };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string local, web, after;
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 8; ++i) {
      const std::string name = "s" + std::to_string(i);
      const std::string ver = "000" + std::to_string(below(3));
      switch (below(8)) {
        case 0: break;  // not held locally
        case 1: local += Svc(name, ver, num(i)); break;  // its binding is missing
        case 2: local += Svc(name, ver, num(below(8))); break;  // another's binding, maybe shared
        case 3: local += Svc(below(2) ? "S" + std::to_string(i) : name, ver, num(i)) + Bind(num(i), 1); break;
        case 4: local += Svc(name, ver, num(i)); after += Bind(num(i), 2); break;  // its block further on
        case 5: local += Svc(name, ver, num(i), " output=\"" + num(i + 10) + "\"") + Bind(num(i), 1) +
                         Bind(num(i + 10), 1, "output"); break;
        default: local += Svc(name, ver, num(i)) + Bind(num(i), below(3)); break;
      }
      if (below(4) != 0) {
        web += Svc(name, "000" + std::to_string(below(4)), num(i), below(5) == 0 ? " output=\"0099\"" : "") +
               Bind(num(i), 1 + below(2));
      }
      const int copies = below(4) == 0 ? 2 : 1;
      for (int c = 0; c < copies; ++c) entries.push_back({below(6) == 0 ? "S" + std::to_string(i) : name, "000" + std::to_string(below(3))});
    }
    for (size_t i = entries.size(); i > 1; --i) std::swap(entries[i - 1], entries[static_cast<size_t>(below(static_cast<int>(i)))]);
    const Case c{"drawn", Widl(local + after), Entries(entries), Widl(web + Bind("0099", 1, "output"))};
    ExpectBatchLeavesWhatOneByOneLeaves(c);
    if (::testing::Test::HasFailure()) break;
  }
}

// A save that fails puts everything back (the local knowledge base) or
// keeps the imports in memory (the index), and every import it concerns is
// reported with the save's reason.
TEST(UKDLRefreshBatch, AFailedSaveIsReportedForEveryImport) {
  for (const bool failLocal : {true, false}) {
    SCOPED_TRACE(failLocal ? "local knowledge base" : "index");
    KBFiles files;
    const std::string local = Widl(Svc("a", "0001", "0000") + Bind("0000", 1) + Svc("b", "0001", "0001") + Bind("0001", 1));
    const std::string index = Entries({{"a", "0001"}, {"b", "0001"}, {"c", "0001"}});
    WriteBytes(files.local, local);
    WriteBytes(files.index, index);
    WriteBytes(files.web, Widl(Svc("a", "0002", "0000") + Bind("0000", 2) + Svc("b", "0003", "0001") +
                               Bind("0001", 2) + Svc("c", "0004", "0002") + Bind("0002", 2)));
    CUKDLDoc doc;
    files.Point(doc);
    ASSERT_EQ(doc.InitUKDLDoc(false), 1);
    ASSERT_EQ(doc.LoadWidlKBByDirect(), 1);
    const std::vector<std::string> listedBefore = ListedOf(*doc.m_pLocalKB);
    const std::string linesBefore = Str(doc.m_pLocalKB->GetXMLDoc());
    FailSavesOf failing(failLocal ? files.local : files.index);
    CXMLFileSystem* previous = CXMLFileSystem::Install(&failing);
    EXPECT_EQ(doc.UpdateKB(), 1);
    CXMLFileSystem::Install(previous);

    ASSERT_EQ(doc.GetRefreshFailureCount(), 3);
    const char* const names[] = {"a", "b", "c"};
    const char* const webVersions[] = {"0002", "0003", "0004"};
    for (int i = 0; i < 3; ++i) {
      const CUKDLRefreshFailure* f = doc.GetRefreshFailure(i);
      EXPECT_EQ(Str(f->m_strName), names[i]);
      EXPECT_EQ(Str(f->m_strVersion), "0001");
      EXPECT_EQ(Str(f->m_strWebVersion), webVersions[i]);
      EXPECT_EQ(f->m_nReason, failLocal ? UKDL_IMPORT_LOCAL_NOT_SAVED : UKDL_IMPORT_INDEX_NOT_SAVED);
      EXPECT_EQ(f->m_nSaveFailStep, XMLDOC_STEP_RENAME);
    }
    EXPECT_EQ(ReadBytes(files.index), index);
    if (failLocal) {
      EXPECT_EQ(ReadBytes(files.local), local);
      EXPECT_EQ(Str(doc.m_pLocalKB->GetXMLDoc()), linesBefore);
      EXPECT_EQ(ListedOf(*doc.m_pLocalKB), listedBefore);
      EXPECT_EQ(Str(Entry(doc, 0).m_strVersion), "0001");
    } else {
      EXPECT_NE(ReadBytes(files.local), local);
      EXPECT_EQ(Str(Entry(doc, 0).m_strVersion), "0002");
      EXPECT_EQ(Str(Entry(doc, 2).m_strVersion), "0004");
    }
  }
}

}  // namespace
