// Atomic save: failures at every step of the file-writing seam.
#include <gtest/gtest.h>

#include <string>

#include "linedoc/XMLDoc.h"
#include "linedoc_test_util.h"

namespace {

using linedoc_test::ReadBytes;
using linedoc_test::ScopedFileSystem;
using linedoc_test::TempDir;
using linedoc_test::WriteBytes;

enum Step { kNone, kCreateTemp, kWrite, kFlush, kSync, kClose, kLink, kRename, kSyncDir };

// The real file system, failing at one step.
class FailingFileSystem : public CXMLFileSystem {
 public:
  explicit FailingFileSystem(Step step) : m_step(step) {}
  int CreateTemp(const char* path, unsigned mode) override {
    return m_step == kCreateTemp ? -1 : CXMLFileSystem::CreateTemp(path, mode);
  }
  bool Write(int fd, const char* data, size_t n) override {
    // A write that fails half way, as a full disk does.
    if (m_step == kWrite) {
      CXMLFileSystem::Write(fd, data, n / 2);
      return false;
    }
    return CXMLFileSystem::Write(fd, data, n);
  }
  bool Flush(int fd) override { return m_step != kFlush && CXMLFileSystem::Flush(fd); }
  bool Sync(int fd) override { return m_step != kSync && CXMLFileSystem::Sync(fd); }
  bool Close(int fd) override {
    const bool bClosed = CXMLFileSystem::Close(fd);
    return m_step != kClose && bClosed;
  }
  bool Link(const char* a, const char* b) override { return m_step != kLink && CXMLFileSystem::Link(a, b); }
  bool Rename(const char* a, const char* b) override {
    if (m_step == kRename && !m_bRenamed) return false;
    m_bRenamed = true;  // the undo after a failed folder sync is a rename too
    return CXMLFileSystem::Rename(a, b);
  }
  bool SyncDir(const char* dir) override { return m_step != kSyncDir && CXMLFileSystem::SyncDir(dir); }

 private:
  Step m_step;
  bool m_bRenamed = false;
};

const char kOld[] = "<widl>\r\n<service name=\"old\"/>\r\n</widl>\r\n";

TEST(LineDocSave, FailureAtEveryStepLeavesTheOldFileAndNoTemporaryFile) {
  const struct {
    const char* name;
    Step step;
  } cases[] = {{"create temp", kCreateTemp}, {"write", kWrite},   {"flush", kFlush},
               {"sync", kSync},              {"close", kClose},   {"rename", kRename},
               {"sync folder", kSyncDir}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("kb.xml");
    WriteBytes(path, kOld);
    CXMLDoc doc;
    ASSERT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
    doc.GetLine(1)->SetAttrValue("name", "new");
    const CString before = doc.GetXMLDoc();

    FailingFileSystem failing(c.step);
    {
      ScopedFileSystem installed(&failing);
      EXPECT_EQ(doc.SaveXMLDoc(), 0);
    }
    EXPECT_EQ(ReadBytes(path), kOld);
    EXPECT_EQ(dir.Listing(), "kb.xml;");
    EXPECT_EQ(doc.GetXMLDoc(), before);
    EXPECT_EQ(doc.m_strFileName, path.c_str());

    // The same document saves once the fault is gone.
    EXPECT_EQ(doc.SaveXMLDoc(), 1);
    EXPECT_EQ(ReadBytes(path), std::string(before.GetString()));
    EXPECT_EQ(dir.Listing(), "kb.xml;");
  }
}

TEST(LineDocSave, NewFileWhoseSaveFailsIsNotLeftBehind) {
  for (Step step : {kWrite, kRename, kSyncDir}) {
    SCOPED_TRACE(step);
    TempDir dir;
    CXMLDoc doc;
    ASSERT_EQ(doc.SetXMLDoc("<widl></widl>"), XMLDOC_LOAD_OK);
    FailingFileSystem failing(step);
    ScopedFileSystem installed(&failing);
    EXPECT_EQ(doc.SaveXMLDocAs(dir.File("new.xml").c_str()), 0);
    EXPECT_EQ(dir.Listing(), "");
    EXPECT_EQ(doc.m_strFileName, "");
  }
}

TEST(LineDocSave, WithoutLinksTheSaveStillSucceeds) {
  TempDir dir;
  const std::string path = dir.File("kb.xml");
  WriteBytes(path, kOld);
  CXMLDoc doc;
  ASSERT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.DelLine(1), 1);
  FailingFileSystem noLinks(kLink);
  ScopedFileSystem installed(&noLinks);
  EXPECT_EQ(doc.SaveXMLDoc(), 1);
  EXPECT_EQ(ReadBytes(path), "<widl>\r\n</widl>\r\n");
  EXPECT_EQ(dir.Listing(), "kb.xml;");
}

}  // namespace
