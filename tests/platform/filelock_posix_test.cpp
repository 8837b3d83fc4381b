// CFileLock between real processes: a child holds the lock while the test
// tries it, and a child that is killed leaves the lock free. And lock paths
// that name no plain file: FIFOs, links, files this user may not open.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/FileLock.h"
#include "tests/support/files.h"

namespace {

// A child process that takes the lock, says so, and holds it until it is
// told to go (a byte on its pipe) or killed.
class LockHolder {
 public:
  // The pipe `up` carries the child's one-byte answer, 'y' or 'n', and `down` the byte that lets
  // it go. The lock is taken after the fork, so it belongs to the child alone. If a pipe or the
  // fork fails, m_pid stays below zero and Holds() returns false.
  LockHolder(const CString& path, BOOL bExclusive) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(up[0]);
      // If the child kept its own copy of this end, its read below would never see the end of the
      // pipe, and it would outlive a test process that died.
      close(down[1]);
      CFileLock lock;
      const char c = lock.Acquire(path, bExclusive, 0) ? 'y' : 'n';
      if (write(up[1], &c, 1) != 1) _exit(2);
      char go;
      // A read cut short by a signal returns -1 and is tried again. A byte, or 0 when the parent's
      // end is closed, ends the wait.
      while (read(down[0], &go, 1) < 0) {
      }
      // _exit runs no destructors, so the lock is released by hand. A plain exit would run the
      // exit handlers and flush the output buffers copied from the test process.
      lock.Release();
      _exit(0);
    }
    // With this end left open here, a child that died without answering would not end the pipe,
    // and Holds() would wait its full ten seconds.
    close(up[1]);
    close(down[0]);
    m_fdUp = up[0];
    m_fdDown = down[1];
  }
  ~LockHolder() {
    // The test for a positive number matters: kill with -1 would signal every process this user
    // may signal. Killing a child that has already exited does no harm, since its number stays
    // taken until waitpid.
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_fdUp >= 0) close(m_fdUp);
    if (m_fdDown >= 0) close(m_fdDown);
  }

  // TRUE when the child reported the lock taken (within 10 s).
  bool Holds() {
    pollfd p = {m_fdUp, POLLIN, 0};
    char c = 0;
    // The read uses up the child's only answer, so Holds() can be true just once for each child.
    return poll(&p, 1, 10000) == 1 && read(m_fdUp, &c, 1) == 1 && c == 'y';
  }
  // Returns as soon as the byte is in the pipe; the child may still hold the lock then.
  void TellToGo() { ASSERT_EQ(write(m_fdDown, "g", 1), 1); }
  void Kill() {
    kill(m_pid, SIGKILL);
    // Once waitpid returns the child is gone and its descriptors are closed, so the lock is free.
    // Setting m_pid to -1 keeps the destructor from signalling a number the system may have given
    // out again.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_fdUp = -1;
  int m_fdDown = -1;
};

TEST(FileLockProcesses, AnotherProcessHoldingExclusivelyIsNamedAtTheTimeLimit) {
  TempDir dir;
  const CString path = dir.Path("index.xml.lock");
  LockHolder child(path, TRUE);
  ASSERT_TRUE(child.Holds());
  for (BOOL bExclusive : {FALSE, TRUE}) {
    CFileLock lock;
    EXPECT_FALSE(lock.Acquire(path, bExclusive, 100));
    EXPECT_EQ(lock.GetError(), WAIT_TIMEOUT);
    // The number is the child's, but the program name is this test's, because the child is forked
    // and runs no other program.
    EXPECT_EQ(std::string(lock.GetHolder().GetString()),
              "pid " + std::to_string(child.Pid()) + " (platform_filelock_posix_test)");
  }
}

TEST(FileLockProcesses, AKilledHolderLeavesTheLockFree) {
  TempDir dir;
  const CString path = dir.Path("index.xml.lock");
  LockHolder child(path, TRUE);
  ASSERT_TRUE(child.Holds());
  child.Kill();
  CFileLock lock;
  // A limit of 0 is enough, since Kill() has waited for the child's end.
  EXPECT_TRUE(lock.Acquire(path, TRUE, 0));
}

TEST(FileLockProcesses, AWaiterGetsTheLockWhenTheHolderLetsGoWithinTheLimit) {
  TempDir dir;
  const CString path = dir.Path("index.xml.lock");
  LockHolder child(path, TRUE);
  ASSERT_TRUE(child.Holds());
  child.TellToGo();
  CFileLock lock;
  // The child may not have read its byte yet, so this call has to wait; ten seconds is only the
  // upper bound.
  EXPECT_TRUE(lock.Acquire(path, TRUE, 10000));
  EXPECT_EQ(lock.GetError(), 0u);
}

TEST(FileLockProcesses, ReadersInTwoProcessesShareAndKeepAWriterOut) {
  TempDir dir;
  const CString path = dir.Path("index.xml.lock");
  LockHolder child(path, FALSE);
  ASSERT_TRUE(child.Holds());
  CFileLock reader, writer;
  EXPECT_TRUE(reader.Acquire(path, FALSE, 0));
  // Released first, so that the child's shared lock alone keeps the writer out.
  reader.Release();
  EXPECT_FALSE(writer.Acquire(path, TRUE, 50));
  EXPECT_EQ(writer.GetError(), WAIT_TIMEOUT);
  EXPECT_STREQ(writer.GetHolder().GetString(), "another process (shared)");
}

// All the links but the one in "loop" lead to shared/index.ukdl, and "chain" goes through "rel".
// If each folder had its own lock, two writers could change the one file at the same time.
TEST(FileLockProcesses, FoldersWhoseIndexLinksToOneFileShareItsLock) {
  namespace fs = std::filesystem;
  TempDir dir;
  for (const char* sub : {"shared", "rel", "abs", "chain", "loop"}) fs::create_directory(dir.Root() / sub);
  ASSERT_TRUE(WriteBytes(dir.File("shared/index.ukdl"), "<ukdl/>\n"));
  // A relative link is followed from the folder it stands in, not from the working directory:
  // rel/../shared/index.ukdl.
  fs::create_symlink("../shared/index.ukdl", dir.Root() / "rel/index.ukdl");
  fs::create_symlink(dir.Root() / "shared/index.ukdl", dir.Root() / "abs/index.ukdl");
  fs::create_symlink("../rel/index.ukdl", dir.Root() / "chain/index.ukdl");
  fs::create_symlink("index.ukdl", dir.Root() / "loop/index.ukdl");

  const std::string real = Str(CFileLock::LockPathFor(dir.Path("shared/index.ukdl")));
  EXPECT_EQ(real, dir.File("shared/index.ukdl.lock"));
  // A link that cannot be followed keeps the lock beside itself.
  EXPECT_EQ(Str(CFileLock::LockPathFor(dir.Path("loop/index.ukdl"))), dir.File("loop/index.ukdl.lock"));

  LockHolder child(CFileLock::LockPathFor(dir.Path("rel/index.ukdl")), TRUE);
  ASSERT_TRUE(child.Holds());
  for (const char* sub : {"shared", "rel", "abs", "chain"}) {
    SCOPED_TRACE(sub);
    const CString lockPath = CFileLock::LockPathFor(dir.Path(std::string(sub) + "/index.ukdl"));
    // Compares the files and not the spelling of the paths. The lock file exists by now, because
    // the child holds it.
    EXPECT_TRUE(fs::equivalent(lockPath.GetString(), real));
    CFileLock lock;
    EXPECT_FALSE(lock.Acquire(lockPath, TRUE, 0));
    EXPECT_EQ(lock.GetError(), WAIT_TIMEOUT);
  }
  EXPECT_FALSE(fs::exists(dir.Root() / "rel/index.ukdl.lock"));
}

TEST(FileLockPaths, ALockPathThatIsNoFileIsRefusedAndWhatItNamesIsLeftAlone) {
  namespace fs = std::filesystem;
  TempDir dir;
  ASSERT_TRUE(WriteBytes(dir.File("elsewhere"), "kept\n"));
  struct Row {
    const char* label;
    std::function<bool(const std::string&)> make;
    const char* reason;
  };
  const Row rows[] = {
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }, "is a FIFO"},
      {"a link to a file", [&](const std::string& p) { return symlink(dir.File("elsewhere").c_str(), p.c_str()) == 0; },
       "is a symbolic link"},
      {"a dangling link", [&](const std::string& p) { return symlink(dir.File("nothing").c_str(), p.c_str()) == 0; },
       "is a symbolic link"},
      {"a link to a folder", [&](const std::string& p) { return symlink(dir.File("").c_str(), p.c_str()) == 0; },
       "is a symbolic link"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string path = dir.File("lock" + std::to_string(++n));
    ASSERT_TRUE(row.make(path));
    for (BOOL bExclusive : {TRUE, FALSE}) {
      CFileLock lock;
      // Nobody holds these paths, so the time limit plays no part: the kind of file is what is
      // refused, with a reason of its own and not WAIT_TIMEOUT.
      EXPECT_FALSE(lock.Acquire(path.c_str(), bExclusive, 1000));
      EXPECT_EQ(lock.GetFailure(), CFileLock::kNotALockFile);
      EXPECT_EQ(Str(lock.GetReason()), row.reason);
      EXPECT_NE(lock.GetError(), WAIT_TIMEOUT);
    }
  }
  // An exclusive holder writes its text into the lock file. Had a link been followed, that text
  // would have landed in this file, or "nothing" would have been created.
  EXPECT_EQ(ReadBytes(dir.File("elsewhere")), "kept\n");
  EXPECT_FALSE(fs::exists(dir.File("nothing")));
}

TEST(FileLockPaths, AFileThisUserMayNotOpenIsRefusedAndAFolderThatTakesNoFileIsToldApart) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  const std::string closed = dir.File("closed.lock");
  ASSERT_TRUE(WriteBytes(closed, ""));
  ASSERT_EQ(chmod(closed.c_str(), 0), 0);
  CFileLock lock;
  EXPECT_FALSE(lock.Acquire(closed.c_str(), TRUE, 0));
  EXPECT_EQ(lock.GetFailure(), CFileLock::kNotALockFile);
  EXPECT_EQ(Str(lock.GetReason()).rfind("cannot be opened (", 0), 0u) << Str(lock.GetReason());

  // Without write permission the folder can be entered but takes no new file. So the failure is
  // kCannotCreate, where the existing closed file gave kNotALockFile.
  ASSERT_EQ(chmod(dir.File("").c_str(), 0555), 0);
  EXPECT_FALSE(lock.Acquire(dir.File("new.lock").c_str(), TRUE, 0));
  EXPECT_EQ(lock.GetFailure(), CFileLock::kCannotCreate);
  EXPECT_EQ(Str(lock.GetReason()).rfind("cannot be created (", 0), 0u) << Str(lock.GetReason());
  // Removing files from a folder needs write permission on it, so it is given back before dir
  // goes. The checks above are EXPECTs, which do not return early and skip this.
  chmod(dir.File("").c_str(), 0755);
}

}  // namespace
