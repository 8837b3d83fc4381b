// The library end to end in a host written as a desktop application would
// be: the test thread is the user-interface thread; it makes the shell and a
// hidden window of its own, fills in the paths and both window handles,
// opens the index with the web part, and pumps messages with a deadline
// while the loader parses the web knowledge base on its own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell_test_host.h"
#include "shell/Tarvik.h"
#include "ukdl/UKDLDoc.h"
#include "widl/WIDLDoc.h"

namespace {

// A name whose second character has the trail byte 'K' (並, 0x81 0x4B): a
// reader that lowered it would never find the service again.
const char kWebOnlyName[] = "find\x81\x4B";

const char kIndex[] =
    "<ukdl url=\"http://kb.tarvik.example/query\" method=\"post\">\n"
    "<auth name=\"tester\" id=\"null\" date=\"2024-01-01\"/>\n"
    "<service name=\"mail\" extend=\"send\" provider=\"known.example\" version=\"0001\" position=\"x\"/>\n"
    "<service name=\"stale\" extend=\"query\" provider=\"p.example\" version=\"0001\" position=\"x\"/>\n"
    "<service name=\"gone\" extend=\"x\" provider=\"old.example\" version=\"0003\" position=\"x\"/>\n"
    "<input>\n"
    "<variable name=\"q\" formname=\"query\"/>\n"
    "</input>\n"
    "</ukdl>\n";

const char kLocalKB[] =
    "<widl version=\"2.0\">\n"
    "<service name=\"mail\" extend=\"send\" provider=\"known.example\" ver=\"0001\" url=\"http://local/mail\" "
    "method=\"post\" input=\"0000\"/>\n"
    "<binding name=\"0000\" type=\"input\">\n"
    "<variable name=\"to\" formname=\"rcpt\"/>\n"
    "</binding>\n"
    "<service name=\"stale\" extend=\"query\" provider=\"p.example\" ver=\"0001\" url=\"http://local/stale-old\"/>\n"
    "<service name=\"gone\" extend=\"x\" provider=\"old.example\" ver=\"0003\" url=\"http://local/gone\"/>\n"
    "</widl>\n";

// "mail" has the same version as the index (so it stays as it is locally),
// "stale" a newer one, "find並" is not held locally at all.
const char kWebKB[] =
    "<widl version=\"2.0\">\n"
    "<service name=\"mail\" extend=\"send\" provider=\"known.example\" ver=\"0001\" url=\"http://web/mail\"/>\n"
    "<service name=\"stale\" extend=\"query\" provider=\"p.example\" ver=\"0002\" url=\"http://web/stale-new\"/>\n"
    "<service name=\"find\x81\x4B\" extend=\"kw\" provider=\"web.example\" ver=\"0005\" url=\"http://web/find\" "
    "input=\"0001\"/>\n"
    "<binding name=\"0001\" type=\"input\">\n"
    "<variable name=\"keyword\" formname=\"k\"/>\n"
    "</binding>\n"
    "</widl>\n";

// The host's own string 4, which must never be what the module shows.
const TARVIK_STRINGRES kHostStrings[] = {{4u, 0x0409, "the host's own string 4", 23}};
const TARVIK_RESOURCE_TABLE kHostResources = {kHostStrings, 1, nullptr, 0};

struct Shown {
  std::string text;
  UINT nType;
  UINT nIDHelp;
  HINSTANCE hResource;  // current while the box was up
};

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AfxSetProgramResources(&kHostResources);
    m_hHost = AfxGetProgramHandle();
    AfxSetResourceHandle(m_hHost);
    AfxSetMessageBoxHandler([this](const char* text, UINT type, UINT help) {
      m_shown.push_back({text, type, help, AfxGetResourceHandle()});
      return IDOK;
    });
    m_doc = std::make_unique<CUKDLDoc>();
  }

  void TearDown() override {
    m_shell.m_pUKDLDoc = nullptr;
    m_doc.reset();
    AfxSetMessageBoxHandler(nullptr);
    AfxSetProgramResources(nullptr);
  }

  // Writes the files and opens the way a host does. The local knowledge
  // base lives in its own folder, so that a test can take the folder away.
  void Open(bool bWebKB, bool bShellKnowsDoc = true) {
    std::filesystem::create_directory(m_dir.Root() / "kb");
    WriteBytes(m_dir.Path("index.ukdl"), kIndex);
    WriteBytes(m_dir.Path("kb/local.widl"), kLocalKB);
    if (bWebKB) WriteBytes(m_dir.Path("web.widl"), kWebKB);

    ASSERT_TRUE(m_host.CreateMessageWindow());
    if (bShellKnowsDoc) m_shell.m_pUKDLDoc = m_doc.get();
    EXPECT_EQ(m_shell.GetInfoWnd(), nullptr);
    ASSERT_TRUE(m_shell.InitTarvik());
    EXPECT_EQ(AfxGetResourceHandle(), m_hHost);
    ASSERT_NE(m_shell.GetInfoWnd(), nullptr);

    m_doc->m_strUKDLFile = m_dir.Path("index.ukdl");
    m_doc->m_strLocalKBFile = m_dir.Path("kb/local.widl");
    m_doc->m_strWebKBFile = m_dir.Path("web.widl");
    m_doc->m_hNotifyWnd = m_host.GetSafeHwnd();
    m_doc->m_hInfoWnd = m_shell.GetInfoWnd();
    ASSERT_EQ(m_doc->InitUKDLDoc(true), 1);
    EXPECT_EQ(AfxGetResourceHandle(), m_hHost);
    ASSERT_NE(m_doc->m_pLoadThread, nullptr);
  }

  bool WaitForHost() {
    return AfxPumpMessagesUntil([this] { return !m_host.m_loaded.empty(); }, kDeadlineMs);
  }

  int Get(const char* name, const char* extend, const char* provider, CWIDLService* pService) {
    return m_doc->GetService(name, extend, provider, *pService);
  }

  // The service as a fresh document reads it from the file on disk.
  static CWIDLService ReadFromDisk(const CString& path, const char* name, const char* extend, const char* provider) {
    CWIDLDoc kb;
    CWIDLService service;
    EXPECT_EQ(kb.LoadXMLDoc(path), 4);
    kb.InitWidlDoc();
    if (CWIDLService* p = kb.GetService(name, extend, provider)) service = *p;
    return service;
  }

  // The index entries as a fresh document reads them from disk.
  std::vector<CUKDLService> IndexOnDisk() {
    CUKDLDoc index;
    index.m_strUKDLFile = m_doc->m_strUKDLFile;
    index.m_strLocalKBFile = m_doc->m_strLocalKBFile;
    EXPECT_EQ(index.InitUKDLDoc(false), 1);
    std::vector<CUKDLService> out;
    for (int i = 0; i < index.m_arrServices.GetSize(); ++i)
      out.push_back(*static_cast<CUKDLService*>(index.m_arrServices[i]));
    return out;
  }

  static const CUKDLService* Find(const std::vector<CUKDLService>& entries, const std::string& name) {
    for (const CUKDLService& e : entries)
      if (Str(e.m_strName) == name) return &e;
    return nullptr;
  }

  TempDir m_dir;
  CHostWnd m_host;
  CTarvik m_shell;
  std::unique_ptr<CUKDLDoc> m_doc;
  HINSTANCE m_hHost = nullptr;
  std::vector<Shown> m_shown;
};

TEST_F(EndToEndTest, LoadRefreshesTheIndexThenNotifiesTheHostOnce) {
  ASSERT_NO_FATAL_FAILURE(Open(true));

  // State 1: the loader owns the web knowledge base. Known services are
  // served locally; others are refused without a word.
  CWIDLService mail;
  EXPECT_EQ(Get("mail", "send", "known.example", &mail), 1);
  EXPECT_EQ(Str(mail.m_strUrl), "http://local/mail");
  ASSERT_EQ(mail.m_InputBinding.m_arrVariables.GetSize(), 1);
  CWIDLService none;
  EXPECT_EQ(Get(kWebOnlyName, "kw", "web.example", &none), 0);
  EXPECT_EQ(Get("nosuch", "x", "nobody.example", &none), 0);
  EXPECT_TRUE(m_shown.empty());
  EXPECT_EQ(AfxGetResourceHandle(), m_hHost);

  // What the host sees when its notification arrives.
  std::vector<CUKDLService> indexAtNotice;
  int stateAtNotice = 99;
  bool loaderAtNotice = true;
  m_host.m_onLoaded = [&] {
    indexAtNotice = IndexOnDisk();
    stateAtNotice = m_doc->m_nWebKBState;
    loaderAtNotice = m_doc->m_pLoadThread != nullptr;
  };
  ASSERT_TRUE(WaitForHost());
  ASSERT_TRUE(DrainThrough(m_host));
  ASSERT_EQ(m_host.m_loaded.size(), 1u);
  EXPECT_EQ(m_host.m_loaded[0].wParam, 1u);
  EXPECT_EQ(m_host.m_loaded[0].lParam, 0);
  EXPECT_EQ(stateAtNotice, 0);
  EXPECT_FALSE(loaderAtNotice);

  // The refresh had run: exactly the entry whose web version differs was
  // imported again, in the index and in the local knowledge base on disk.
  ASSERT_EQ(indexAtNotice.size(), 3u);
  EXPECT_EQ(Str(Find(indexAtNotice, "stale")->m_strVersion), "0002");
  EXPECT_EQ(Str(Find(indexAtNotice, "mail")->m_strVersion), "0001");
  EXPECT_EQ(Str(Find(indexAtNotice, "gone")->m_strVersion), "0003");
  const CString local = m_doc->m_strLocalKBFile;
  EXPECT_EQ(Str(ReadFromDisk(local, "stale", "query", "p.example").m_strUrl), "http://web/stale-new");
  EXPECT_EQ(Str(ReadFromDisk(local, "mail", "send", "known.example").m_strUrl), "http://local/mail");
  EXPECT_EQ(Str(ReadFromDisk(local, "gone", "x", "old.example").m_strUrl), "http://local/gone");

  // State 0: a known service is still the local one.
  CWIDLService again;
  EXPECT_EQ(Get("mail", "send", "known.example", &again), 1);
  EXPECT_EQ(Str(again.m_strUrl), "http://local/mail");
  EXPECT_TRUE(m_shown.empty());
}

TEST_F(EndToEndTest, ServiceOnlyOnTheWebIsImportedAndThenFoundInTheIndex) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  ASSERT_TRUE(WaitForHost());
  const std::string localBefore = ReadBytes(m_doc->m_strLocalKBFile);
  const std::string indexBefore = ReadBytes(m_doc->m_strUKDLFile);

  CWIDLService found;
  ASSERT_EQ(Get(kWebOnlyName, "kw", "web.example", &found), 1);
  EXPECT_EQ(Str(found.m_strUrl), "http://web/find");
  ASSERT_EQ(found.m_InputBinding.m_arrVariables.GetSize(), 1);
  EXPECT_EQ(Str(static_cast<CWIDLVariable*>(found.m_InputBinding.m_arrVariables[0])->m_strName), "keyword");
  EXPECT_TRUE(m_shown.empty());

  // Both files changed; the index entry has the caller's bytes, the web
  // version and the local knowledge base as its position.
  EXPECT_NE(ReadBytes(m_doc->m_strLocalKBFile), localBefore);
  EXPECT_NE(ReadBytes(m_doc->m_strUKDLFile), indexBefore);
  std::vector<CUKDLService> index = IndexOnDisk();
  const CUKDLService* entry = Find(index, kWebOnlyName);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Str(entry->m_strExtend), "kw");
  EXPECT_EQ(Str(entry->m_strProvider), "web.example");
  EXPECT_EQ(Str(entry->m_strVersion), "0005");
  EXPECT_EQ(Str(ReadFromDisk(m_doc->m_strLocalKBFile, kWebOnlyName, "kw", "web.example").m_strUrl),
            "http://web/find");

  // A second request is answered by the index, even with the web
  // knowledge base out of play.
  m_doc->m_nWebKBState = -1;
  CWIDLService second;
  EXPECT_EQ(Get(kWebOnlyName, "kw", "web.example", &second), 1);
  EXPECT_EQ(Str(second.m_strUrl), "http://web/find");
}

TEST_F(EndToEndTest, ServiceFoundNowhereShowsTheModulesMessageOnlyInState0) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  ASSERT_TRUE(WaitForHost());
  HINSTANCE module = nullptr;
  for (CDynLinkLibrary* p = AfxGetFirstDynLinkLibrary(); p != nullptr; p = p->m_pNextDLL) module = p->m_hModule;
  ASSERT_NE(module, nullptr);

  CWIDLService service;
  service.m_strUrl = "untouched";
  EXPECT_EQ(Get("nosuch", "x", "nobody.example", &service), 0);
  ASSERT_EQ(m_shown.size(), 1u);
  EXPECT_EQ(m_shown[0].text, NotSupportedText("nobody.example", "nosuch"));
  EXPECT_EQ(m_shown[0].nType, 0u);
  EXPECT_EQ(m_shown[0].nIDHelp, 0u);
  EXPECT_EQ(m_shown[0].hResource, module);
  EXPECT_EQ(AfxGetResourceHandle(), m_hHost);
  EXPECT_EQ(Str(service.m_strUrl), "untouched");

  // Capital letters never match the lowered web definitions.
  EXPECT_EQ(Get("Stale", "query", "p.example", &service), 0);
  ASSERT_EQ(m_shown.size(), 2u);
  EXPECT_EQ(m_shown[1].text, NotSupportedText("p.example", "Stale"));

  for (int state : {1, -1}) {
    SCOPED_TRACE(state);
    m_doc->m_nWebKBState = state;
    EXPECT_EQ(Get("nosuch", "x", "nobody.example", &service), 0);
    EXPECT_EQ(m_shown.size(), 2u);
  }

  // A message box that throws: the exception reaches the host, and the
  // host's resource handle is current again.
  m_doc->m_nWebKBState = 0;
  AfxSetMessageBoxHandler([](const char*, UINT, UINT) -> int { throw std::runtime_error("no desktop"); });
  bool thrown = false;
  try {
    Get("nosuch", "x", "nobody.example", &service);
  } catch (const std::runtime_error&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(AfxGetResourceHandle(), m_hHost);
}

TEST_F(EndToEndTest, FailedLocalSaveLeavesTheIndexUntouched) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  ASSERT_TRUE(WaitForHost());
  const std::string indexBefore = ReadBytes(m_doc->m_strUKDLFile);
  std::filesystem::remove_all(m_dir.Root() / "kb");  // no save can go there now

  CWIDLService service;
  EXPECT_EQ(Get(kWebOnlyName, "kw", "web.example", &service), 0);
  EXPECT_EQ(m_shown.size(), 1u);  // as for a service found nowhere
  EXPECT_EQ(ReadBytes(m_doc->m_strUKDLFile), indexBefore);
  for (int i = 0; i < m_doc->m_arrServices.GetSize(); ++i)
    EXPECT_NE(Str(static_cast<CUKDLService*>(m_doc->m_arrServices[i])->m_strName), kWebOnlyName);
}

TEST_F(EndToEndTest, MissingWebKnowledgeBaseFailsQuietly) {
  ASSERT_NO_FATAL_FAILURE(Open(false));
  ASSERT_TRUE(AfxPumpMessagesUntil([this] { return m_doc->m_nWebKBState != 1; }, kDeadlineMs));
  ASSERT_TRUE(DrainThrough(m_host));
  EXPECT_EQ(m_doc->m_nWebKBState, -1);
  EXPECT_EQ(m_doc->m_pLoadThread, nullptr);
  EXPECT_TRUE(m_host.m_loaded.empty());
  EXPECT_EQ(Str(Find(IndexOnDisk(), "stale")->m_strVersion), "0001");  // no refresh

  CWIDLService service;
  EXPECT_EQ(Get("mail", "send", "known.example", &service), 1);
  EXPECT_EQ(Str(service.m_strUrl), "http://local/mail");
  EXPECT_EQ(Get("nosuch", "x", "nobody.example", &service), 0);
  EXPECT_TRUE(m_shown.empty());
}

// Waits, without dispatching, until a completion is queued for the window.
bool WaitForQueued(HWND hWnd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  MSG msg;
  while (!PeekMessageA(&msg, hWnd, WM_WIDLKB_LOADED, WM_WIDLKB_LOADED, PM_NOREMOVE)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_POSTMESSAGE);
  }
  return true;
}

TEST_F(EndToEndTest, CompletionWhileTheShellHasNoDocumentChangesAndStopsNothing) {
  ASSERT_NO_FATAL_FAILURE(Open(true, /*bShellKnowsDoc=*/false));
  ASSERT_TRUE(WaitForQueued(m_shell.GetInfoWnd()));
  ASSERT_TRUE(DrainThrough(m_host));  // the completion
  ASSERT_TRUE(DrainThrough(m_host));  // and whatever its handler might have posted
  EXPECT_EQ(m_doc->m_nWebKBState, 1);
  EXPECT_NE(m_doc->m_pLoadThread, nullptr);
  EXPECT_TRUE(m_host.m_loaded.empty());

  // Once the host has set the document, a completion is applied.
  m_shell.m_pUKDLDoc = m_doc.get();
  ASSERT_TRUE(PostMessageA(m_shell.GetInfoWnd(), WM_WIDLKB_LOADED, 1, 0));
  ASSERT_TRUE(WaitForHost());
  EXPECT_EQ(m_doc->m_nWebKBState, 0);
  EXPECT_EQ(m_doc->m_pLoadThread, nullptr);
}

TEST_F(EndToEndTest, DocumentDestroyedBeforeItsCompletionLeavesNoneQueued) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  m_doc.reset();  // waits for the loader and drops its completion
  m_shell.m_pUKDLDoc = nullptr;
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, m_shell.GetInfoWnd(), WM_WIDLKB_LOADED, WM_WIDLKB_LOADED, PM_NOREMOVE));
  ASSERT_TRUE(DrainThrough(m_host));
  EXPECT_TRUE(m_host.m_loaded.empty());
}

}  // namespace
