// A save that fails during an import, through the library with real files:
// the host's knowledge base must come out whole and consistent, and what
// was not saved must be fetched again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reliability_test_util.h"
#include "shell/Tarvik.h"
#include "ukdl/UKDLDoc.h"
#include "widl/WIDLDoc.h"

using namespace reliability;

namespace {

const TestService kMail{"mail", "send", "known.example", "0001", "http://local/mail"};
const TestService kFind{"find", "kw", "web.example", "0005", "http://web/find"};

const SaveStep kSteps[] = {SaveStep::kCreateTemp, SaveStep::kWrite, SaveStep::kSync, SaveStep::kClose,
                           SaveStep::kRename, SaveStep::kSyncDir};

class ImportSaveFaultTest : public ::testing::TestWithParam<SaveStep> {
 protected:
  void SetUp() override {
    AfxSetMessageBoxHandler([this](const char* text, UINT, UINT) {
      m_shown.push_back(text);
      return IDOK;
    });
    // The local knowledge base has a folder of its own, so that a failed
    // folder sync hits one file only.
    std::filesystem::create_directory(m_dir.Root() / "kb");
    m_index = m_dir.Path("index.ukdl");
    m_local = m_dir.Path("kb/local.widl");
    m_web = m_dir.Path("web.widl");
    ASSERT_TRUE(WriteBytes(m_index, UkdlText({kMail})));
    ASSERT_TRUE(WriteBytes(m_local, WidlText({kMail})));
    ASSERT_TRUE(WriteBytes(m_web, WidlText({{kMail.name, kMail.extend, kMail.provider, kMail.ver, "http://web/mail"},
                                            kFind})));
    ASSERT_TRUE(m_host.CreateMessageWindow());
    ASSERT_TRUE(m_shell.InitTarvik());
    m_doc = std::make_unique<CUKDLDoc>();
    ASSERT_TRUE(OpenWithWebPart(*m_doc, m_shell, m_host, m_index, m_local, m_web));
    ASSERT_EQ(m_doc->m_nWebKBState, 0);
    m_indexBefore = ReadBytes(m_index);
    m_localBefore = ReadBytes(m_local);
    m_localLinesBefore = Str(m_doc->m_pLocalKB->GetXMLDoc());
  }

  void TearDown() override {
    m_shell.m_pUKDLDoc = nullptr;
    m_doc.reset();
    AfxSetMessageBoxHandler(nullptr);
  }

  int GetFind(CUKDLDoc& doc, CWIDLService& out) {
    return doc.GetService(kFind.name.c_str(), kFind.extend.c_str(), kFind.provider.c_str(), out);
  }

  static const CUKDLService* Entry(const CUKDLDoc& doc, const TestService& s) {
    for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
      const CUKDLService* e = static_cast<const CUKDLService*>(doc.m_arrServices[i]);
      if (Str(e->m_strName) == s.name && Str(e->m_strExtend) == s.extend && Str(e->m_strProvider) == s.provider)
        return e;
    }
    return nullptr;
  }
  static bool Listed(const CUKDLDoc& doc, const TestService& s) { return Entry(doc, s) != nullptr; }

  static const CWIDLService* LocalDefinition(const CUKDLDoc& doc, const TestService& s) {
    return doc.m_pLocalKB->GetService(s.name.c_str(), s.extend.c_str(), s.provider.c_str());
  }

  // The files as a fresh document opens them, without the web part.
  std::unique_ptr<CUKDLDoc> Reopen() {
    auto doc = std::make_unique<CUKDLDoc>();
    doc->m_strUKDLFile = m_index;
    doc->m_strLocalKBFile = m_local;
    EXPECT_EQ(doc->InitUKDLDoc(false), 1);
    return doc;
  }

  std::vector<std::string> Leftovers() const {
    return OtherFiles(m_dir.Root(), {"index.ukdl", "kb/local.widl", "web.widl"});
  }

  TempDir m_dir;
  CString m_index, m_local, m_web;
  CHostWindow m_host;
  CTarvik m_shell;
  std::unique_ptr<CUKDLDoc> m_doc;
  std::vector<std::string> m_shown;
  std::string m_indexBefore, m_localBefore;
  std::string m_localLinesBefore;  // the local knowledge base in memory, as text
};

TEST_P(ImportSaveFaultTest, FailedSaveOfTheLocalKnowledgeBaseLeavesTheIndexUntouched) {
  CWIDLService service;
  {
    FailingSaveOf failing(m_local, GetParam());
    ScopedFileSystem installed(&failing);
    EXPECT_EQ(GetFind(*m_doc, service), 0);
    EXPECT_GE(failing.m_nFailures, 1);
  }
  // The host can tell why: the local knowledge base was not saved, and at
  // which step.
  EXPECT_EQ(m_doc->GetLastImportError(), UKDL_IMPORT_LOCAL_NOT_SAVED);
  EXPECT_NE(m_doc->m_pLocalKB->GetSaveFailStep(), XMLDOC_STEP_NONE);
  // Treated as a service found nowhere: the record stays empty and the user
  // is told once.
  EXPECT_TRUE(service.m_strUrl.IsEmpty());
  EXPECT_EQ(m_shown.size(), 1u);
  EXPECT_FALSE(Listed(*m_doc, kFind));
  // The local knowledge base in memory is its file's again.
  EXPECT_EQ(LocalDefinition(*m_doc, kFind), nullptr);
  EXPECT_EQ(Str(m_doc->m_pLocalKB->GetXMLDoc()), m_localLinesBefore);
  EXPECT_EQ(ReadBytes(m_index), m_indexBefore);
  EXPECT_EQ(ReadBytes(m_local), m_localBefore);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(Listed(*Reopen(), kFind));

  // Once saving works again, the next request imports the service.
  EXPECT_EQ(GetFind(*m_doc, service), 1);
  EXPECT_EQ(Str(service.m_strUrl), kFind.url);
  EXPECT_EQ(m_shown.size(), 1u);
  std::unique_ptr<CUKDLDoc> reopened = Reopen();
  EXPECT_TRUE(Listed(*reopened, kFind));
  CWIDLService served;
  EXPECT_EQ(GetFind(*reopened, served), 1);
  EXPECT_EQ(Str(served.m_strUrl), kFind.url);
}

TEST_P(ImportSaveFaultTest, RefreshThatCannotSaveKeepsServingTheSavedDefinition) {
  // The web knowledge base gains a newer version of the indexed service.
  const TestService newer{kMail.name, kMail.extend, kMail.provider, "0002", "http://web/mail/v2"};
  ASSERT_TRUE(WriteBytes(m_web, WidlText({newer, kFind})));
  ASSERT_EQ(m_doc->LoadWidlKBByDirect(), 1);
  {
    FailingSaveOf failing(m_local, GetParam());
    ScopedFileSystem installed(&failing);
    EXPECT_EQ(m_doc->UpdateKB(), 1);
    EXPECT_GE(failing.m_nFailures, 1);
  }
  ASSERT_EQ(m_doc->GetRefreshFailureCount(), 1);
  EXPECT_EQ(m_doc->GetRefreshFailure(0)->m_nReason, UKDL_IMPORT_LOCAL_NOT_SAVED);
  EXPECT_NE(m_doc->GetRefreshFailure(0)->m_nSaveFailStep, XMLDOC_STEP_NONE);
  EXPECT_EQ(ReadBytes(m_local), m_localBefore);
  EXPECT_EQ(ReadBytes(m_index), m_indexBefore);
  EXPECT_EQ(Str(m_doc->m_pLocalKB->GetXMLDoc()), m_localLinesBefore);
  ASSERT_NE(Entry(*m_doc, kMail), nullptr);
  EXPECT_EQ(Str(Entry(*m_doc, kMail)->m_strVersion), kMail.ver);

  // A lookup serves what the file holds, not the copy that was never saved.
  CWIDLService served;
  EXPECT_EQ(m_doc->GetService(kMail.name.c_str(), kMail.extend.c_str(), kMail.provider.c_str(), served), 1);
  EXPECT_EQ(Str(served.m_strUrl), kMail.url);
  EXPECT_EQ(Str(served.m_strVer), kMail.ver);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});

  // The next refresh that can save brings the newer version in.
  EXPECT_EQ(m_doc->UpdateKB(), 1);
  EXPECT_EQ(m_doc->GetRefreshFailureCount(), 0);
  EXPECT_EQ(m_doc->GetService(kMail.name.c_str(), kMail.extend.c_str(), kMail.provider.c_str(), served), 1);
  EXPECT_EQ(Str(served.m_strUrl), newer.url);
  std::unique_ptr<CUKDLDoc> reopened = Reopen();
  ASSERT_NE(Entry(*reopened, kMail), nullptr);
  EXPECT_EQ(Str(Entry(*reopened, kMail)->m_strVersion), newer.ver);
}

TEST_P(ImportSaveFaultTest, FailedSaveOfTheIndexKeepsTheImportAndTheNextOpeningServesTheService) {
  CWIDLService service;
  {
    FailingSaveOf failing(m_index, GetParam());
    ScopedFileSystem installed(&failing);
    EXPECT_EQ(GetFind(*m_doc, service), 1);
    EXPECT_GE(failing.m_nFailures, 1);
  }
  EXPECT_EQ(m_doc->GetLastImportError(), UKDL_IMPORT_INDEX_NOT_SAVED);
  EXPECT_NE(m_doc->GetSaveFailStep(), XMLDOC_STEP_NONE);
  EXPECT_EQ(Str(service.m_strUrl), kFind.url);
  EXPECT_TRUE(m_shown.empty());
  EXPECT_EQ(ReadBytes(m_index), m_indexBefore);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  {
    CWIDLDoc local;
    ASSERT_EQ(local.LoadXMLDoc(m_local), XMLDOC_LOAD_OK);
    EXPECT_EQ(local.InitWidlDoc(), 1);
    const CWIDLService* p = local.GetService(kFind.name.c_str(), kFind.extend.c_str(), kFind.provider.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Str(p->m_strUrl), kFind.url);
  }

  // The next opening does not know the service from its index, and imports
  // it again from the web knowledge base; this time the index keeps it.
  m_shell.m_pUKDLDoc = nullptr;
  m_doc = std::make_unique<CUKDLDoc>();
  ASSERT_TRUE(OpenWithWebPart(*m_doc, m_shell, m_host, m_index, m_local, m_web));
  EXPECT_FALSE(Listed(*m_doc, kFind));
  CWIDLService again;
  EXPECT_EQ(GetFind(*m_doc, again), 1);
  EXPECT_EQ(Str(again.m_strUrl), kFind.url);
  EXPECT_TRUE(m_shown.empty());
  EXPECT_TRUE(Listed(*Reopen(), kFind));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EverySaveStep, ImportSaveFaultTest, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<SaveStep>& param) {
                           std::string name = SaveStepName(param.param);
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

}  // namespace
