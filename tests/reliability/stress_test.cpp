// Documents opened with the web part and destroyed at random moments of
// their loader, in a real host: the shell's info window on the test's
// thread, the loader on its own, and the message pump (with deadlines)
// running the shell's handler in between. Each opening must end with its
// loader stopped, no completion left to reach a destroyed document, and the
// host told at most once; a run leaves no thread behind.
//
// TARVIK_STRESS_CYCLES sets the number of openings (default 300),
// TARVIK_STRESS_SEED the seed of the moments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reliability_test_util.h"
#include "shell/Tarvik.h"
#include "ukdl/UKDLDoc.h"
#include "widl/WIDLDoc.h"

using namespace reliability;
namespace fs = std::filesystem;

namespace {

int ThreadCount() {
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// Waits until the process has at most nThreads threads, up to nDeadlineMs;
// whether it got there.
bool WaitForThreadCount(int nThreads, int nDeadlineMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nDeadlineMs);
  while (ThreadCount() > nThreads) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// When the document is destroyed, counted from the opening.
enum Moment {
  kAtOnce,             // right after the opening: before or while the loader parses
  kAfterPumping,       // after pumping for a random few milliseconds
  kCompletionQueued,   // the completion is queued for the info window, not handled
  kCompletionHandled,  // the handler has run; its notice to the host may be queued
  kHostNotified,       // the host has been told too
  kReopened,           // the same document opened again at once, then run to the end
  kMoments
};
const char* const kMomentNames[] = {"at once", "after pumping", "completion queued", "completion handled",
                                    "host notified", "reopened"};

constexpr int kWebServices = 2000;

class StressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AfxSetMessageBoxHandler([](const char*, UINT, UINT) { return IDOK; });
    std::vector<TestService> web;
    for (int i = 0; i < kWebServices; ++i)
      web.push_back({"svc" + std::to_string(i), "run", "p.example", "0002", "http://web/" + std::to_string(i)});
    ASSERT_TRUE(WriteBytes(m_dir.Path("web.widl"), WidlText(web)));
    // One entry current, one outdated: a refresh imports the second.
    m_held = {{"svc1", "run", "p.example", "0002", "http://local/1"},
              {"svc2", "run", "p.example", "0001", "http://local/2"}};
    ASSERT_TRUE(m_host.CreateMessageWindow());
    ASSERT_TRUE(m_shell.InitTarvik());
    ASSERT_NE(m_shell.GetInfoWnd(), nullptr);
  }
  void TearDown() override {
    m_shell.m_pUKDLDoc = nullptr;
    AfxSetMessageBoxHandler(nullptr);
  }

  // Opens doc with the web part without pumping.
  void Open(CUKDLDoc& doc, bool bWebMissing) {
    doc.m_strUKDLFile = m_dir.Path("index.ukdl");
    doc.m_strLocalKBFile = m_dir.Path("local.widl");
    doc.m_strWebKBFile = m_dir.Path(bWebMissing ? "missing.widl" : "web.widl");
    doc.m_hNotifyWnd = m_host.GetSafeHwnd();
    doc.m_hInfoWnd = m_shell.GetInfoWnd();
    m_shell.m_pUKDLDoc = &doc;
    ASSERT_EQ(doc.InitUKDLDoc(true), 1);
    ASSERT_NE(doc.m_pLoadThread, nullptr);
    EXPECT_EQ(doc.m_nWebKBState, 1);
  }

  bool CompletionQueued() {
    MSG msg;
    return PeekMessageA(&msg, m_shell.GetInfoWnd(), WM_WIDLKB_LOADED, WM_WIDLKB_LOADED, PM_NOREMOVE) != FALSE;
  }

  // Waits, without dispatching, until the loader's completion is queued.
  bool WaitForQueuedCompletion() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (!CompletionQueued()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    }
    return true;
  }

  TempDir m_dir;
  std::vector<TestService> m_held;
  CHostWindow m_host;
  CTarvik m_shell;
};

TEST_F(StressTest, DocumentsDestroyedAtRandomMomentsOfTheirLoader) {
  const unsigned long nCycles = EnvNumber("TARVIK_STRESS_CYCLES", 300);
  const unsigned seed = static_cast<unsigned>(EnvNumber("TARVIK_STRESS_SEED", 20240602));
  std::mt19937 rng(seed);
  const int nThreadsBefore = ThreadCount();
  std::map<int, int> perMoment;
  int nNotices = 0;

  for (unsigned long cycle = 0; cycle < nCycles; ++cycle) {
    const Moment moment = static_cast<Moment>(rng() % kMoments);
    const bool bWebMissing = rng() % 5 == 0;
    SCOPED_TRACE("cycle " + std::to_string(cycle) + " (seed " + std::to_string(seed) + "): " +
                 kMomentNames[moment] + (bWebMissing ? ", no web knowledge base" : ""));
    ++perMoment[moment];
    ASSERT_TRUE(WriteBytes(m_dir.Path("index.ukdl"), UkdlText(m_held)));
    ASSERT_TRUE(WriteBytes(m_dir.Path("local.widl"), WidlText(m_held)));
    const size_t nDispatchedBefore = m_host.m_loaded.size();

    auto doc = std::make_unique<CUKDLDoc>();
    ASSERT_NO_FATAL_FAILURE(Open(*doc, bWebMissing));
    bool bRunToEnd = false;
    switch (moment) {
      case kAtOnce:
        break;
      case kAfterPumping:
        AfxPumpMessagesUntil([] { return false; }, rng() % 6);
        break;
      case kCompletionQueued:
        ASSERT_TRUE(WaitForQueuedCompletion());
        EXPECT_EQ(doc->m_nWebKBState, 1);
        EXPECT_NE(doc->m_pLoadThread, nullptr);
        break;
      case kReopened:
        // The first opening's loader is stopped and its completion dropped:
        // only the second opening's completion may come.
        ASSERT_NO_FATAL_FAILURE(Open(*doc, bWebMissing));
        [[fallthrough]];
      case kCompletionHandled:
      case kHostNotified:
        bRunToEnd = true;
        ASSERT_TRUE(AfxPumpMessagesUntil([&] { return doc->m_nWebKBState != 1; }, kDeadlineMs));
        EXPECT_EQ(doc->m_nWebKBState, bWebMissing ? -1 : 0);
        EXPECT_EQ(doc->m_pLoadThread, nullptr);
        if (moment != kCompletionHandled && !bWebMissing) {
          ASSERT_TRUE(AfxPumpMessagesUntil([&] { return m_host.m_loaded.size() > nDispatchedBefore; }, kDeadlineMs));
        }
        break;
      case kMoments:
        break;
    }

    // The host destroys the document the way the shell asks for.
    m_shell.m_pUKDLDoc = nullptr;
    doc.reset();
    EXPECT_FALSE(CompletionQueued()) << "a completion is left for a destroyed document";

    const int nForThisOpening = static_cast<int>(m_host.m_loaded.size() - nDispatchedBefore) + TakeHostNotices(m_host);
    nNotices += nForThisOpening;
    if (bWebMissing) {
      EXPECT_EQ(nForThisOpening, 0);
    } else if (bRunToEnd) {
      EXPECT_EQ(nForThisOpening, 1);
    } else {
      EXPECT_LE(nForThisOpening, 1);
    }
    for (size_t i = nDispatchedBefore; i < m_host.m_loaded.size(); ++i) EXPECT_EQ(m_host.m_loaded[i], 1u);
    if (::testing::Test::HasFailure()) break;
  }

  // Every loader has ended. The system threads of the last few may still be
  // on their way out (a loader's end is recorded just before its thread
  // returns, and a busy machine may not have run that return yet), so the
  // count is awaited with a deadline. One more than before is allowed: the
  // run time may have started a thread of its own meanwhile (the thread
  // sanitizer's background thread does, after the first thread is made). A
  // leak would show as one per opening.
  EXPECT_TRUE(WaitForThreadCount(nThreadsBefore + 1, kDeadlineMs))
      << ThreadCount() << " threads, " << nThreadsBefore << " before the openings";
  std::string counts;
  for (const auto& [moment, n] : perMoment) counts += std::string(" ") + kMomentNames[moment] + "=" + std::to_string(n);
  std::printf("%lu cycles (seed %u), host notified %d times; destroyed:%s\n", nCycles, seed, nNotices,
              counts.c_str());
}

}  // namespace
