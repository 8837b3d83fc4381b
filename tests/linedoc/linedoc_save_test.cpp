// Atomic save: failures at every step of the file-writing seam, the
// exclusive temporary file and the permissions it gets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "linedoc/XMLDoc.h"
#include "linedoc_test_util.h"

namespace {

namespace fs = std::filesystem;
using linedoc_test::ReadBytes;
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

// Installs a file system for the life of the scope.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(CXMLFileSystem* p) : m_pOld(CXMLFileSystem::Install(p)) {}
  ~ScopedFileSystem() { CXMLFileSystem::Install(m_pOld); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  CXMLFileSystem* m_pOld;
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

TEST(LineDocSave, KeepsTheOldFilesPermissions) {
  for (fs::perms perms : {fs::perms(0640), fs::perms(0604), fs::perms(0666)}) {
    SCOPED_TRACE(static_cast<int>(perms));
    TempDir dir;
    const std::string path = dir.File("kb.xml");
    WriteBytes(path, kOld);
    fs::permissions(path, perms);
    CXMLDoc doc;
    ASSERT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
    ASSERT_EQ(doc.SaveXMLDoc(), 1);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, perms);
  }
}

// Plants a symbolic link at the first temporary name the save asks for.
class PlantingFileSystem : public CXMLFileSystem {
 public:
  explicit PlantingFileSystem(std::string target) : m_target(std::move(target)) {}
  int CreateTemp(const char* path, unsigned mode) override {
    if (m_planted.empty()) {
      m_planted = path;
      fs::create_symlink(m_target, m_planted);
      m_nFirst = CXMLFileSystem::CreateTemp(path, mode);
      if (m_nFirst >= 0) return m_nFirst;
      return -1;
    }
    return CXMLFileSystem::CreateTemp(path, mode);
  }
  std::string m_target;
  std::string m_planted;
  int m_nFirst = -2;
};

TEST(LineDocSave, TemporaryFileIsCreatedExclusivelyAndNeverFollowsAPlantedLink) {
  TempDir dir;
  const std::string path = dir.File("kb.xml");
  const std::string victim = dir.File("victim");
  WriteBytes(path, kOld);
  WriteBytes(victim, "precious");
  CXMLDoc doc;
  ASSERT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.DelLine(1), 1);

  PlantingFileSystem planting(victim);
  {
    ScopedFileSystem installed(&planting);
    EXPECT_EQ(doc.SaveXMLDoc(), 1);
  }
  EXPECT_EQ(planting.m_nFirst, -1);  // the link's name was refused
  EXPECT_EQ(ReadBytes(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(planting.m_planted));
  EXPECT_EQ(ReadBytes(path), "<widl>\r\n</widl>\r\n");
  EXPECT_FALSE(fs::is_symlink(path));

  // The same for a link to a name that does not exist yet.
  CXMLFileSystem real;
  const std::string dangling = dir.File("dangling");
  fs::create_symlink(dir.File("would-be-created"), dangling);
  EXPECT_EQ(real.CreateTemp(dangling.c_str(), 0600), -1);
  EXPECT_FALSE(fs::exists(dir.File("would-be-created")));
}

}  // namespace
