// CAtomicFile: a replacement written in pieces, what it leaves when it is
// abandoned, new-only files, the one leftover pattern, and the parts of a
// path it is placed by. The steps' faults are in linedoc_save_test.cpp,
// through a document's save; here the same seam is driven directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include "platform/win32api.h"
#endif

#include "platform/AtomicFile.h"
#include "platform/files.h"
#include "tests/support/files.h"

namespace {

// Takes a CAtomicFile through Begin, Write, FinishWriting and Commit, or through the single call
// WriteFile, and judges it by what the folder then holds: the target's bytes, the names in it and
// the step reported for a failure. Each of these tests has a TempDir of its own, so the listing,
// sorted names each followed by ";", shows whether a second name stayed behind. The last test
// touches no disk; it splits and joins path strings and compares the parts.
TEST(AtomicFile, PiecesReachTheTargetOnlyAtCommitAndTheTemporaryFileCanBeReadBefore) {
  TempDir dir;
  const std::string path = dir.File("web.widl");
  ASSERT_TRUE(WriteBytes(path, "old"));
  CAtomicFile file;
  ASSERT_TRUE(file.Begin(path.c_str()));
  const std::string temp = Str(file.GetTempPath());
  // rfind with position 0 can match only at the start, so this is a prefix test. For process 812
  // the name starts with web.widl.~812- and stands in the target's own folder.
  EXPECT_EQ(temp.rfind(path + ".~" + std::to_string(tarvik_file::GetProcessNumber()) + "-", 0), 0u) << temp;
  EXPECT_EQ(temp.substr(temp.size() - 4), ".tmp");
  // The empty piece is a write of no bytes and must succeed. The others add 6, 2 and 7 bytes, and
  // the "\r\n" has to arrive unchanged.
  for (const char* piece : {"<widl>", "", "\r\n", "</widl>"}) ASSERT_TRUE(file.Write(piece, std::strlen(piece)));
  ASSERT_TRUE(file.FinishWriting());
  // A write after FinishWriting is refused, but the refusal must not spoil the replacement: Commit
  // below still succeeds and sets the step back to kStepNone.
  EXPECT_FALSE(file.Write("x", 1));
  EXPECT_EQ(file.GetFailStep(), CAtomicFile::kStepNotBegun);
  EXPECT_EQ(ReadBytes(temp), "<widl>\r\n</widl>");
  EXPECT_EQ(ReadBytes(path), "old");
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(ReadBytes(path), "<widl>\r\n</widl>");
  EXPECT_EQ(dir.Listing(), "web.widl;");
  EXPECT_EQ(file.GetFailStep(), CAtomicFile::kStepNone);
}

// Covers two ways out before Commit: the destructor while the file is still being written, and
// Abandon once the writing is finished. Both must remove the temporary file and leave the target's
// old bytes.
TEST(AtomicFile, AReplacementNotCommittedLeavesNothing) {
  TempDir dir;
  const std::string path = dir.File("web.widl");
  ASSERT_TRUE(WriteBytes(path, "old"));
  {
    // The inner block ends this object's life before the listing is taken, so its destructor has
    // to do the removing.
    CAtomicFile destroyed;
    ASSERT_TRUE(destroyed.Begin(path.c_str()));
    ASSERT_TRUE(destroyed.Write("half", 4));
  }
  EXPECT_EQ(dir.Listing(), "web.widl;");
  CAtomicFile file;
  ASSERT_TRUE(file.Begin(path.c_str()));
  ASSERT_TRUE(file.Write("half", 4));
  ASSERT_TRUE(file.FinishWriting());
  file.Abandon();
  EXPECT_EQ(dir.Listing(), "web.widl;");
  EXPECT_EQ(ReadBytes(path), "old");
  // Abandon ends the replacement for good. A Commit after it finds nothing begun and leaves the
  // target alone.
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(file.GetFailStep(), CAtomicFile::kStepNotBegun);
}

TEST(AtomicFile, ANewOnlyFileNeverReplacesAName) {
  TempDir dir;
  const std::string made = dir.File("secret.key");
  int nStep = 0;
  ASSERT_TRUE(CAtomicFile::WriteFile(made.c_str(), "k1", 2, &nStep, nullptr, CAtomicFile::kDefaultMode,
                                     CAtomicFile::kNewOnly));
  EXPECT_EQ(ReadBytes(made), "k1");
  // The second text has the same length as the first, so only the bytes can tell whether the file
  // was replaced.
  EXPECT_FALSE(CAtomicFile::WriteFile(made.c_str(), "k2", 2, &nStep, nullptr, CAtomicFile::kDefaultMode,
                                      CAtomicFile::kNewOnly));
  EXPECT_EQ(nStep, CAtomicFile::kStepExists);
  EXPECT_EQ(ReadBytes(made), "k1");

  // A name that appears between Begin and Commit is kept too.
  const std::string raced = dir.File("public.key");
  CAtomicFile file;
  // Begin succeeds because the name is still free. A check made only here would let Commit
  // overwrite "theirs", so the name must be tested again at the end.
  ASSERT_TRUE(file.Begin(raced.c_str(), CAtomicFile::kDefaultMode, CAtomicFile::kNewOnly));
  ASSERT_TRUE(file.Write("mine", 4));
  ASSERT_TRUE(WriteBytes(raced, "theirs"));
  // Commit is called straight after Write. That FinishWriting was not called is not what fails it:
  // the step is kStepExists, not kStepNotBegun.
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(file.GetFailStep(), CAtomicFile::kStepExists);
  EXPECT_EQ(ReadBytes(raced), "theirs");
  // The object is still alive here, so the failed Commit itself has removed the temporary file.
  EXPECT_EQ(dir.Listing(), "public.key;secret.key;");
}

TEST(AtomicFile, LeftoversOfEndedProcessesHaveOneNameAndTheNextReplacementRemovesThem) {
  TempDir dir;
  const std::string path = dir.File("web.widl");
  ASSERT_TRUE(WriteBytes(path, "old"));
  // This process is still running, so a file with its number may be in use and does not count as a
  // leftover.
  const std::string mine = ".~" + std::to_string(tarvik_file::GetProcessNumber()) + "-9999.tmp";
  // 4294967292: an id no system gives out; ~sync-: a download of an
  // earlier version.
  for (const std::string& side : {std::string(".~4294967292-5.tmp"), std::string(".~4294967292-6.old"),
                                  std::string(".~sync-4294967292-7.tmp"), mine, std::string(".~sync-4294967292-8.old"),
                                  std::string(".~4294967292-x.tmp")})
    ASSERT_TRUE(WriteBytes(path + side, "left"));
  CStringArray found;
  // Three of the six match: digits in both places with .tmp or .old, and the ~sync- form with
  // .tmp. The ~sync- form with .old, the one with "x" for a number and this process's own are
  // passed over.
  ASSERT_EQ(CAtomicFile::ListLeftovers(path.c_str(), found), 3);
  std::string names;
  // Cutting off the target's path leaves the side name. The ";" makes a match reach the end of the
  // name, and searching instead of comparing leaves the order open.
  for (int i = 0; i < found.GetSize(); ++i) names += Str(found[i]).substr(path.size()) + ";";
  for (const char* side : {".~4294967292-5.tmp;", ".~4294967292-6.old;", ".~sync-4294967292-7.tmp;"})
    EXPECT_NE(names.find(side), std::string::npos) << names;

  ASSERT_TRUE(CAtomicFile::WriteFile(path.c_str(), "new", 3));
  std::vector<std::string> kept = {"web.widl", "web.widl" + mine, "web.widl.~4294967292-x.tmp",
                                   "web.widl.~sync-4294967292-8.old"};
  // The place of this process's number among the other names changes from run to run, so the
  // expected names are sorted before they are joined.
  std::sort(kept.begin(), kept.end());
  std::string listing;
  for (const std::string& name : kept) listing += name + ";";
  EXPECT_EQ(dir.Listing(), listing);
  found.RemoveAll();
  EXPECT_EQ(CAtomicFile::ListLeftovers(path.c_str(), found), 0);
}

// Three targets fail at three different steps: a folder, an empty name and a file in a folder that
// does not exist. The last listing shows that neither a temporary file nor the missing folder was
// made.
TEST(AtomicFile, ATargetThatCannotBeReplacedIsRefusedBeforeAnythingIsMade) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("folder"));
  int nStep = 0;
  EXPECT_FALSE(CAtomicFile::WriteFile(dir.File("folder").c_str(), "x", 1, &nStep));
  EXPECT_EQ(nStep, CAtomicFile::kStepNotAFile);
  EXPECT_FALSE(CAtomicFile::WriteFile("", "x", 1, &nStep));
  EXPECT_EQ(nStep, CAtomicFile::kStepNoName);
  EXPECT_FALSE(CAtomicFile::WriteFile(dir.File("missing/x").c_str(), "x", 1, &nStep));
  EXPECT_EQ(nStep, CAtomicFile::kStepCreate);
  EXPECT_EQ(dir.Listing(), "folder;");
}

#if defined(_WIN32)
TEST(AtomicFile, ATargetAnotherProgramHoldsOpenFailsAndLeavesNoSecondName) {
  TempDir dir;
  const std::string path = dir.File("local.widl");
  ASSERT_TRUE(WriteBytes(path, "old"));
  // As an editor holds it: reading and writing shared, deleting not.
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int nStep = 0;
  unsigned nError = 0;
  // The temporary file can be written; only putting it in the target's place fails. The handle is
  // closed before the checks, so the last WriteFile meets no obstacle.
  EXPECT_FALSE(CAtomicFile::WriteFile(path.c_str(), "new", 3, &nStep, &nError));
  ::CloseHandle(h);
  EXPECT_EQ(nStep, CAtomicFile::kStepRename);
  EXPECT_NE(nError, 0u);
  EXPECT_EQ(dir.Listing(), "local.widl;");
  EXPECT_EQ(ReadBytes(path), "old");
  EXPECT_TRUE(CAtomicFile::WriteFile(path.c_str(), "new", 3));
  EXPECT_EQ(ReadBytes(path), "new");
}
#endif

TEST(Paths, FolderBaseNameAndJoin) {
  // In each row prefix and base together give the path again. The folder is the prefix without its
  // last separator, except that a root keeps it ("/", "C:\") and an empty prefix becomes ".".
  struct Row {
    const char* path;
    const char* prefix;
    const char* folder;
    const char* base;
  };
  // 運 is DF 5C in code page 936: on Windows its second byte is no
  // separator; on POSIX '\\' never is.
  const std::string yun = "\xDF\x5C";
  const Row rows[] = {
    {"web.widl", "", ".", "web.widl"},
    {"kb/web.widl", "kb/", "kb", "web.widl"},
    {"/web.widl", "/", "/", "web.widl"},
    {"a/b/", "a/b/", "a/b", ""},
#if defined(_WIN32)
    {"kb\\web.widl", "kb\\", "kb", "web.widl"},
    {"C:\\web.widl", "C:\\", "C:\\", "web.widl"},
#else
    {"kb\\web.widl", "", ".", "kb\\web.widl"},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const CString path(row.path);
    EXPECT_EQ(Str(tarvik_file::FolderPrefixOf(path)), row.prefix);
    EXPECT_EQ(Str(tarvik_file::FolderOf(path)), row.folder);
    EXPECT_EQ(Str(tarvik_file::BaseNameOf(path)), row.base);
    EXPECT_EQ(tarvik_file::FolderOf(std::string(row.path)), row.folder);
    EXPECT_EQ(tarvik_file::BaseNameOf(std::string(row.path)), row.base);
  }
  // A name that ends in 運, and a folder that does.
  const std::string file = yun + ".widl";
#if defined(_WIN32)
  // The bytes are DF 5C 5C DF 5C and then ".widl". Only the second 5C is a separator; a search for
  // the last 5C byte would give ".widl" as the base name.
  EXPECT_EQ(tarvik_file::BaseNameOf(yun + "\\" + file), file);
  EXPECT_EQ(tarvik_file::FolderOf(yun + "\\" + file), yun);
  EXPECT_EQ(tarvik_file::FolderPrefixOf(yun + "trusted.pub"), "");
  // The folder's last byte is already 5C, but it belongs to the character. Without the added
  // separator the result would be one file name, not a file in that folder.
  EXPECT_EQ(tarvik_file::JoinPath(yun, std::string("trusted.pub")), yun + "\\trusted.pub");
  EXPECT_EQ(tarvik_file::JoinPath(std::string("kb\\"), std::string("x")), "kb\\x");
#else
  EXPECT_EQ(tarvik_file::BaseNameOf(yun + "/" + file), file);
  EXPECT_EQ(tarvik_file::FolderOf(yun + "/" + file), yun);
  EXPECT_EQ(tarvik_file::JoinPath(yun, std::string("trusted.pub")), yun + "/trusted.pub");
#endif
  EXPECT_EQ(tarvik_file::JoinPath(std::string("kb/"), std::string("x")), "kb/x");
  // An empty folder adds no separator; "/x" would name a file in the root.
  EXPECT_EQ(tarvik_file::JoinPath(std::string(""), std::string("x")), "x");
}

}  // namespace
