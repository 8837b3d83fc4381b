// One load of a knowledge base in a process of its own, as a host loads its
// web knowledge base once: the library's LoadXMLDoc + InitWidlDoc, or the
// pugixml reader building the same records. Prints the wall-clock time of
// the load and the process's peak resident memory, both read after the
// load, on one line:
//
//   tarvik_load_once lib|pugixml FILE SERVICES
//   -> "ms=123.4 peak_kb=456789"
//
// Exit status 0 when the load listed SERVICES services, 1 otherwise, 2 on
// wrong arguments. tarvik_bench runs it (interleaving the two readers), and
// it can be run by hand to compare two builds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/resource.h>

#include "bench/process.h"
#include "bench/pugi_reader.h"
#include "widl/WIDLDoc.h"

namespace {

// Processor time of the whole process so far (user and system, all
// threads), in ms.
double ProcessorMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "lib") != 0 && std::strcmp(argv[1], "lib1") != 0 &&
                    std::strcmp(argv[1], "pugixml") != 0)) {
    std::fprintf(stderr, "usage: tarvik_load_once lib|lib1|pugixml FILE SERVICES\n");
    return 2;
  }
  const bool lib = std::strcmp(argv[1], "pugixml") != 0;
  if (std::strcmp(argv[1], "lib1") == 0) XMLDocSetReadThreads(1);
  const std::string path = argv[2];
  const long n = std::strtol(argv[3], nullptr, 10);

  using Clock = std::chrono::steady_clock;
  auto doc = std::make_unique<CWIDLDoc>();
  auto kb = std::make_unique<pugireader::KnowledgeBase>();
  const double cpu0 = ProcessorMs();
  const auto t0 = Clock::now();
  bool ok;
  if (lib) {
    ok = doc->LoadXMLDoc(path.c_str()) == XMLDOC_LOAD_OK && doc->InitWidlDoc() == 1 &&
         doc->m_arrServices.GetSize() == n;
  } else {
    ok = pugireader::Read(path, *kb) && static_cast<long>(kb->services.size()) == n;
  }
  const auto t1 = Clock::now();
  const double cpu = ProcessorMs() - cpu0;
  const long peak = benchproc::HighWaterKiB("self");
  std::printf("ms=%.3f peak_kb=%ld cpu_ms=%.1f\n", std::chrono::duration<double, std::milli>(t1 - t0).count(), peak,
              cpu);
  std::fflush(stdout);
  // The documents are left to the process's end, as a host's would be.
  std::_Exit(ok ? 0 : 1);
}
