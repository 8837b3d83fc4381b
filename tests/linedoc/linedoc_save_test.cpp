// Atomic save: failures at every step of the file-writing seam.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "linedoc/XMLDoc.h"
#include "platform/files.h"
#include "tests/support/files.h"
#include "tests/support/scoped_file_system.h"

namespace {

// Each value but kNone is tested in one override of FailingFileSystem, so an instance carries a
// single fault for its whole life and its other calls reach the real disk.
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
      // Half of the bytes really go to the temporary file, 20 of 40 for instance, so the save has
      // a partial file to clear away and the directory listing shows whether it did.
      CXMLFileSystem::Write(fd, data, n / 2);
      return false;
    }
    return CXMLFileSystem::Write(fd, data, n);
  }
  bool Flush(int fd) override { return m_step != kFlush && CXMLFileSystem::Flush(fd); }
  bool Sync(int fd) override { return m_step != kSync && CXMLFileSystem::Sync(fd); }
  bool Close(int fd) override {
    // The real close runs first even when this step is to fail. Otherwise the descriptor would
    // leak, and Windows could refuse to delete a temporary file that is still open.
    const bool bClosed = CXMLFileSystem::Close(fd);
    return m_step != kClose && bClosed;
  }
  bool Link(const char* a, const char* b) override { return m_step != kLink && CXMLFileSystem::Link(a, b); }
  bool Rename(const char* a, const char* b) override {
    // With kRename the return comes before the flag is set, so a second attempt fails as well.
    // With any other step renames go through, which lets the undo after a kSyncDir failure do its
    // work.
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
  // kLink is not in the table because a failed link does not fail the save;
  // WithoutLinksTheSaveStillSucceeds covers it.
  const struct {
    Step step;
    int nStep;  // what the document then says
    const char* word;
  } cases[] = {{kCreateTemp, XMLDOC_STEP_CREATE, "create"}, {kWrite, XMLDOC_STEP_WRITE, "write"},
               {kFlush, XMLDOC_STEP_FLUSH, "flush"},        {kSync, XMLDOC_STEP_SYNC, "sync"},
               {kClose, XMLDOC_STEP_CLOSE, "close"},        {kRename, XMLDOC_STEP_RENAME, "rename"},
               {kSyncDir, XMLDOC_STEP_SYNC_FOLDER, "sync-folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    TempDir dir;
    const std::string path = dir.File("kb.xml");
    WriteBytes(path, kOld);
    CXMLDoc doc;
    ASSERT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
    // The edit makes the document differ from the file. Without it a save that had wrongly
    // replaced the file would leave the same bytes and the comparison with kOld would prove
    // nothing.
    doc.GetLine(1)->SetAttrValue("name", "new");
    const CString before = doc.GetXMLDoc();

    FailingFileSystem failing(c.step);
    {
      // The inner scope ends the fault before the second save below, which has to reach the real
      // file system. The failing object is declared outside it and so outlives its installation.
      ScopedFileSystem installed(&failing);
      EXPECT_EQ(doc.SaveXMLDoc(), 0);
    }
    EXPECT_EQ(ReadBytes(path), kOld);
    // Listing ends each name with ';', so this one string also rules out a temporary file or a
    // second link left in the folder.
    EXPECT_EQ(dir.Listing(), "kb.xml;");
    EXPECT_EQ(doc.GetXMLDoc(), before);
    EXPECT_EQ(doc.m_strFileName, path.c_str());
    EXPECT_EQ(doc.GetSaveFailStep(), c.nStep);
    EXPECT_STREQ(XMLDocStepName(doc.GetSaveFailStep()), c.word);
    EXPECT_FALSE(doc.GetSaveFailText().IsEmpty());

    // The same document saves once the fault is gone, and forgets it.
    EXPECT_EQ(doc.SaveXMLDoc(), 1);
    EXPECT_EQ(doc.GetSaveFailStep(), XMLDOC_STEP_NONE);
    EXPECT_EQ(doc.GetSaveFailError(), 0u);
    EXPECT_TRUE(doc.GetSaveFailText().IsEmpty());
    // The text was taken after the edit and before the failed save, so this shows that the failure
    // lost nothing of what was to be written.
    EXPECT_EQ(ReadBytes(path), std::string(before.GetString()));
    EXPECT_EQ(dir.Listing(), "kb.xml;");
  }
}

TEST(LineDocSave, NewFileWhoseSaveFailsIsNotLeftBehind) {
  // kSyncDir is the hard case: the rename has already put new.xml in place when the folder sync
  // fails, so the save has to take it away again.
  for (Step step : {kWrite, kRename, kSyncDir}) {
    SCOPED_TRACE(step);
    TempDir dir;
    CXMLDoc doc;
    ASSERT_EQ(doc.SetXMLDoc("<widl></widl>"), XMLDOC_LOAD_OK);
    FailingFileSystem failing(step);
    ScopedFileSystem installed(&failing);
    EXPECT_EQ(doc.SaveXMLDocAs(dir.File("new.xml").c_str()), 0);
    EXPECT_EQ(dir.Listing(), "");
    // The new name is adopted only by a save that succeeds; after a failure the document is still
    // unnamed.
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
  // Only the link fails here. A file system without hard links behaves in this way, and the save
  // must then replace the old file by other means.
  FailingFileSystem noLinks(kLink);
  ScopedFileSystem installed(&noLinks);
  EXPECT_EQ(doc.SaveXMLDoc(), 1);
  EXPECT_EQ(ReadBytes(path), "<widl>\r\n</widl>\r\n");
  EXPECT_EQ(dir.Listing(), "kb.xml;");
}

TEST(LineDocSave, AReadOnlyFileIsRefusedAndLeftAsItWas) {
  namespace fs = std::filesystem;
  TempDir dir;
  const std::string path = dir.File("kb.xml");
  WriteBytes(path, kOld);
  CXMLDoc doc;
  ASSERT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.DelLine(1), 1);
  // No write bit for anyone (on Windows: the read-only attribute).
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // On POSIX systems a rename over a file needs write permission on the folder, not on the file.
  // The replacement would therefore succeed, and the refusal has to come from a check of the file
  // itself.
  EXPECT_EQ(doc.SaveXMLDoc(), 0);
  EXPECT_EQ(doc.GetSaveFailStep(), XMLDOC_STEP_READ_ONLY);
  EXPECT_STREQ(XMLDocStepName(doc.GetSaveFailStep()), "read-only");
  EXPECT_STREQ(doc.GetSaveFailText().GetString(), "the file is read-only");
  EXPECT_EQ(ReadBytes(path), kOld);
  EXPECT_EQ(dir.Listing(), "kb.xml;");

  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(doc.SaveXMLDoc(), 1);
  EXPECT_EQ(ReadBytes(path), "<widl>\r\n</widl>\r\n");
}

TEST(LineDocSave, NoFileNameOrAFolderInTheFilesPlaceIsRefusedWithItsStep) {
  TempDir dir;
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc("<widl></widl>"), XMLDOC_LOAD_OK);
  // SetXMLDoc gives the document text but no file name, so a plain save has no target.
  EXPECT_EQ(doc.SaveXMLDoc(), 0);
  EXPECT_EQ(doc.GetSaveFailStep(), XMLDOC_STEP_NO_NAME);
  EXPECT_EQ(doc.SaveXMLDocAs(dir.Root().string().c_str()), 0);
  EXPECT_EQ(doc.GetSaveFailStep(), XMLDOC_STEP_NOT_A_FILE);
  // The parent folder does not exist, so the save already stops at creating its temporary file,
  // and the system's error number is kept beside the step.
  EXPECT_EQ(doc.SaveXMLDocAs(dir.File("missing/kb.xml").c_str()), 0);
  EXPECT_EQ(doc.GetSaveFailStep(), XMLDOC_STEP_CREATE);
  EXPECT_NE(doc.GetSaveFailError(), 0u);  // the system's reason
  EXPECT_EQ(dir.Listing(), "");
}

TEST(LineDocSave, SideFilesOfAProcessThatCannotExistGoAndThoseOfThisOneStay) {
  TempDir dir;
  const std::string path = dir.File("kb.xml");
  WriteBytes(path, kOld);
  const std::string gone = path + ".~4294967292-5.tmp";  // no system gives out this id
  // Both names have the same shape: the target path, ".~", a process number, "-", another number
  // and ".tmp". Only the process number decides which of the two may be removed.
  const std::string mine = path + ".~" + std::to_string(tarvik_file::GetProcessNumber()) + "-9999.tmp";
  WriteBytes(gone, "left");
  WriteBytes(mine, "a save of this process");
  CStringArray found;
  ASSERT_EQ(XMLDocListSideFiles(path.c_str(), found), 1);
  EXPECT_STREQ(found[0].GetString(), gone.c_str());

  CXMLDoc doc;
  ASSERT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.SaveXMLDoc(), 1);
  // The document was not edited and no clean-up was called by hand; loading and saving were enough
  // to remove the stale file.
  EXPECT_EQ(dir.Listing(), "kb.xml;" + std::string("kb.xml.~") + std::to_string(tarvik_file::GetProcessNumber()) +
                               "-9999.tmp;");
}

TEST(LineDocLoad, AFolderIsNotAFileAndTheReasonIsKeptBesideTheCode) {
  TempDir dir;
  WriteBytes(dir.File("kb.xml"), kOld);
  CXMLDoc doc;
  EXPECT_EQ(doc.LoadXMLDoc(dir.Root().string().c_str()), XMLDOC_LOAD_CANNOT_OPEN);
  EXPECT_EQ(doc.GetLoadFailStep(), XMLDOC_STEP_NOT_A_FILE);
  EXPECT_STREQ(doc.GetLoadFailText().GetString(), "cannot open the file: not a regular file");

  // The load code is the same as for the folder above; only the step tells a missing file from
  // something that is not a regular file.
  EXPECT_EQ(doc.LoadXMLDoc(dir.File("missing.xml").c_str()), XMLDOC_LOAD_CANNOT_OPEN);
  EXPECT_EQ(doc.GetLoadFailStep(), XMLDOC_STEP_OPEN);
  EXPECT_NE(doc.GetLoadFailError(), 0u);

  EXPECT_EQ(doc.LoadXMLDoc(dir.File("kb.xml").c_str()), XMLDOC_LOAD_OK);
  EXPECT_EQ(doc.GetLoadFailStep(), XMLDOC_STEP_NONE);
  EXPECT_EQ(doc.GetLoadFailError(), 0u);
  EXPECT_TRUE(doc.GetLoadFailText().IsEmpty());
}

}  // namespace
