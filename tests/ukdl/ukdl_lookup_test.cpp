// Service lookup through the index, import from the web knowledge base, the
// not-supported message, and the refresh. The web knowledge base is loaded
// directly here; the loader's own path is tested with threads elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/resource.h"
#include "ukdl/UKDLDoc.h"
#include "ukdl_test_util.h"

namespace {

// Local: mail/send/example 0003 and a definition the index does not know.
// Web: mail at 0004 with another url, news (a new service), and weather.
class UKDLLookupTest : public ::testing::Test {
 protected:
  // The index lists mail and ghost, but the local file defines only mail, so ghost is an entry
  // without a definition. Opening with false starts no loader, and the web knowledge base stays
  // unloaded until a test asks for it.
  void SetUp() override {
    WriteBytes(files.index, IndexWith(ServiceLine("mail", "send", "example", "0003") +
                                     ServiceLine("ghost", "e", "p", "0001")));
    WriteBytes(files.local, Widl(WidlService("mail", "send", "example", "0003", "http://local/mail", "0000")));
    WriteBytes(files.web, Widl(WidlService("mail", "send", "example", "0004", "http://web/mail", "0000") +
                              WidlService("news", "read", "example", "0007", "http://web/news", "0001")));
    files.Point(doc);
    ASSERT_EQ(doc.InitUKDLDoc(false), 1);
  }

  // Sets by hand the state that the info window's handler would set after a good load. A test that
  // writes its own web file must do so before this call, because the file is read here.
  void WebReady() {
    ASSERT_EQ(doc.LoadWidlKBByDirect(), 1);
    doc.m_nWebKBState = 0;
  }

  KBFiles files;
  CUKDLDoc doc;
  MessageBoxRecorder boxes;
};

TEST_F(UKDLLookupTest, IndexedServiceComesFromTheLocalKBInEveryState) {
  WebReady();
  // The web file offers mail 0004, but an indexed service is answered from the local definition
  // 0003 whatever the state, so a newer web version reaches lookups only through a refresh.
  for (int state : {1, 0, -1}) {
    SCOPED_TRACE(state);
    doc.m_nWebKBState = state;
    CWIDLService service;
    EXPECT_EQ(doc.GetService("mail", "send", "example", service), 1);
    EXPECT_EQ(Str(service.m_strUrl), "http://local/mail");
    EXPECT_EQ(Str(service.m_strVer), "0003");
    EXPECT_EQ(doc.GetKBPos("mail", "send", "example"), files.local);
  }
  EXPECT_TRUE(boxes.m_texts.empty());
}

TEST_F(UKDLLookupTest, IndexedButMissingLocallyFillsNothing) {
  WebReady();
  CWIDLService service;
  service.m_strUrl = "untouched";
  // An index entry ends the search even when nothing stands behind it: the web knowledge base is
  // not asked, the caller's record keeps its content, and the result is 0 without a message.
  EXPECT_EQ(doc.GetService("ghost", "e", "p", service), 0);
  EXPECT_EQ(Str(service.m_strUrl), "untouched");
  EXPECT_TRUE(boxes.m_texts.empty()) << "the index knows it: not a case for the message";
}

TEST_F(UKDLLookupTest, OtherPositionLeavesTheRecordAlone) {
  // The entry still carries the path it got at the opening, which no longer equals the current
  // local path. GetService then returns 1 because the index knows the service, but leaves the
  // record unfilled, so a result of 1 alone does not prove that the record holds a definition.
  doc.m_strLocalKBFile = files.dir.Path("moved.widl");  // no rebuild: entries keep the old path
  CWIDLService service;
  service.m_strUrl = "untouched";
  EXPECT_EQ(doc.GetService("mail", "send", "example", service), 1);
  EXPECT_EQ(Str(service.m_strUrl), "untouched");
}

TEST_F(UKDLLookupTest, ImportsAServiceOnlyTheWebKBHas) {
  WebReady();
  // The bytes of both files are kept because an import has to reach the disk twice: the definition
  // goes into the local file and the entry into the index.
  const std::string localBefore = ReadBytes(files.local);
  const std::string indexBefore = ReadBytes(files.index);

  CWIDLService service;
  EXPECT_EQ(doc.GetService("news", "read", "example", service), 1);
  EXPECT_EQ(Str(service.m_strUrl), "http://web/news");
  EXPECT_TRUE(boxes.m_texts.empty());
  EXPECT_NE(ReadBytes(files.local), localBefore);
  EXPECT_NE(ReadBytes(files.index), indexBefore);

  // Both files as another opening reads them.
  CUKDLDoc reopened;
  files.Point(reopened);
  ASSERT_EQ(reopened.InitUKDLDoc(false), 1);
  // Mail and ghost keep places 0 and 1, and the imported news is appended as entry 2.
  ASSERT_EQ(reopened.m_arrServices.GetSize(), 3);
  EXPECT_EQ(Str(Entry(reopened, 2).m_strName), "news");
  EXPECT_EQ(Str(Entry(reopened, 2).m_strVersion), "0007") << "the index records the web version";
  const int nLine = FindLine(reopened, "service", "name", "news");
  ASSERT_GE(nLine, 0);
  // The saved line points to the local file, not the web file, since the definition was copied
  // there.
  EXPECT_EQ(Line(reopened, nLine).GetAttrValue("position"), files.local);
  ASSERT_NE(reopened.m_pLocalKB->GetService("news", "read", "example"), nullptr);

  // A second request is answered by the index, without the web.
  doc.m_nWebKBState = 1;
  CWIDLService again;
  EXPECT_EQ(doc.GetService("news", "read", "example", again), 1);
  EXPECT_EQ(Str(again.m_strUrl), "http://web/news");
}

TEST_F(UKDLLookupTest, ImportEntersTheCallersSpelling) {
  // The web knowledge base holds keys lowered; the index gets what the
  // caller passed, and only an exact key finds the web definition.
  WriteBytes(files.web, Widl(WidlService("Radio", "Play", "Example", "0002", "http://web/radio", "0000")));
  WebReady();
  CWIDLService service;
  // The web definition is held under the key radio, so asking for Radio misses it and shows one
  // message. The lowered request that follows is found, imported and entered as the third entry.
  EXPECT_EQ(doc.GetService("Radio", "Play", "Example", service), 0);
  ASSERT_EQ(boxes.m_texts.size(), 1u);
  EXPECT_EQ(doc.GetService("radio", "play", "example", service), 1);
  ASSERT_EQ(doc.m_arrServices.GetSize(), 3);
  EXPECT_EQ(Str(Entry(doc, 2).m_strName), "radio");
}

TEST_F(UKDLLookupTest, UnknownServiceOnlyMessagesInStateZero) {
  const std::string localBefore = ReadBytes(files.local);
  const std::string indexBefore = ReadBytes(files.index);
  // The web knowledge base is loaded without WebReady so that the loop can set the states itself.
  // News is present in memory, which shows that the state, not missing data, prevents the import.
  ASSERT_EQ(doc.LoadWidlKBByDirect(), 1);
  for (int state : {1, -1}) {
    SCOPED_TRACE(state);
    doc.m_nWebKBState = state;
    CWIDLService service;
    // Outside state 0 a miss in the index is silent: no import, no message and no file write,
    // because the web content is either not ready or failed to load.
    EXPECT_EQ(doc.GetService("news", "read", "example", service), 0) << "no import outside state 0";
    EXPECT_TRUE(doc.GetKBPos("news", "read", "example").IsEmpty());
  }
  EXPECT_TRUE(boxes.m_texts.empty());
  EXPECT_EQ(ReadBytes(files.local), localBefore);
  EXPECT_EQ(ReadBytes(files.index), indexBefore);

  doc.m_nWebKBState = 0;
  CWIDLService service;
  service.m_strUrl = "untouched";
  const char* const kProvider = "\xD6\xD0\xCE\xC4";  // "中文"
  EXPECT_EQ(doc.GetService("nowhere", "x", kProvider, service), 0);
  EXPECT_EQ(Str(service.m_strUrl), "untouched");
  ASSERT_EQ(boxes.m_texts.size(), 1u);
  const std::string& text = boxes.m_texts[0];
  const std::string head = kMsgHead + kProvider + kMsgOn + "nowhere" + kMsgMiddle;
  EXPECT_EQ(text.substr(0, head.size()), head) << "provider first, service name second";
  // Something must stand between the fixed head and tail. The check also protects the length
  // computed below, which is unsigned and would wrap round to a huge value if the text were
  // shorter than the two together.
  ASSERT_GT(text.size(), head.size() + kMsgTail.size());
  EXPECT_EQ(text.substr(text.size() - kMsgTail.size()), kMsgTail);
  const std::string address = text.substr(head.size(), text.size() - head.size() - kMsgTail.size());
  EXPECT_NE(address.find('@'), std::string::npos) << address;
  EXPECT_EQ(boxes.m_types[0], 0u);
  EXPECT_EQ(boxes.m_helps[0], 0u);
}

TEST_F(UKDLLookupTest, MessageComesFromThisModuleAndRestoresTheHostsResources) {
  // A host string 4 of its own must not be the one shown, and the host's
  // resource handle is current again afterwards, also when the box throws.
  static const TARVIK_STRINGRES kHostStrings[] = {{IDS_SERVICE_NOT_SUPPORTED, 0x0409, "host %s %s", 10}};
  static const TARVIK_RESOURCE_TABLE kHostTable = {kHostStrings, 1, nullptr, 0};
  AfxSetProgramResources(&kHostTable);
  const HINSTANCE hHost = AfxGetProgramHandle();
  const HINSTANCE hBefore = AfxGetResourceHandle();
  // Makes the host's handle current, as it would be when a host program calls the lookup. The
  // lookup has to switch to its own module for the text and then put this handle back.
  AfxSetResourceHandle(hHost);

  WebReady();
  CWIDLService service;
  EXPECT_EQ(doc.GetService("nowhere", "x", "p", service), 0);
  ASSERT_EQ(boxes.m_texts.size(), 1u);
  EXPECT_EQ(boxes.m_texts[0].substr(0, kMsgHead.size()), kMsgHead);
  EXPECT_EQ(AfxGetResourceHandle(), hHost);

  struct Thrown {};
  // The exception leaves GetService through the message box, so the handle comes back only if it
  // is restored during unwinding and not just on the normal return path.
  AfxMessageBoxHandler previous = AfxSetMessageBoxHandler([](const char*, UINT, UINT) -> int { throw Thrown(); });
  EXPECT_THROW(doc.GetService("nowhere", "x", "p", service), Thrown);
  AfxSetMessageBoxHandler(previous);
  EXPECT_EQ(AfxGetResourceHandle(), hHost);

  // Handle and string table are process-wide, so both are put back for the tests that run later in
  // the same process.
  AfxSetResourceHandle(hBefore);
  AfxSetProgramResources(nullptr);
}

TEST_F(UKDLLookupTest, FailedLocalSaveLeavesTheIndexUntouched) {
  WebReady();
  const std::string indexBefore = ReadBytes(files.index);
  FailSavesOf failing(files.local);
  // The replacement lives on this test's stack, so the previous file system must be back before
  // the function ends. Nothing between the two Install calls can return early.
  CXMLFileSystem* previous = CXMLFileSystem::Install(&failing);
  CWIDLService service;
  EXPECT_EQ(doc.GetService("news", "read", "example", service), 0);
  CXMLFileSystem::Install(previous);

  EXPECT_EQ(boxes.m_texts.size(), 1u) << "reported as a service found nowhere";
  // The result 0 and the message look the same as for an unknown service; GetLastImportError is
  // what tells a failed save from a service that does not exist.
  EXPECT_EQ(doc.GetLastImportError(), UKDL_IMPORT_LOCAL_NOT_SAVED);
  EXPECT_EQ(ReadBytes(files.index), indexBefore);
  // The definition is saved before the entry is made, so this failure leaves no index entry that
  // points to nothing.
  EXPECT_EQ(doc.m_arrServices.GetSize(), 2) << "no entry for a definition that was not kept";
  EXPECT_EQ(doc.m_pLocalKB->GetService("news", "read", "example"), nullptr)
      << "memory goes back to what the file holds";
}

// A local knowledge base that cannot take a definition: the import saves
// nothing and enters nothing, and says why.
TEST_F(UKDLLookupTest, RefusedLocalAdditionEntersNothing) {
  struct Case {
    const char* name;
    std::string local;
    int editError;
  };
  const Case cases[] = {
      {"no lines", "", WIDL_EDIT_NO_LINES},
      {"a text file", "not a knowledge base\n", WIDL_EDIT_NO_ROOT},
      {"the index itself", IndexWith(ServiceLine("mail", "send", "example", "0003")), WIDL_EDIT_NO_ROOT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(files.local, c.local);
    // Opening again rereads the replaced local file and drops what the case before left in memory.
    // It returns 1 even when that file is not a usable knowledge base; the trouble shows at the
    // first import.
    ASSERT_EQ(doc.InitUKDLDoc(false), 1);
    WebReady();
    const std::string indexBefore = ReadBytes(files.index);
    // The recorder collects over all cases, so it is emptied for the count of one message to hold
    // in each round.
    boxes.m_texts.clear();
    CWIDLService service;
    EXPECT_EQ(doc.GetService("news", "read", "example", service), 0);
    EXPECT_EQ(doc.GetLastImportError(), UKDL_IMPORT_REFUSED);
    // The import error says only that the addition was refused; the local document keeps the more
    // exact cause.
    EXPECT_EQ(doc.m_pLocalKB->GetLastEditError(), c.editError);
    EXPECT_EQ(ReadBytes(files.index), indexBefore);
    EXPECT_EQ(ReadBytes(files.local), c.local);
    EXPECT_EQ(doc.m_arrServices.GetSize(), 2) << "no entry without a definition behind it";
    EXPECT_EQ(boxes.m_texts.size(), 1u) << "reported as a service found nowhere";
  }
}

TEST_F(UKDLLookupTest, ImportErrorSaysWhatTheLastLookupDid) {
  CWIDLService service;
  WebReady();
  EXPECT_EQ(doc.GetService("nowhere", "e", "p", service), 0);
  EXPECT_EQ(doc.GetLastImportError(), UKDL_IMPORT_NOT_IN_WEB);
  // A lookup that needs no import also resets the error, so the NOT_IN_WEB of the request before
  // does not linger.
  EXPECT_EQ(doc.GetService("mail", "send", "example", service), 1);  // the index knows it
  EXPECT_EQ(doc.GetLastImportError(), UKDL_IMPORT_OK);
  EXPECT_EQ(doc.GetService("news", "read", "example", service), 1);
  EXPECT_EQ(doc.GetLastImportError(), UKDL_IMPORT_OK);

  // An index that cannot be saved: the import counts, and says so.
  FailSavesOf failing(files.index);
  CXMLFileSystem* previous = CXMLFileSystem::Install(&failing);
  // News is in the index by now and would not be imported again, so the web document gets new
  // content in memory with a service that the index does not know.
  doc.m_pWebKB->m_strFileName = files.web;
  ASSERT_EQ(doc.m_pWebKB->SetXMLDoc(Widl(WidlService("other", "e", "p", "0001", "w", "0000")).c_str()),
            XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.m_pWebKB->InitWidlDoc(), 1);
  // Asking for the position alone also triggers the import. It returns the local path although the
  // index was not saved, because the definition itself was stored and just the index file lags
  // behind.
  EXPECT_EQ(doc.GetKBPos("other", "e", "p"), files.local);
  CXMLFileSystem::Install(previous);
  EXPECT_EQ(doc.GetLastImportError(), UKDL_IMPORT_INDEX_NOT_SAVED);
}

TEST_F(UKDLLookupTest, LocalPositionScanStopsAtTheLastEntry) {
  // Lines added by other means than the editing operations: more service
  // lines than entries.
  CXMLLine* pLine = new CXMLLine(doc.m_strLineContext);
  ASSERT_EQ(pLine->SetLine("<service name=\"extra\" extend=\"\" provider=\"\"/>", TRUE, -1), TRUE);
  doc.AddLine(1, pLine);
  // Three service lines face two entries. A scan that trusted the line count would read entry 2,
  // which does not exist; ghost, the last real entry, must still be found.
  ASSERT_EQ(CUKDLDocTestAccess::GetServiceNum(doc), 3);
  ASSERT_EQ(doc.m_arrServices.GetSize(), 2);
  EXPECT_TRUE(doc.GetKBPos("extra", "", "").IsEmpty());
  EXPECT_EQ(doc.GetKBPos("ghost", "e", "p"), files.local);
}

TEST_F(UKDLLookupTest, LaterDuplicateGivesThePosition) {
  WriteBytes(files.index, IndexWith(ServiceLine("mail", "send", "example", "0001") +
                                   ServiceLine("mail", "send", "example", "0002")));
  ASSERT_EQ(doc.InitUKDLDoc(false), 1);
  // Make the two entries differ in position, as a host changing paths would.
  static_cast<CUKDLService*>(doc.m_arrServices[1])->m_strPosition = "second";
  EXPECT_EQ(Str(doc.GetKBPos("mail", "send", "example")), "second");
}

TEST_F(UKDLLookupTest, DuplicateBeyondTheServiceLinesYieldsToTheEarlierOne) {
  WriteBytes(files.index, IndexWith(ServiceLine("mail", "send", "example", "0001") +
                                   ServiceLine("other", "e", "p", "0001") +
                                   ServiceLine("mail", "send", "example", "0002")));
  ASSERT_EQ(doc.InitUKDLDoc(false), 1);
  static_cast<CUKDLService*>(doc.m_arrServices[0])->m_strPosition = "first";
  static_cast<CUKDLService*>(doc.m_arrServices[2])->m_strPosition = "third";
  EXPECT_EQ(Str(doc.GetKBPos("mail", "send", "example")), "third");
  // A service line removed behind the entries' back: only the first two
  // entries count, and of the two matching entries only the first does.
  int nLine = doc.GetTagLine(0, "service");
  ASSERT_GE(nLine, 0);
  ASSERT_EQ(doc.DelLine(nLine), 1);
  ASSERT_EQ(CUKDLDocTestAccess::GetServiceNum(doc), 2);
  EXPECT_EQ(Str(doc.GetKBPos("mail", "send", "example")), "first");
  ASSERT_EQ(doc.DelLine(doc.GetTagLine(0, "service")), 1);
  EXPECT_EQ(Str(doc.GetKBPos("mail", "send", "example")), "first");
  ASSERT_EQ(doc.DelLine(doc.GetTagLine(0, "service")), 1);
  EXPECT_TRUE(doc.GetKBPos("mail", "send", "example").IsEmpty());
}

// ---- Refresh -------------------------------------------------------------------------------

TEST_F(UKDLLookupTest, UpdateKBWithoutWebKB) {
  EXPECT_EQ(doc.UpdateKB(), 0);
  CUKDLDoc empty;
  ASSERT_EQ(empty.SetXMLDoc("<ukdl></ukdl>"), XMLDOC_LOAD_OK);
  // A web knowledge base exists but there are no entries to compare, so the refresh counts as done
  // and the two lines of the document stay as they were.
  empty.m_pWebKB = new CWIDLDoc;
  EXPECT_EQ(empty.UpdateKB(), 1);
  EXPECT_EQ(empty.m_arrLines.GetSize(), 2);
}

TEST(UKDLRefresh, ReimportsExactlyTheEntriesWhoseWebVersionDiffers) {
  KBFiles files;
  // Index entries: current, stale, absent from the web, case variant of a
  // stale web service, and one whose web definition has no version.
  WriteBytes(files.index, IndexWith(ServiceLine("same", "e", "p", "0005") + ServiceLine("stale", "e", "p", "0001") +
                                   ServiceLine("local", "e", "p", "0001") + ServiceLine("Case", "e", "p", "0001") +
                                   ServiceLine("nover", "e", "p", "0000")));
  // The local versions are all 0010, unlike any version in the index or the web file, so the final
  // numbers show which definitions were written again.
  WriteBytes(files.local, Widl(WidlService("same", "e", "p", "0010", "l", "0000") +
                              WidlService("stale", "e", "p", "0010", "l", "0001") +
                              WidlService("local", "e", "p", "0010", "l", "0002") +
                              WidlService("case", "e", "p", "0010", "l", "0003") +
                              WidlService("nover", "e", "p", "0010", "l", "0004")));
  WriteBytes(files.web, Widl(WidlService("same", "e", "p", "0005", "w", "0000") +
                            WidlService("stale", "e", "p", "0002", "w", "0001") +
                            WidlService("case", "e", "p", "0009", "w", "0002") +
                            WidlService("nover", "e", "p", "", "w", "0003")));
  CUKDLDoc doc;
  files.Point(doc);
  ASSERT_EQ(doc.InitUKDLDoc(false), 1);
  ASSERT_EQ(doc.LoadWidlKBByDirect(), 1);

  // The first round turns stale from 0001 to the web's 0002 in the index and from 0010 to 0011
  // locally. The second round finds the index equal to the web and must change nothing; another
  // import would give 0012.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(doc.UpdateKB(), 1);
    // Only the second value moves. Case stays at 0001 although the web has 0009, because its
    // version is found ignoring case while the import needs the exact key, and nover stays because
    // the web gives no version to compare.
    const char* const wantIndex[] = {"0005", "0002", "0001", "0001", "0000"};
    ASSERT_EQ(doc.m_arrServices.GetSize(), 5) << "entries keep their places";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Str(Entry(doc, i).m_strVersion), wantIndex[i]) << i;

    // Only "stale" was entered into the local knowledge base again: a
    // replacement there writes the stored version plus one, once.
    CWIDLDoc local;
    // A separate document reads the file, so the versions checked are those on disk and not those
    // in the document's memory.
    ASSERT_EQ(local.LoadXMLDoc(files.local), XMLDOC_LOAD_OK);
    ASSERT_EQ(local.InitWidlDoc(), 1);
    const char* const names[] = {"same", "stale", "local", "case", "nover"};
    const char* const wantLocal[] = {"0010", "0011", "0010", "0010", "0010"};
    for (int i = 0; i < 5; ++i) {
      const CWIDLService* p = local.GetService(names[i], "e", "p");
      ASSERT_NE(p, nullptr) << names[i];
      EXPECT_EQ(Str(p->m_strVer), wantLocal[i]) << names[i];
    }
  }
}

// Outdated entries the refresh could not re-import stay listed with their
// reasons until the next refresh; those it re-imported do not.
TEST(UKDLRefresh, KeepsWhatItCouldNotReimportWithTheReason) {
  struct Case {
    const char* name;
    std::string local;     // the local knowledge base's file
    bool failLocalSave;
    int reason;            // for the two outdated entries
    int editError;
  };
  const std::string good = Widl(WidlService("a", "e", "p", "0001", "l", "0000") +
                                WidlService("b", "e", "p", "0001", "l", "0001"));
  const Case cases[] = {
      {"saved", good, false, UKDL_IMPORT_OK, WIDL_EDIT_OK},
      {"local knowledge base not saved", good, true, UKDL_IMPORT_LOCAL_NOT_SAVED, WIDL_EDIT_OK},
      {"local knowledge base without lines", "", false, UKDL_IMPORT_REFUSED, WIDL_EDIT_NO_LINES},
      {"local file not a knowledge base", "<list><item/></list>", false, UKDL_IMPORT_REFUSED, WIDL_EDIT_NO_ROOT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KBFiles files;
    // The entry same is current and must not appear among the failures. The rest are expected in
    // index order: a, b and then Case.
    WriteBytes(files.index, IndexWith(ServiceLine("a", "e", "p", "0001") + ServiceLine("same", "e", "p", "0005") +
                                     ServiceLine("b", "e", "p", "0001") + ServiceLine("Case", "e", "p", "0001")));
    WriteBytes(files.local, c.local);
    WriteBytes(files.web, Widl(WidlService("a", "e", "p", "0002", "w", "0000") +
                              WidlService("same", "e", "p", "0005", "w", "0001") +
                              WidlService("b", "e", "p", "0003", "w", "0002") +
                              WidlService("case", "e", "p", "0009", "w", "0003")));
    CUKDLDoc doc;
    files.Point(doc);
    ASSERT_EQ(doc.InitUKDLDoc(false), 1);
    ASSERT_EQ(doc.LoadWidlKBByDirect(), 1);
    FailSavesOf failing(files.local);
    // The failing file system is installed only for the case that asks for it, and previous is
    // used again only under the same condition, so its null in the other cases is never installed.
    CXMLFileSystem* previous = c.failLocalSave ? CXMLFileSystem::Install(&failing) : nullptr;
    EXPECT_EQ(doc.UpdateKB(), 1);
    if (c.failLocalSave) CXMLFileSystem::Install(previous);

    struct Want {
      const char* name;
      const char* version;
      const char* web;
      int reason;
      int editError;
    };
    std::vector<Want> want;
    if (c.reason != UKDL_IMPORT_OK) {
      want.push_back({"a", "0001", "0002", c.reason, c.editError});
      want.push_back({"b", "0001", "0003", c.reason, c.editError});
    }
    // Found by the version query ignoring case, never imported.
    want.push_back({"Case", "0001", "0009", UKDL_IMPORT_NOT_IN_WEB, WIDL_EDIT_OK});
    ASSERT_EQ(doc.GetRefreshFailureCount(), static_cast<int>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
      const CUKDLRefreshFailure* f = doc.GetRefreshFailure(static_cast<int>(i));
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(Str(f->m_strName), want[i].name);
      EXPECT_EQ(Str(f->m_strExtend), "e");
      EXPECT_EQ(Str(f->m_strProvider), "p");
      EXPECT_EQ(Str(f->m_strVersion), want[i].version);
      EXPECT_EQ(Str(f->m_strWebVersion), want[i].web);
      EXPECT_EQ(f->m_nReason, want[i].reason);
      EXPECT_EQ(f->m_nEditError, want[i].editError);
      // The step is filled in only when a save was attempted and failed; a refused addition and a
      // key missing from the web never get as far as saving.
      EXPECT_EQ(f->m_nSaveFailStep, want[i].reason == UKDL_IMPORT_LOCAL_NOT_SAVED ? XMLDOC_STEP_RENAME
                                                                                  : XMLDOC_STEP_NONE);
    }
    // An index below zero or equal to the count gives null, so callers can test the pointer
    // instead of the range.
    EXPECT_EQ(doc.GetRefreshFailure(-1), nullptr);
    EXPECT_EQ(doc.GetRefreshFailure(static_cast<int>(want.size())), nullptr);
    EXPECT_EQ(Str(Entry(doc, 0).m_strVersion), c.reason == UKDL_IMPORT_OK ? "0002" : "0001");

    // The next refresh starts its own list (saves work again now).
    ASSERT_EQ(doc.DelServiceAll(static_cast<CUKDLService*>(doc.m_arrServices[3])), 1);
    EXPECT_EQ(doc.UpdateKB(), 1);
    EXPECT_EQ(doc.GetRefreshFailureCount(), c.reason == UKDL_IMPORT_REFUSED ? 2 : 0);
  }
}

}  // namespace

namespace {

std::string DataFile(const char* name) { return TestDataPath(std::string("ukdl/") + name); }

TEST(UKDLImportGBK, KeepsTheBytesOfChineseKeys) {
  // "天气", "today" and "學說" as the caller passes them: the web reader
  // lowered "Today" and left the trail bytes 'W' and 'f' of 學說 alone.
  const CString kName("\xCC\xEC\xC6\xF8");
  // The second byte of the first character is 0x57, the ASCII code of W. Lowering byte by byte
  // would make it 0x77, and this key would no longer match the one in the web knowledge base.
  const CString kProvider("\x8C\x57\xD5\x66");
  KBFiles files;
  // Index and local file start empty, so whatever the reopened document holds was put there by the
  // import.
  WriteBytes(files.index, IndexWith(""));
  WriteBytes(files.local, Widl(""));
  WriteBytes(files.web, ReadBytes(DataFile("gbk-web.widl").c_str()));
  CUKDLDoc doc;
  files.Point(doc);
  ASSERT_EQ(doc.InitUKDLDoc(false), 1);
  ASSERT_EQ(doc.LoadWidlKBByDirect(), 1);
  doc.m_nWebKBState = 0;

  CWIDLService service;
  ASSERT_EQ(doc.GetService(kName, "today", kProvider, service), 1);
  EXPECT_EQ(Str(service.m_strUrl), "http://weather.example.org/\xB2\xE9\xD1\xAF");  // ".../查询"

  CUKDLDoc reopened;
  files.Point(reopened);
  ASSERT_EQ(reopened.InitUKDLDoc(false), 1);
  ASSERT_EQ(reopened.m_arrServices.GetSize(), 1);
  EXPECT_EQ(Entry(reopened, 0).m_strName, kName);
  EXPECT_EQ(Entry(reopened, 0).m_strProvider, kProvider);
  EXPECT_EQ(Str(Entry(reopened, 0).m_strVersion), "0012");
  CWIDLService local;
  EXPECT_EQ(reopened.GetService(kName, "today", kProvider, local), 1);
  // The variable of the input binding came along with the service, so the local file has a
  // definition that is complete without the web file.
  ASSERT_EQ(local.m_InputBinding.m_arrVariables.GetSize(), 1);
}

}  // namespace
