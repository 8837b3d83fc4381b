// The crash test's child: a host that opens the knowledge base with the web
// part, lets the completion refresh it, requests services (importing those
// the index lacks) and removes some, over and over until it is killed. It
// announces each step on standard output. It ends by itself, with status
// 0, after a time limit (so it never outlives a test that died), and with
// status 3 when the library fails it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "crash_fixture.h"
#include "reliability_test_util.h"
#include "shell/Tarvik.h"
#include "ukdl/UKDLDoc.h"
#include "widl/WIDLDoc.h"

using namespace reliability;

namespace {

void Announce(char phase) {
  if (write(STDOUT_FILENO, &phase, 1) != 1) std::_Exit(0);  // the test is gone
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "crash child: %s\n", what);
  std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER SEED\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
  auto file = [&](const char* name) { return CString((folder / name).string().c_str()); };
  AfxSetMessageBoxHandler([](const char*, UINT, UINT) { return IDOK; });

  CHostWindow host;
  CTarvik shell;
  if (!host.CreateMessageWindow() || !shell.InitTarvik() || shell.GetInfoWnd() == nullptr)
    Fail("no windows");

  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (unsigned round = rng(); std::chrono::steady_clock::now() < stop; ++round) {
    Announce(kPhaseOpen);
    CUKDLDoc doc;
    if (!OpenWithWebPart(doc, shell, host, file(kCrashIndex), file(kCrashLocal),
                         file(round % 2 ? kCrashWebB : kCrashWebA)))
      Fail("opening");
    if (doc.m_nWebKBState != 0) Fail("web knowledge base not loaded");
    for (int step = 0; step < 6; ++step) {
      if (rng() % 4 != 0 || doc.m_arrServices.GetSize() == 0) {
        Announce(kPhaseGet);
        const TestService s = CrashService(static_cast<int>(rng() % kCrashServices), false);
        CWIDLService service;
        if (doc.GetService(s.name.c_str(), s.extend.c_str(), s.provider.c_str(), service) != 1)
          Fail("request");
      } else {
        // Removed from the index first: a crash in between leaves a service
        // that the local knowledge base holds and the index does not list,
        // which the next request imports again.
        Announce(kPhaseRemove);
        CUKDLService entry =
            *static_cast<CUKDLService*>(doc.m_arrServices[static_cast<int>(rng() % doc.m_arrServices.GetSize())]);
        if (doc.DelService(&entry) != 1 || doc.SaveXMLDoc() == 0) Fail("removal from the index");
        doc.m_pLocalKB->DelService(entry.m_strName, entry.m_strExtend, entry.m_strProvider);
        if (doc.m_pLocalKB->SaveXMLDoc() == 0) Fail("removal from the local knowledge base");
      }
    }
    Announce(kPhaseClose);
    shell.m_pUKDLDoc = nullptr;
  }
  return 0;
}
