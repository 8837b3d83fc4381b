// A host killed at random moments: a child process imports, refreshes and
// removes services in a loop and gets SIGKILL, again and again, on the same
// files. After every kill both files load, every service the index lists is
// served (from the local knowledge base, or imported again on request), and
// what the dead child left beside the files is only the save's side files,
// which the library never reads.
//
// TARVIK_CRASH_KILLS sets the number of kills (default 40),
// TARVIK_CRASH_SEED the seed of the kill moments and of the children.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "crash_fixture.h"
#include "reliability_test_util.h"
#include "ukdl/UKDLDoc.h"
#include "widl/WIDLDoc.h"

extern char** environ;

using namespace reliability;
namespace fs = std::filesystem;

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output
};

Child Spawn(const fs::path& folder, unsigned seed) {
  Child child;
  int fds[2];
  if (pipe(fds) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const std::string program = TARVIK_CRASH_CHILD;
  const std::string dir = folder.string();
  const std::string seedText = std::to_string(seed);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(dir.c_str()),
                  const_cast<char*>(seedText.c_str()), nullptr};
  if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  child.out = fds[0];
  return child;
}

// Reads what the child announces until the deadline or its end (with
// bFirst, until its first announcement); returns the last phase seen (last
// when none) and adds to the count of bytes.
char ReadUntil(int fd, std::chrono::steady_clock::time_point deadline, bool bFirst, long* pnBytes, char last) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return last;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    timespec timeout{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    pollfd p{fd, POLLIN, 0};
    const int n = ppoll(&p, 1, &timeout, nullptr);
    if (n <= 0) continue;  // time is up (checked above), or interrupted
    char buf[256];
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return last;  // the child ended
    *pnBytes += got;
    last = buf[got - 1];
    if (bFirst) return last;
  }
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AfxSetMessageBoxHandler([this](const char*, UINT, UINT) {
      ++m_nShown;
      return IDOK;
    });
    fs::create_directory(m_dir.Root() / "kb");
    // The index starts with a third of the services, held locally in their
    // first web version.
    std::vector<TestService> held;
    for (int i = 0; i < kCrashServices; i += 3) held.push_back(CrashService(i, false));
    ASSERT_TRUE(WriteBytes(m_dir.Path(kCrashIndex), UkdlText(held)));
    ASSERT_TRUE(WriteBytes(m_dir.Path(kCrashLocal), WidlText(held)));
    ASSERT_TRUE(WriteBytes(m_dir.Path(kCrashWebA), WidlText(CrashWeb(false))));
    ASSERT_TRUE(WriteBytes(m_dir.Path(kCrashWebB), WidlText(CrashWeb(true))));
  }
  void TearDown() override { AfxSetMessageBoxHandler(nullptr); }

  // What a killed child must leave behind: the four files whole, and besides
  // them only the side files of its own saves, which are then removed.
  void CheckAfterKill(pid_t pid) {
    const std::regex sideFile("(index\\.ukdl|kb/local\\.widl)\\.~" + std::to_string(pid) + "-[0-9]+\\.(tmp|old)");
    for (const std::string& name : OtherFiles(m_dir.Root(), {kCrashIndex, kCrashLocal, kCrashWebA, kCrashWebB})) {
      EXPECT_TRUE(std::regex_match(name, sideFile)) << "unexpected file " << name;
      fs::remove(m_dir.Root() / name);
      ++m_nSideFiles;
    }

    CUKDLDoc doc;
    doc.m_strUKDLFile = m_dir.Path(kCrashIndex);
    doc.m_strLocalKBFile = m_dir.Path(kCrashLocal);
    doc.m_strWebKBFile = m_dir.Path(kCrashWebB);
    ASSERT_EQ(doc.InitUKDLDoc(false), 1) << "index " << doc.m_nLoadError << ", local knowledge base "
                                         << (doc.m_pLocalKB ? doc.m_pLocalKB->m_nLoadError : -1);
    ASSERT_EQ(doc.m_pLocalKB->InitWidlDoc(), 1) << "the local knowledge base reads only in part";

    // Every listed service is held locally; one that is not must be
    // imported again on request.
    std::vector<CUKDLService> listed;
    for (int i = 0; i < doc.m_arrServices.GetSize(); ++i)
      listed.push_back(*static_cast<CUKDLService*>(doc.m_arrServices[i]));
    for (const CUKDLService& e : listed) {
      if (doc.m_pLocalKB->GetService(e.m_strName, e.m_strExtend, e.m_strProvider) != nullptr) continue;
      ++m_nImportedAgain;
      if (doc.m_pWebKB == nullptr) {
        ASSERT_EQ(doc.LoadWidlKBByDirect(), 1);
        doc.m_nWebKBState = 0;
      }
      CWIDLService service;
      EXPECT_EQ(doc.GetService(e.m_strName, e.m_strExtend, e.m_strProvider, service), 1)
          << Str(e.m_strName) << " is listed and served nowhere";
      EXPECT_FALSE(service.m_strUrl.IsEmpty()) << Str(e.m_strName);
    }
    EXPECT_EQ(m_nShown, 0);
  }

  TempDir m_dir;
  int m_nShown = 0;
  int m_nSideFiles = 0;
  int m_nImportedAgain = 0;
};

TEST_F(CrashTest, KnowledgeBaseSurvivesAHostKilledAtRandomMoments) {
  const unsigned long nKills = EnvNumber("TARVIK_CRASH_KILLS", 40);
  const unsigned seed = static_cast<unsigned>(EnvNumber("TARVIK_CRASH_SEED", 20240601));
  std::mt19937 rng(seed);
  std::map<char, int> killedIn;  // the phase each kill interrupted
  long nSteps = 0;

  for (unsigned long kill_ = 0; kill_ < nKills; ++kill_) {
    SCOPED_TRACE("kill " + std::to_string(kill_ + 1) + " of " + std::to_string(nKills) + ", seed " +
                 std::to_string(seed));
    Child child = Spawn(m_dir.Root(), rng());
    ASSERT_GT(child.pid, 0) << "cannot start " << TARVIK_CRASH_CHILD;

    // Mostly once the child is at work (its first announcement), sometimes
    // while it is still starting; then after a random time of up to 80 ms.
    long nBytes = 0;
    char last = 0;
    if (rng() % 8 != 0) {
      last = ReadUntil(child.out, std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs),
                       true, &nBytes, last);
    }
    const auto delay = std::chrono::microseconds(rng() % 80000);
    last = ReadUntil(child.out, std::chrono::steady_clock::now() + delay, false, &nBytes, last);
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    close(child.out);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended by itself with status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    ++killedIn[last];
    nSteps += nBytes;

    ASSERT_NO_FATAL_FAILURE(CheckAfterKill(child.pid));
  }

  std::string phases;
  for (const auto& [phase, n] : killedIn)
    phases += std::string(" ") + (phase ? std::string(1, phase) : std::string("start")) + "=" + std::to_string(n);
  std::printf("%lu kills survived (seed %u), %ld steps announced; killed in:%s; side files left: %d; "
              "listed services imported again: %d\n",
              nKills, seed, nSteps, phases.c_str(), m_nSideFiles, m_nImportedAgain);
}

}  // namespace
