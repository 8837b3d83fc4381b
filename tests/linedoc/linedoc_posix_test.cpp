// POSIX-only load and save behaviour: permission bits kept, a symbolic link
// planted at the temporary file's name never followed, files that are not
// regular files, links to the file, the file-size limit, side files left by
// killed saves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "linedoc/XMLDoc.h"
#include "tests/support/files.h"
#include "tests/support/scoped_file_system.h"

namespace {

namespace fs = std::filesystem;

const char kOld[] = "<widl>\r\n<service name=\"old\"/>\r\n</widl>\r\n";

TEST(LineDocSave, KeepsTheOldFilesPermissions) {
  // fs::permissions sets these bits exactly, while a newly created file has the umask taken off:
  // under umask 022, 0666 would come out as 0644. A save that only passed the old mode when
  // creating the new file would fail here.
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
    // m_planted is empty only on the first call. Later calls go straight to the base class, so the
    // save can succeed under another name once the planted one has been refused.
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
  // -2 means CreateTemp was never called, so the -1 expected after the save proves that the
  // planted name was really tried and refused.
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
  // Makes the text to save differ from kOld, so the file's content shows whether the save took
  // place.
  ASSERT_EQ(doc.DelLine(1), 1);

  PlantingFileSystem planting(victim);
  {
    ScopedFileSystem installed(&planting);
    EXPECT_EQ(doc.SaveXMLDoc(), 1);
  }
  EXPECT_EQ(planting.m_nFirst, -1);  // the link's name was refused
  EXPECT_EQ(ReadBytes(victim), "precious");
  // The save must not delete a name it failed to create, so the link is still there.
  EXPECT_TRUE(fs::is_symlink(planting.m_planted));
  EXPECT_EQ(ReadBytes(path), "<widl>\r\n</widl>\r\n");
  // Renaming the planted link over the file would also have made a save of sorts; the path must
  // hold a regular file.
  EXPECT_FALSE(fs::is_symlink(path));

  // The same for a link to a name that does not exist yet.
  CXMLFileSystem real;
  const std::string dangling = dir.File("dangling");
  fs::create_symlink(dir.File("would-be-created"), dangling);
  // A plain creating open would follow the dangling link and make its target. Exclusive creation
  // fails on the link itself, whether or not the target exists.
  EXPECT_EQ(real.CreateTemp(dangling.c_str(), 0600), -1);
  EXPECT_FALSE(fs::exists(dir.File("would-be-created")));
}

// A pid no process has: a child that has ended and been reaped.
unsigned long DeadPid() {
  const pid_t pid = fork();
  // _exit skips the exit handlers and buffered output inherited from the test process.
  if (pid == 0) _exit(0);
  // Until it is reaped, an ended child keeps its pid as a zombie and would still look like a live
  // process.
  waitpid(pid, nullptr, 0);
  return static_cast<unsigned long>(pid);
}

TEST(LineDocLoad, NamesThatAreNotRegularFilesFailAtOnceWithTheirReason) {
  TempDir dir;
  const std::string fifo = dir.File("fifo.xml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: opening it to read would block
  const struct {
    const char* name;
    // Each of these would go wrong in its own way if simply opened and read: the fifo blocks,
    // /dev/zero never ends, and /dev/null looks like an empty file. The load has to decide by the
    // type of the file.
    std::string path;
  } cases[] = {{"fifo", fifo}, {"/dev/zero", "/dev/zero"}, {"folder", dir.Root().string()}, {"/dev/null", "/dev/null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CXMLDoc doc;
    ASSERT_EQ(doc.SetXMLDoc("<widl></widl>"), XMLDOC_LOAD_OK);
    EXPECT_EQ(doc.LoadXMLDoc(c.path.c_str()), XMLDOC_LOAD_CANNOT_OPEN);
    EXPECT_EQ(doc.m_nLoadError, XMLDOC_LOAD_CANNOT_OPEN);
    EXPECT_EQ(doc.GetLoadFailStep(), XMLDOC_STEP_NOT_A_FILE);
    // The start tag and the end tag count as a line each, though the text has no line break.
    EXPECT_EQ(doc.GetLineCount(), 2);  // unchanged
  }
}

TEST(LineDocSave, ANameThatIsNotARegularFileIsNotReplaced) {
  TempDir dir;
  const std::string fifo = dir.File("fifo.xml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  CXMLDoc doc;
  ASSERT_EQ(doc.SetXMLDoc("<widl></widl>"), XMLDOC_LOAD_OK);
  // A rename onto the fifo would succeed and replace it, so the save has to look at the type of
  // the target first.
  EXPECT_EQ(doc.SaveXMLDocAs(fifo.c_str()), 0);
  EXPECT_EQ(doc.GetSaveFailStep(), XMLDOC_STEP_NOT_A_FILE);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(dir.Listing(), "fifo.xml;");
}

TEST(LineDocSave, AFileReachedThroughLinksIsSavedWhereTheyLeadAndTheLinksStay) {
  TempDir dir;
  fs::create_directory(dir.File("real"));
  const std::string target = dir.File("real/kb.xml");
  WriteBytes(target, kOld);
  fs::permissions(target, fs::perms(0640));
  // kb.xml -> hop.xml -> real/kb.xml, the first link relative.
  fs::create_symlink(target, dir.File("hop.xml"));
  // A relative link is resolved from the folder that holds it, not from the current directory of
  // the process.
  fs::create_symlink("hop.xml", dir.File("kb.xml"));
  const std::string link = dir.File("kb.xml");

  CXMLDoc doc;
  ASSERT_EQ(doc.LoadXMLDoc(link.c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.DelLine(1), 1);
  ASSERT_EQ(doc.SaveXMLDoc(), 1);
  // Renaming the new file onto kb.xml itself would put a regular file in place of the link and
  // leave real/kb.xml with the old text.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(dir.File("hop.xml")));
  EXPECT_EQ(ReadBytes(target), "<widl>\r\n</widl>\r\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0640));
  EXPECT_EQ(dir.Listing(), "hop.xml;kb.xml;real;");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("real")), fs::directory_iterator()), 1);  // kb.xml alone

  // A link to a name not made yet: the file is made there.
  fs::create_symlink("real/new.xml", dir.File("new.xml"));
  ASSERT_EQ(doc.SaveXMLDocAs(dir.File("new.xml").c_str()), 1);
  EXPECT_TRUE(fs::is_symlink(dir.File("new.xml")));
  EXPECT_EQ(ReadBytes(dir.File("real/new.xml")), "<widl>\r\n</widl>\r\n");

  // A loop of links is refused, touching nothing.
  fs::create_symlink("b.xml", dir.File("a.xml"));
  fs::create_symlink("a.xml", dir.File("b.xml"));
  EXPECT_EQ(doc.SaveXMLDocAs(dir.File("a.xml").c_str()), 0);
  EXPECT_EQ(doc.GetSaveFailStep(), XMLDOC_STEP_LINK);
  EXPECT_EQ(doc.GetSaveFailError(), static_cast<DWORD>(ELOOP));
}

TEST(LineDocSave, AFileInAFolderThatMayNotBeWrittenTellsTheSystemsReason) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  const std::string path = dir.File("kb.xml");
  WriteBytes(path, kOld);
  CXMLDoc doc;
  ASSERT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  // The file itself stays writable, but without write permission on the folder no temporary file
  // can be created beside it.
  fs::permissions(dir.Root(), fs::perms(0500));
  EXPECT_EQ(doc.SaveXMLDoc(), 0);
  // Given back before the results are checked, so that the folder's content can be removed at the
  // end. The document keeps the step and error of the failed save until they are read.
  fs::permissions(dir.Root(), fs::perms(0700));
  EXPECT_EQ(doc.GetSaveFailStep(), XMLDOC_STEP_CREATE);
  EXPECT_EQ(doc.GetSaveFailError(), static_cast<DWORD>(EACCES));
  EXPECT_EQ(ReadBytes(path), kOld);
}

TEST(LineDocSave, PastTheFileSizeLimitTheWriteFailsAndNoTemporaryFileIsLeft) {
  TempDir dir;
  const std::string path = dir.File("kb.xml");
  WriteBytes(path, kOld);
  // In a child, with the limit set and SIGXFSZ ignored as a host does.
  const pid_t pid = fork();
  // A lowered hard limit cannot be raised again without privilege, so only the child gets it. Test
  // assertions made there would not reach the parent; each failing step has its own exit code, 10
  // to 14, instead.
  if (pid == 0) {
    // By default the signal would kill the child; when it is ignored, the write fails with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
    CXMLDoc doc;
    if (doc.LoadXMLDoc(path.c_str()) != XMLDOC_LOAD_OK) _exit(11);
    // 10000 characters in one value take the text well past the limit of 4096 bytes, while the old
    // file fits under it.
    doc.GetLine(1)->SetAttrValue("name", CString('x', 10000));
    if (doc.SaveXMLDoc() != 0) _exit(12);
    if (doc.GetSaveFailStep() != XMLDOC_STEP_WRITE) _exit(13);
    if (doc.GetSaveFailError() != static_cast<DWORD>(EFBIG)) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadBytes(path), kOld);
  EXPECT_EQ(dir.Listing(), "kb.xml;");
}

TEST(LineDocSave, SideFilesOfEndedProcessesAreListedAndTheNextSaveRemovesThem) {
  TempDir dir;
  const std::string path = dir.File("kb.xml");
  WriteBytes(path, kOld);
  const std::string dead = std::to_string(DeadPid());
  const std::string live = std::to_string(getppid());
  const std::string self = std::to_string(getpid());
  const char* const left[] = {".~D-0.tmp", ".~D-7.old"};
  // Kept in turn: two names with a live process's pid, one with this process's own, one with text
  // after the suffix, one whose counter is not a number, and one with no pid.
  const char* const kept[] = {".~L-0.tmp", ".~L-3.old", ".~S-1.tmp", ".~D-0.tmp.bak", ".~D-x.tmp", ".~-1.tmp"};
  auto name = [&](const char* pattern) {
    std::string s = std::string("kb.xml") + pattern;
    for (auto [from, to] : {std::pair<char, const std::string&>{'D', dead}, {'L', live}, {'S', self}}) {
      // The search starts after the 6 characters of "kb.xml". With a dead pid of 4321, ".~D-0.tmp"
      // becomes "kb.xml.~4321-0.tmp".
      const size_t at = s.find(from, 6);
      if (at != std::string::npos) s.replace(at, 1, to);
    }
    return s;
  };
  for (const char* p : left) WriteBytes(dir.File(name(p)), "left");
  for (const char* p : kept) WriteBytes(dir.File(name(p)), "kept");
  // It has a dead pid and a valid form, but belongs to other.xml, so a save of kb.xml must leave
  // it.
  WriteBytes(dir.File("other.xml.~" + dead + "-0.tmp"), "another file's");

  CStringArray found;
  ASSERT_EQ(XMLDocListSideFiles(path.c_str(), found), 2);
  std::set<std::string> names;
  for (int i = 0; i < found.GetSize(); ++i) names.insert(fs::path(found[i].GetString()).filename().string());
  // Compared as sets of bare file names, so neither the order of the listing nor the folder
  // matters.
  EXPECT_EQ(names, (std::set<std::string>{name(left[0]), name(left[1])}));

  CXMLDoc doc;
  ASSERT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.SaveXMLDoc(), 1);
  for (const char* p : left) EXPECT_FALSE(fs::exists(dir.File(name(p)))) << p;
  for (const char* p : kept) EXPECT_TRUE(fs::exists(dir.File(name(p)))) << p;
  EXPECT_TRUE(fs::exists(dir.File("other.xml.~" + dead + "-0.tmp")));
  found.RemoveAll();
  EXPECT_EQ(XMLDocListSideFiles(path.c_str(), found), 0);

  // Without the file, an .old side file may be the only copy left: kept.
  fs::remove(path);
  // The same name was removed by the save above, when kb.xml existed; the missing main file is the
  // only difference.
  WriteBytes(dir.File(name(left[1])), "only copy");
  // The document still has its path and text, so this save makes kb.xml anew, and even its success
  // must not cost the .old file.
  EXPECT_EQ(doc.SaveXMLDoc(), 1);
  EXPECT_EQ(ReadBytes(dir.File(name(left[1]))), "only copy");
}

}  // namespace
