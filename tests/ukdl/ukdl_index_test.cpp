// The index document without its loader: records, reading, auth, opening
// failures, repeated opening, and editing of service lines.
#include <gtest/gtest.h>

#include "ukdl/UKDLDoc.h"
#include "ukdl_test_util.h"

namespace {

// ---- Records ----------------------------------------------------------------------------

TEST(UKDLRecords, ServiceEqualityComparesEveryField) {
  CUKDLService base;
  base.m_strName = "n";
  base.m_strExtend = "e";
  base.m_strProvider = "p";
  base.m_strVersion = "0001";
  base.m_strPosition = "a.widl";
  // Pointers to members let one loop cover all five fields, so a field that the comparison left
  // out would fail on its own pass. A field added to the record has to be added here too.
  CString CUKDLService::*fields[] = {&CUKDLService::m_strName, &CUKDLService::m_strExtend,
                                      &CUKDLService::m_strProvider, &CUKDLService::m_strVersion,
                                      &CUKDLService::m_strPosition};
  for (auto field : fields) {
    // A fresh copy on each pass means exactly one field differs from base. The first check also
    // shows that the copy constructor carries every compared field over.
    CUKDLService other(base);
    EXPECT_TRUE(other == base);
    other.*field += "x";
    EXPECT_FALSE(other == base);
    EXPECT_TRUE(other != base);
  }
  CUKDLService upper(base);
  upper.m_strName = "N";
  EXPECT_TRUE(upper != base) << "comparison is exact";

  // Self-assignment has to leave the strings intact. The position is compared with its literal
  // because base and self are one object, so comparing them would succeed even if the assignment
  // had emptied every field.
  CUKDLService& self = base;
  base = self;
  EXPECT_EQ(Str(base.m_strPosition), "a.widl");
  EXPECT_TRUE(base == self);
}

TEST(UKDLRecords, AuthCopiesCarryTheReservedNumber) {
  CUKDLAuth auth;
  // A new record starts at zero, so the 9 expected below can only have come through copy
  // construction or assignment, which are checked separately.
  EXPECT_EQ(auth.m_nReserved, 0);
  auth.m_strName = "n";
  auth.m_strID = "i";
  auth.m_strDate = "d";
  auth.m_nReserved = 9;
  CUKDLAuth copy(auth);
  CUKDLAuth assigned;
  assigned = auth;
  for (const CUKDLAuth* p : {&copy, &assigned}) {
    EXPECT_EQ(Str(p->m_strName), "n");
    EXPECT_EQ(Str(p->m_strID), "i");
    EXPECT_EQ(Str(p->m_strDate), "d");
    EXPECT_EQ(p->m_nReserved, 9);
  }
}

TEST(UKDLDoc, ConstructedEmpty) {
  CUKDLDoc doc;
  EXPECT_EQ(doc.m_pLoadThread, nullptr);
  EXPECT_EQ(doc.m_hNotifyWnd, nullptr);
  EXPECT_EQ(doc.m_hInfoWnd, nullptr);
  EXPECT_EQ(doc.m_nWebKBState, 1);
  EXPECT_EQ(doc.m_pAuth, nullptr);
  EXPECT_EQ(doc.m_pWebKB, nullptr);
  EXPECT_EQ(doc.m_pLocalKB, nullptr);
  EXPECT_EQ(CUKDLDocTestAccess::GetServiceNum(doc), 0);
  // The result string starts non-empty on purpose: SendSQL on an unopened document returns 1
  // without touching it, and an empty string could not tell "untouched" from "cleared".
  CString result("kept");
  EXPECT_EQ(CUKDLDocTestAccess::SendSQL(doc, result), 1);
  EXPECT_EQ(Str(result), "kept");
}

// ---- Opening without the web part -----------------------------------------------------------

class UKDLOpenTest : public ::testing::Test {
 protected:
  // Files are written and the document is pointed at them, but nothing is opened. Each test calls
  // InitUKDLDoc itself, which lets a test rewrite the index first or check behaviour before an
  // opening.
  void SetUp() override {
    WriteBytes(files.index, kIndex);
    WriteBytes(files.local, Widl(WidlService("mail", "send", "example", "0003", "http://mail.example.org/", "0000")));
    files.Point(doc);
  }
  // Declared before doc, so the document is destroyed first and the files object outlives it.
  KBFiles files;
  CUKDLDoc doc;
};

TEST_F(UKDLOpenTest, ReadsAuthEntriesAndLocalKB) {
  // Passing false leaves out the web part, which is why the web knowledge base, the load thread
  // and the query form are expected to be untouched further down.
  ASSERT_EQ(doc.InitUKDLDoc(false), 1);

  ASSERT_NE(doc.m_pAuth, nullptr);
  EXPECT_EQ(Str(doc.m_pAuth->m_strName), "") << "\"null\" stands for empty";
  EXPECT_EQ(Str(doc.m_pAuth->m_strID), "NULL") << "only lower-case null is special";
  EXPECT_EQ(Str(doc.m_pAuth->m_strDate), "2004-05-06");

  struct Want { const char* name; const char* version; };
  // Entries keep the order of the index. "mail" and "Mail" count as two services, and the repeated
  // "dup" gives two entries instead of being merged, hence five.
  const Want want[] = {{"mail", "0003"}, {"Mail", "0001"}, {"dup", "0001"}, {"dup", "0002"}, {"inside", "0001"}};
  ASSERT_EQ(doc.m_arrServices.GetSize(), 5);
  EXPECT_EQ(CUKDLDocTestAccess::GetServiceNum(doc), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Str(Entry(doc, i).m_strName), want[i].name);
    EXPECT_EQ(Str(Entry(doc, i).m_strVersion), want[i].version);
    EXPECT_EQ(Entry(doc, i).m_strPosition, files.local) << "every entry lives in the local knowledge base";
  }

  ASSERT_NE(doc.m_pLocalKB, nullptr);
  // This count comes from the local file, where SetUp wrote a single service. It is independent of
  // the five entries in the index.
  EXPECT_EQ(doc.m_pLocalKB->m_arrServices.GetSize(), 1);
  EXPECT_EQ(doc.m_pWebKB, nullptr);
  EXPECT_EQ(doc.m_pLoadThread, nullptr);
  EXPECT_EQ(doc.m_nWebKBState, 1);
  EXPECT_TRUE(doc.m_strKBUrl.IsEmpty()) << "the query form is part of the web part";
  EXPECT_EQ(doc.m_arrKBVariables.GetSize(), 0);
}

TEST_F(UKDLOpenTest, FailuresLeaveWhatWasReadBeforeThem) {
  struct Case {
    const char* what;
    std::string index;
    bool removeLocal;
    bool authRecord;
    int entries;
  };
  // The rows follow the order of an opening: index, auth, services, local knowledge base. Without
  // an auth line the record exists but stays blank, and the service in that index is not read, so
  // 0 entries. With the local file missing, auth and services are already in, so 1 entry remains.
  const Case cases[] = {
      {"index missing", "", false, false, 0},
      {"index malformed", "<ukdl><auth name=\"a\"", false, false, 0},
      {"no auth line", "<ukdl>\n" + ServiceLine("a", "b", "c", "0001") + "</ukdl>\n", false, true, 0},
      {"local knowledge base missing", IndexWith(ServiceLine("a", "b", "c", "0001")), true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own set of files, so nothing written for one row can make the next
    // succeed. An empty index text means the file is not written at all.
    KBFiles f;
    if (!c.index.empty()) WriteBytes(f.index, c.index);
    if (!c.removeLocal) WriteBytes(f.local, Widl(""));
    CUKDLDoc d;
    f.Point(d);
    // Passing true asks for the web part, so the null thread and web knowledge base below show
    // that a failure returns before the loader is started.
    EXPECT_EQ(d.InitUKDLDoc(true), 0);
    EXPECT_EQ(d.m_pAuth != nullptr, c.authRecord);
    // The row is picked by its label, so this text must match the one in the table or the check is
    // silently skipped.
    if (d.m_pAuth != nullptr && std::string(c.what) == "no auth line") {
      EXPECT_TRUE(d.m_pAuth->m_strName.IsEmpty());
    }
    EXPECT_EQ(d.m_arrServices.GetSize(), c.entries);
    EXPECT_EQ(d.m_pLoadThread, nullptr) << "no loader after a failed opening";
    EXPECT_EQ(d.m_pWebKB, nullptr);
    EXPECT_EQ(d.m_arrKBVariables.GetSize(), 0) << "no query form after a failed opening";
  }
}

TEST_F(UKDLOpenTest, SecondOpeningStartsAfresh) {
  ASSERT_EQ(doc.InitUKDLDoc(false), 1);
  ASSERT_EQ(doc.LoadWidlKBByDirect(), 0);  // no web file: an empty document
  // Moved away from its initial 1 so that the reset by the second opening can be seen.
  doc.m_nWebKBState = 0;

  WriteBytes(files.index, IndexWith(ServiceLine("only", "e", "p", "0009")));
  ASSERT_EQ(doc.InitUKDLDoc(false), 1);
  EXPECT_EQ(doc.m_nWebKBState, 1);
  EXPECT_EQ(doc.m_pWebKB, nullptr) << "the earlier web knowledge base is released";
  ASSERT_EQ(doc.m_arrServices.GetSize(), 1) << "entries are not doubled";
  EXPECT_EQ(Str(Entry(doc, 0).m_strName), "only");
  // The first index gave an empty name, so "user" shows that the auth record was read again as
  // well.
  EXPECT_EQ(Str(doc.m_pAuth->m_strName), "user");
  EXPECT_TRUE(doc.m_strKBUrl.IsEmpty()) << "no query form kept from an earlier opening";
}

// ---- Query form ------------------------------------------------------------------------------

TEST(UKDLQueryForm, ReadsUrlMethodAndVariables) {
  struct Case {
    const char* what;
    const char* text;
    int result;
    const char* url;
    const char* method;
    std::vector<std::pair<std::string, std::string>> variables;
  };
  const Case cases[] = {
      {"full index", kIndex, 1, "http://kb.example.org/query", "post", {{"q", "query"}, {"n", "count"}}},
      {"no input line", "<ukdl url=\"u\" method=\"m\"><auth/></ukdl>", 1, "u", "m", {}},
      {"empty input", "<ukdl url=\"u\" method=\"m\"><input></input></ukdl>", 1, "u", "m", {}},
      {"root not at line 0", "<?xml version=\"1.0\"?><ukdl url=\"u\"><input><variable name=\"a\"/></input></ukdl>",
       0, "", "", {}},
      {"input never closed", "<ukdl url=\"u\" method=\"m\"><input><variable name=\"a\" formname=\"b\"/></ukdl>", 0,
       "u", "m", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CUKDLDoc doc;
    ASSERT_EQ(doc.SetXMLDoc(c.text), XMLDOC_LOAD_OK);
    EXPECT_EQ(CUKDLDocTestAccess::InitKBSQL(doc), c.result);
    EXPECT_EQ(Str(doc.m_strKBUrl), c.url);
    EXPECT_EQ(Str(doc.m_strKBMethod), c.method);
    // A second reading replaces the variables instead of doubling them.
    CUKDLDocTestAccess::InitKBSQL(doc);
    // For the full index the count stays at two after both readings, where appending would give
    // four.
    ASSERT_EQ(doc.m_arrKBVariables.GetSize(), static_cast<int>(c.variables.size()));
    for (size_t i = 0; i < c.variables.size(); ++i) {
      const auto& var = *static_cast<const KBSQLVariable*>(doc.m_arrKBVariables[static_cast<int>(i)]);
      EXPECT_EQ(Str(var.strName), c.variables[i].first);
      EXPECT_EQ(Str(var.strFormName), c.variables[i].second);
      EXPECT_TRUE(var.strReserved.IsEmpty());
    }
  }
}

TEST(UKDLQueryForm, DocumentWithoutLinesReadsNothing) {
  CUKDLDoc doc;
  // Having no lines counts as success with nothing read, unlike a first line that is not the root,
  // which gives 0.
  EXPECT_EQ(CUKDLDocTestAccess::InitKBSQL(doc), 1);
  EXPECT_TRUE(doc.m_strKBUrl.IsEmpty());
  EXPECT_EQ(doc.m_arrKBVariables.GetSize(), 0);
}

// ---- Auth record -----------------------------------------------------------------------------

// Makes every save fail at the rename, so the old file must stay whole.
class FailingRename : public CXMLFileSystem {
 public:
  bool Rename(const char*, const char*) override { return false; }
};

// Installs a file system for the length of a scope and puts the previous one back on every way
// out, including an early return from a failed ASSERT. It does not own the pointer, so the
// installed object must outlive it. Copying is disabled because a copy would restore a second
// time.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(CXMLFileSystem* fs) : m_previous(CXMLFileSystem::Install(fs)) {}
  ~ScopedFileSystem() { CXMLFileSystem::Install(m_previous); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  CXMLFileSystem* m_previous;
};

TEST_F(UKDLOpenTest, SaveAuthWritesNullForEmptyValues) {
  ASSERT_EQ(doc.InitUKDLDoc(false), 1);
  doc.m_pAuth->m_strName = "\xD6\xD0\xCE\xC4";  // "中文"
  doc.m_pAuth->m_strDate.Empty();
  ASSERT_EQ(doc.SaveAuth(), 1);

  // A second document reads the file back, so these checks rest on what was saved and not on
  // values still held in memory.
  CUKDLDoc again;
  files.Point(again);
  ASSERT_EQ(again.InitUKDLDoc(false), 1);
  EXPECT_EQ(Str(again.m_pAuth->m_strName), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(Str(again.m_pAuth->m_strID), "NULL");
  EXPECT_TRUE(again.m_pAuth->m_strDate.IsEmpty());
  // Reading turns "null" into an empty string, so the record alone cannot show how the value was
  // stored. Searching the line looks at the attribute as written.
  const int nAuth = FindLine(again, "auth", "date", "null");
  EXPECT_GE(nAuth, 0) << "an empty value is written as null";
}

TEST_F(UKDLOpenTest, SaveAuthReportsWhatHappened) {
  EXPECT_EQ(doc.SaveAuth(), 0) << "no auth record before an opening";

  ASSERT_EQ(doc.InitUKDLDoc(false), 1);
  const std::string before = ReadBytes(files.index);
  doc.m_pAuth->m_strName = "changed";
  {
    // The order matters: the guard is destroyed before the object it installed, and the previous
    // file system is back before the index is read below.
    FailingRename failing;
    ScopedFileSystem installed(&failing);
    EXPECT_EQ(doc.SaveAuth(), 0) << "a failed save is a failure";
  }
  EXPECT_EQ(ReadBytes(files.index), before);

  // An index without an auth line: 1, nothing written.
  const std::string noAuth = "<ukdl>\n</ukdl>\n";
  WriteBytes(files.index, noAuth);
  // The opening fails but still creates the record, so SaveAuth gets past its check for one and
  // reaches the search for the line. A result of 1 therefore does not prove that something was
  // written.
  EXPECT_EQ(doc.InitUKDLDoc(false), 0);
  ASSERT_NE(doc.m_pAuth, nullptr);
  doc.m_pAuth->m_strName = "x";
  EXPECT_EQ(doc.SaveAuth(), 1);
  EXPECT_EQ(ReadBytes(files.index), noAuth);
}

// ---- Index editing ---------------------------------------------------------------------------

CUKDLService Service(const char* name, const char* extend, const char* provider, const char* version,
                     const char* position = "") {
  // Name, extend and provider form the key by which services are matched. Version and position are
  // only carried along, so position may be left empty.
  CUKDLService s;
  s.m_strName = name;
  s.m_strExtend = extend;
  s.m_strProvider = provider;
  s.m_strVersion = version;
  s.m_strPosition = position;
  return s;
}

TEST_F(UKDLOpenTest, AddServiceReplacesTheFirstMatchingLineInPlace) {
  ASSERT_EQ(doc.InitUKDLDoc(false), 1);
  const int nLines = doc.m_arrLines.GetSize();
  // Taken before the edit and still valid after it, because a replacement keeps the line where it
  // was.
  const int nMail = FindLine(doc, "service", "name", "mail");

  EXPECT_EQ(doc.AddService(Service("mail", "send", "example", "0042", "other.widl")), 1);
  EXPECT_EQ(doc.m_arrLines.GetSize(), nLines);
  const CXMLLine& line = Line(doc, nMail);
  EXPECT_EQ(Str(line.GetAttrValue("version")), "0042");
  EXPECT_EQ(Str(line.GetAttrValue("position")), "other.widl") << "the file keeps the given position";
  // Five attributes, as in a newly built line: the new values replace the old ones and are not
  // added beside them.
  EXPECT_EQ(Line(doc, nMail).GetAttrCount(), 5);
  EXPECT_EQ(Str(Entry(doc, 0).m_strVersion), "0042");
  EXPECT_EQ(Entry(doc, 0).m_strPosition, files.local) << "memory holds the local knowledge base";
  EXPECT_EQ(Str(Entry(doc, 1).m_strVersion), "0001") << "the case variant is another service";

  // Of two lines with one key, the first is replaced.
  EXPECT_EQ(doc.AddService(Service("dup", "x", "p", "0100")), 1);
  EXPECT_EQ(Str(Entry(doc, 2).m_strVersion), "0100");
  EXPECT_EQ(Str(Entry(doc, 3).m_strVersion), "0002");
}

TEST_F(UKDLOpenTest, AddServiceInsertsNewKeysBeforeTheLastLine) {
  ASSERT_EQ(doc.InitUKDLDoc(false), 1);
  const int nLines = doc.m_arrLines.GetSize();
  EXPECT_EQ(doc.AddService(Service("MAIL", "send", "example", "0001")), 1);
  ASSERT_EQ(doc.m_arrLines.GetSize(), nLines + 1);
  // The closing tag was at nLines - 1. The new line takes that index and pushes the tag to nLines,
  // while the new entry goes to the end of the array, at index 5.
  EXPECT_EQ(FindLine(doc, "service", "name", "MAIL"), nLines - 1) << "after the input block, before </ukdl>";
  EXPECT_EQ(Line(doc, nLines).GetType(), XMLLINE_CLOSE);
  ASSERT_EQ(doc.m_arrServices.GetSize(), 6);
  EXPECT_EQ(Str(Entry(doc, 5).m_strName), "MAIL");

  // An index of only the root's two lines gets the service between them.
  CUKDLDoc bare;
  ASSERT_EQ(bare.SetXMLDoc("<ukdl></ukdl>"), XMLDOC_LOAD_OK);
  EXPECT_EQ(bare.AddService(Service("a", "b", "c", "0001")), 1);
  ASSERT_EQ(bare.m_arrLines.GetSize(), 3);
  EXPECT_TRUE(Line(bare, 1).IsElementOK("service"));
  const char* order[] = {"name", "extend", "provider", "version", "position"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Str(Line(bare, 1).GetAttrName(i)), order[i]);
}

TEST(UKDLEdit, NothingEnteredIsAFailure) {
  CUKDLDoc empty;
  EXPECT_EQ(empty.AddService(Service("a", "b", "c", "0001")), 0) << "an index without lines takes nothing";
  EXPECT_EQ(empty.m_arrLines.GetSize(), 0);
  EXPECT_EQ(empty.m_arrServices.GetSize(), 0);

  // Entries out of step with the lines: the entry exists, its line does not.
  CUKDLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc(IndexWith(ServiceLine("a", "b", "c", "0001")).c_str()), XMLDOC_LOAD_OK);
  // Builds the entries from the lines without a full opening. Deleting the line directly
  // afterwards leaves its entry behind.
  CUKDLDocTestAccess::InitKBIndex(doc);
  doc.DelLine(FindLine(doc, "service", "name", "a"));
  const int nLines = doc.m_arrLines.GetSize();
  EXPECT_EQ(doc.AddService(Service("a", "b", "c", "0002")), 0);
  EXPECT_EQ(doc.m_arrLines.GetSize(), nLines);
  // The entry keeps its old version when no line could be replaced, so memory does not run ahead
  // of the index.
  EXPECT_EQ(Str(Entry(doc, 0).m_strVersion), "0001");
}

TEST_F(UKDLOpenTest, DelServiceRemovesOneLineByKeyOnly) {
  ASSERT_EQ(doc.InitUKDLDoc(false), 1);
  const int nLines = doc.m_arrLines.GetSize();

  // Differs from the stored key only in the case of the provider, which is enough for no match.
  CUKDLService missing = Service("mail", "send", "EXAMPLE", "0003");
  EXPECT_EQ(doc.DelService(&missing), 0);
  EXPECT_EQ(doc.m_arrLines.GetSize(), nLines);
  EXPECT_EQ(doc.m_arrServices.GetSize(), 5);

  // Version and position do not matter; of two duplicates the first goes.
  CUKDLService dup = Service("dup", "x", "p", "9999", "nowhere");
  EXPECT_EQ(doc.DelService(&dup), 1);
  EXPECT_EQ(doc.m_arrLines.GetSize(), nLines - 1);
  ASSERT_EQ(doc.m_arrServices.GetSize(), 4);
  // Entry 2 is now the former entry 3, since the later entries move down by one.
  EXPECT_EQ(Str(Entry(doc, 2).m_strVersion), "0002");

  // The document's own entry may be passed.
  EXPECT_EQ(doc.DelService(static_cast<CUKDLService*>(doc.m_arrServices[0])), 1);
  // The argument is itself the entry being removed, so the pointer must not be used after the
  // call. Entry 0 is then "Mail", which the exact search for "mail" does not find.
  ASSERT_EQ(doc.m_arrServices.GetSize(), 3);
  EXPECT_EQ(Str(Entry(doc, 0).m_strName), "Mail");
  EXPECT_EQ(FindLine(doc, "service", "name", "mail"), -1);
}

TEST_F(UKDLOpenTest, DelServiceAllRemovesEveryLineOfTheKey) {
  // The matching lines are first, fourth and fifth. This covers matches that are apart as well as
  // two neighbours, where stepping on after a removal would skip the second.
  WriteBytes(files.index, IndexWith(ServiceLine("dup", "x", "p", "0001") + ServiceLine("Dup", "x", "p", "0001") +
                                   ServiceLine("keep", "x", "p", "0001") + ServiceLine("dup", "x", "p", "0002") +
                                   ServiceLine("dup", "x", "p", "0003")));
  ASSERT_EQ(doc.InitUKDLDoc(false), 1);
  const int nLines = doc.m_arrLines.GetSize();

  CUKDLService missing = Service("dup", "x", "P", "0001");
  EXPECT_EQ(doc.DelServiceAll(&missing), 0);
  EXPECT_EQ(doc.DelServiceAll(nullptr), 0);
  EXPECT_EQ(doc.m_arrLines.GetSize(), nLines);

  // The document's own entry may be passed, as to DelService.
  EXPECT_EQ(doc.DelServiceAll(static_cast<CUKDLService*>(doc.m_arrServices[0])), 3);
  EXPECT_EQ(doc.m_arrLines.GetSize(), nLines - 3);
  ASSERT_EQ(doc.m_arrServices.GetSize(), 2);
  EXPECT_EQ(Str(Entry(doc, 0).m_strName), "Dup");
  EXPECT_EQ(Str(Entry(doc, 1).m_strName), "keep");
  EXPECT_EQ(FindLine(doc, "service", "name", "dup"), -1);
}

}  // namespace
