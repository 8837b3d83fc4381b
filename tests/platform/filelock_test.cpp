// CFileLock: shared and exclusive holders, the time limit, the holder's
// text. Two objects conflict as two processes do, so these run on both
// backends; filelock_posix_test.cpp adds real second processes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "platform/FileLock.h"
#include "platform/files.h"
#include "tests/support/files.h"

namespace {

// Sets CFileLock objects against each other on one lock file, mostly within one thread and with
// short or zero limits, so that a conflict shows as a failed Acquire and not as a hang. The file
// carries state between them: an exclusive holder writes its text there and clears it on Release,
// and an object that is kept out gets GetHolder() from it. The last test needs a second thread,
// because its waiter has no limit.
TEST(FileLock, LockPathIsTheIndexPathWithLockAppended) {
  EXPECT_STREQ(CFileLock::LockPathFor("/kb/index.xml").GetString(), "/kb/index.xml.lock");
  EXPECT_STREQ(CFileLock::LockPathFor("index").GetString(), "index.lock");
}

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
  // The same object failed twice above; a success must clear the error and the holder's text those
  // attempts left.
  EXPECT_EQ(w.GetError(), 0u);
  EXPECT_TRUE(w.GetHolder().IsEmpty());
}

TEST(FileLock, AnExclusiveHolderIsNamedAndLeavesNothingWhenReleased) {
  TempDir dir;
  const CString path = dir.Path("index.xml.lock");
  CFileLock w;
  ASSERT_TRUE(w.Acquire(path, TRUE, 0));
  // The text can be read while the lock is held exclusively. Others depend on that to name the
  // holder.
  const std::string text = ReadBytes(path);
  // "pid N (program)", the program being this test.
  const std::string expected = "pid " + std::to_string(tarvik_file::GetProcessNumber()) + " (platform_filelock_test";
  // Only the start is compared, without the closing bracket, so a program name with an ending such
  // as .exe passes too.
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
  // Text left behind would name a process that no longer holds the lock.
  EXPECT_EQ(ReadBytes(path), "");
  CFileLock r;
  EXPECT_TRUE(r.Acquire(path, FALSE, 0));
}

// The text alone locks nothing: the file names a holder, yet the shared Acquire succeeds at once.
// It must also clear the old text, or the writer would be told of pid 999999.
TEST(FileLock, ASharedHolderClearsTextLeftByAnExclusiveHolderThatDied) {
  TempDir dir;
  const CString path = dir.Path("index.xml.lock");
  WriteBytes(path, "pid 999999 (gone)\n");  // as a killed holder leaves it
  CFileLock r, w;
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
    // Two objects would conflict here, but one object asking again does not block itself.
    ASSERT_TRUE(w.Acquire(path, FALSE, 0));  // its own exclusive lock is given up first
    EXPECT_FALSE(w.IsExclusive());
  }
  CFileLock w2;
  // Succeeds at limit 0 only if the shared lock went with w at the end of the block.
  EXPECT_TRUE(w2.Acquire(path, TRUE, 0));
}

TEST(FileLock, AFolderOrAMissingFolderIsNotALockFileNorATimeout) {
  TempDir dir;
  struct Row {
    CString path;
    const char* reason;  // the start of GetReason()
  };
  const Row rows[] = {
      {dir.Path("folder"), "is a folder"},
      {dir.Path("missing/index.xml.lock"), "cannot be created ("},
      {CString(""), "is empty"},
  };
  // The rows hold only path strings, so the folder may be made after them, as long as it is there
  // before the loop.
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("folder")));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.GetString());
    for (BOOL bExclusive : {TRUE, FALSE}) {
      CFileLock w;
      EXPECT_FALSE(w.Acquire(row.path, bExclusive, 0));
      EXPECT_NE(w.GetError(), 0u);
      EXPECT_NE(w.GetError(), WAIT_TIMEOUT);
      // A missing folder counts as kNotALockFile, although its reason begins with "cannot be
      // created (".
      EXPECT_EQ(w.GetFailure(), CFileLock::kNotALockFile);
      EXPECT_EQ(Str(w.GetReason()).rfind(row.reason, 0), 0u) << Str(w.GetReason());
      EXPECT_FALSE(w.IsHeld());
    }
  }
}

TEST(FileLock, WithoutATimeLimitAWaiterGetsTheLockOnceTheHolderLetsGo) {
  TempDir dir;
  const CString path = dir.Path("index.xml.lock");
  using Clock = std::chrono::steady_clock;
  // Fulfilled whether or not the holder got the lock, so the wait below cannot hang. If it did
  // not, `released` stays 0, which is checked at the end.
  std::promise<void> held;
  std::atomic<Clock::rep> released{0};
  std::thread holder([&] {
    CFileLock lock;
    if (!lock.Acquire(path, TRUE, 0)) {
      held.set_value();
      return;
    }
    held.set_value();
    // Gives the waiter time to start and find the lock taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Stamped before Release. Taken after it, the time could be later than the moment the waiter
    // got in, and the comparison at the end would fail without cause.
    released = Clock::now().time_since_epoch().count();
    lock.Release();
  });
  held.get_future().wait();
  CFileLock waiter;
  auto got = std::async(std::launch::async, [&] {
    const BOOL b = waiter.Acquire(path, TRUE, INFINITE);
    return std::make_pair(b, Clock::now().time_since_epoch().count());
  });
  // The waiter itself has no limit, so the test sets one of 30 seconds.
  const bool bDone = got.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Joined before the ASSERT, which returns from the test when it fails; destroying a thread that
  // is still joinable ends the whole program.
  holder.join();
  ASSERT_TRUE(bDone) << "still waiting 30 s after the holder let go";
  const auto [bHeld, tHeld] = got.get();
  ASSERT_NE(released.load(), 0) << "the holder did not get the lock";
  EXPECT_TRUE(bHeld);
  EXPECT_EQ(waiter.GetError(), 0u);
  EXPECT_GE(tHeld, released.load());  // not before the holder let go
}

}  // namespace
