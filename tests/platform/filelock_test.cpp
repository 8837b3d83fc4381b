// CFileLock: shared and exclusive holders, the time limit, the holder's
// text. Two objects conflict as two processes do, so these run on both
// backends; filelock_posix_test.cpp adds real second processes.
#include <gtest/gtest.h>

#include <string>

#include "platform/FileLock.h"
#include "platform/files.h"
#include "tests/support/files.h"

namespace {

// The suffix follows whatever extension is there, and a bare name without folder or extension gets
// it too.
TEST(FileLock, LockPathIsTheIndexPathWithLockAppended) {
  EXPECT_STREQ(CFileLock::LockPathFor("/kb/index.xml").GetString(), "/kb/index.xml.lock");
  EXPECT_STREQ(CFileLock::LockPathFor("index").GetString(), "index.lock");
}

// The two shared locks are released one at a time, to show that the last reader, not the first to
// leave, lets the writer in.
TEST(FileLock, SharedHoldersCoexistAndKeepAnExclusiveOneOut) {
  TempDir dir;
  const CString path = dir.Path("index.xml.lock");
  CFileLock a, b, w;
  ASSERT_TRUE(a.Acquire(path, FALSE, 0));
  ASSERT_TRUE(b.Acquire(path, FALSE, 0));
  EXPECT_TRUE(a.IsHeld());
  EXPECT_FALSE(a.IsExclusive());

  EXPECT_FALSE(w.Acquire(path, TRUE, 50));
  EXPECT_FALSE(w.IsHeld());
  EXPECT_EQ(w.GetError(), WAIT_TIMEOUT);
  EXPECT_STREQ(w.GetHolder().GetString(), "another process (shared)");

  a.Release();
  EXPECT_FALSE(w.Acquire(path, TRUE, 0));  // b still reads
  b.Release();
  ASSERT_TRUE(w.Acquire(path, TRUE, 0));
  EXPECT_TRUE(w.IsExclusive());
  // The same object failed twice before, so success must also clear the error and holder text of
  // those attempts.
  EXPECT_EQ(w.GetError(), 0u);
  EXPECT_TRUE(w.GetHolder().IsEmpty());
}

TEST(FileLock, AnExclusiveHolderIsNamedAndLeavesNothingWhenReleased) {
  TempDir dir;
  const CString path = dir.Path("index.xml.lock");
  CFileLock w;
  ASSERT_TRUE(w.Acquire(path, TRUE, 0));
  // The exclusive holder writes its description into the lock file, and a refused object reads it
  // from there for GetHolder.
  const std::string text = ReadBytes(path);
  // "pid N (program)", the program being this test.
  const std::string expected = "pid " + std::to_string(tarvik_file::GetProcessNumber()) + " (platform_filelock_test";
  // Only the beginning is compared, since the program's name may go on after this text; the
  // closing parenthesis is checked separately below.
  EXPECT_EQ(text.compare(0, expected.size(), expected), 0) << text;

  for (BOOL bExclusive : {FALSE, TRUE}) {
    SCOPED_TRACE(bExclusive ? "exclusive" : "shared");
    CFileLock other;
    EXPECT_FALSE(other.Acquire(path, bExclusive, 30));
    EXPECT_EQ(other.GetError(), WAIT_TIMEOUT);
    const std::string holder = other.GetHolder().GetString();
    EXPECT_EQ(holder.compare(0, expected.size(), expected), 0) << holder;
    EXPECT_EQ(holder.back(), ')');
  }

  w.Release();
  // Text left behind would name a holder that no longer has the lock.
  EXPECT_EQ(ReadBytes(path), "");
  CFileLock r;
  EXPECT_TRUE(r.Acquire(path, FALSE, 0));
}

TEST(FileLock, ASharedHolderClearsTextLeftByAnExclusiveHolderThatDied) {
  TempDir dir;
  const CString path = dir.Path("index.xml.lock");
  WriteBytes(path, "pid 999999 (gone)\n");  // as a killed holder leaves it
  CFileLock r, w;
  // Taking the shared lock has to wipe the old text; otherwise the refused writer below would
  // report process 999999 as the holder.
  ASSERT_TRUE(r.Acquire(path, FALSE, 0));
  EXPECT_FALSE(w.Acquire(path, TRUE, 0));
  EXPECT_STREQ(w.GetHolder().GetString(), "another process (shared)");
}

TEST(FileLock, AcquireReleasesWhatTheObjectHeldAndDestructionReleases) {
  TempDir dir;
  const CString path = dir.Path("index.xml.lock");
  {
    CFileLock w;
    ASSERT_TRUE(w.Acquire(path, TRUE, 0));
    // Two objects on one path conflict, so without giving up its first lock the object would be
    // blocked by itself.
    ASSERT_TRUE(w.Acquire(path, FALSE, 0));  // its own exclusive lock is given up first
    EXPECT_FALSE(w.IsExclusive());
  }
  CFileLock w2;
  // A limit of 0 leaves no time to wait, so this succeeds only if the destructor has already
  // released the lock.
  EXPECT_TRUE(w2.Acquire(path, TRUE, 0));
}

TEST(FileLock, AFolderOrAMissingFolderIsAnErrorNotATimeout) {
  TempDir dir;
  // Three paths that cannot be opened as a lock file: the folder itself, a file in a folder that
  // does not exist, and an empty path.
  for (const CString& path : {dir.Path(""), dir.Path("missing/index.xml.lock"), CString("")}) {
    SCOPED_TRACE(path.GetString());
    CFileLock w;
    EXPECT_FALSE(w.Acquire(path, TRUE, 0));
    EXPECT_NE(w.GetError(), 0u);
    // WAIT_TIMEOUT is kept for a lock that someone holds, so a caller can tell a busy lock from a
    // path where waiting will not help.
    EXPECT_NE(w.GetError(), WAIT_TIMEOUT);
    EXPECT_FALSE(w.IsHeld());
  }
}

}  // namespace
