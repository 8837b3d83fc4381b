// The benchmark program: generates knowledge bases of 1k, 10k and 100k
// services with the library, measures loading, saving, queries, edits,
// destruction, memory and the opening against their goals and against
// pugixml on the same bytes (bare, and as a reader that builds the same
// records: bench/pugi_reader.h), reads knowledge bases whose bindings nest
// or stay open, and prints one table.
//
//   tarvik_bench                 all benchmarks, then the table
//   tarvik_bench --raw           Google Benchmark's own console output too
//   tarvik_bench --benchmark_filter=REGEX ...   any Google Benchmark flag
//                                (the fresh-process loads run when REGEX
//                                matches "fresh/lib/100000")
//
// The data folder is $TARVIK_BENCH_DIR, else a new folder under /dev/shm
// (memory-backed, so that saves measure the writer, not the disk), else
// under $TMPDIR or /tmp; a folder the program made is removed at the end.
// $TARVIK_BENCH_MAX limits the generated files to that many services (for
// profiling a few benchmarks under a slow tool; the others then fail).
#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/kbgen.h"
#include "bench/process.h"
#include "bench/pugi_reader.h"
#include "ukdl/UKDLDoc.h"
#include "widl/WIDLDoc.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// ---- Data -------------------------------------------------------------------
const int kSizes[] = {1000, 10000, 100000};

// Filled by Prepare before Register runs, then read by the benchmarks and PrintTable. The maps are
// keyed by the number of services and mostly read with operator[], so a size that TARVIK_BENCH_MAX
// left out reads as an empty path, 0 bytes or false.
struct Data {
  std::string dir;      // generated files
  std::string diskDir;  // a folder on a real disk, for the synced save
  // Set only when MakeTempDir created the folder. Cleanup removes only folders marked this way, so
  // one named in TARVIK_BENCH_DIR stays.
  bool ownDir = false;
  bool ownDiskDir = false;
  std::map<int, std::string> kb;     // services -> knowledge base file
  std::map<int, size_t> kbBytes;
  std::map<int, bool> roundTrip;     // load + save gives the same bytes
  std::map<int, bool> sameRecords;   // the pugixml reader lists what InitWidlDoc lists
  bool peerFollowsRules = false;     // ... on a small file that exercises every rule
  std::map<int, std::string> nestedKB, openKB;  // bindings nested, bindings left open
  std::map<int, size_t> nestedBytes, openBytes;
  bool generatorMatchesAddService = false;
  double generateSeconds = 0;
};
Data g;

std::string KBPath(int n) { return g.dir + "/kb_" + std::to_string(n) + ".widl"; }
std::string NestedPath(int n) { return g.dir + "/nested_" + std::to_string(n) + ".widl"; }
std::string OpenPath(int n) { return g.dir + "/open_" + std::to_string(n) + ".widl"; }
std::string IndexPath(const std::string& tag) { return g.dir + "/index_" + tag + ".ukdl"; }
std::string LocalPath(const std::string& tag) { return g.dir + "/local_" + tag + ".widl"; }
std::string S(int n) { return std::to_string(n); }
// The refresh: k imports into a local knowledge base of n services.
const int kRefreshSizes[] = {10000, 100000};
const int kRefreshImports[] = {10, 100, 1000};
std::string StaleIndexPath(int n, int k) { return g.dir + "/index_stale_" + S(k) + "_" + S(n) + ".ukdl"; }

// mkdtemp replaces the trailing X characters inside the buffer it gets, so the template is copied
// to a writable, NUL-terminated vector and the finished name is read back from there. An empty
// string means that no folder was made.
std::string MakeTempDir(const char* base) {
  std::string templ = std::string(base) + "/tarvik-bench-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return std::string();
  return std::string(buf.data());
}

// Returns false so that Prepare can report and leave in one statement.
bool Fail(const char* what) {
  std::fprintf(stderr, "tarvik_bench: %s\n", what);
  return false;
}

// A permutation of 0..n-1, the same on every run.
std::vector<int> Shuffled(int n) {
  std::vector<int> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  std::mt19937 rng(12345);
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

bool Prepare() {
  const char* env = std::getenv("TARVIK_BENCH_DIR");
  if (env && *env) {
    g.dir = env;
    fs::create_directories(g.dir);
  } else {
    if (access("/dev/shm", W_OK) == 0) g.dir = MakeTempDir("/dev/shm");
    if (g.dir.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      g.dir = MakeTempDir(tmp && *tmp ? tmp : "/tmp");
    }
    if (g.dir.empty()) return Fail("cannot make a data folder");
    g.ownDir = true;
  }
  const char* tmp = std::getenv("TMPDIR");
  g.diskDir = MakeTempDir(tmp && *tmp ? tmp : "/tmp");
  g.ownDiskDir = !g.diskDir.empty();
  if (g.diskDir.empty()) g.diskDir = g.dir;

  const char* maxEnv = std::getenv("TARVIK_BENCH_MAX");
  const int maxServices = maxEnv && *maxEnv ? std::atoi(maxEnv) : 100000;
  auto t0 = Clock::now();
  for (int n : {10, 900, 1000, 9000, 10000, 100000}) {
    if (n > maxServices) continue;
    if (!kbgen::WriteKB(KBPath(n), kbgen::Range(n))) return Fail("cannot write a knowledge base");
    g.kb[n] = KBPath(n);
    g.kbBytes[n] = kbgen::FileSize(KBPath(n));
  }
  for (int n : kSizes) {
    if (n > maxServices) continue;
    if (!kbgen::WriteNestedKB(NestedPath(n), n) || !kbgen::WriteOpenKB(OpenPath(n), n))
      return Fail("cannot write a knowledge base");
    g.nestedKB[n] = NestedPath(n);
    g.nestedBytes[n] = kbgen::FileSize(NestedPath(n));
    g.openKB[n] = OpenPath(n);
    g.openBytes[n] = kbgen::FileSize(OpenPath(n));
  }
  // Indexes: the first n services (with the knowledge base of those as the
  // local one) for lookups and the opening, and every 100th service of the
  // web knowledge base for the refresh.
  for (int n : {10, 1000, 10000, 100000}) {
    if (n > maxServices) continue;
    std::string tag = std::to_string(n);
    if (!kbgen::WriteIndex(IndexPath(tag), KBPath(n), kbgen::Range(n))) return Fail("cannot write an index");
  }
  // For one import: the index of all n services but service 0.
  for (int n : kRefreshSizes) {
    if (n > maxServices) continue;
    std::vector<int> ids = kbgen::Range(n);
    ids.erase(ids.begin());
    if (!kbgen::WriteIndex(IndexPath("but0_" + S(n)), KBPath(n), ids)) return Fail("cannot write an index");
  }
  // For the refresh: the index of all n services with k of them, evenly
  // spread, recording a version the web knowledge base does not have.
  for (int n : kRefreshSizes) {
    if (n > maxServices) continue;
    for (int k : kRefreshImports) {
      CXMLDoc index;
      if (index.LoadXMLDoc(IndexPath(S(n)).c_str()) != XMLDOC_LOAD_OK) return Fail("cannot read an index");
      int seen = 0;
      for (int i = 0; i < index.GetLineCount(); ++i) {
        CXMLLine* line = static_cast<CXMLLine*>(index.m_arrLines[i]);
        if (!line->IsElementOK("service")) continue;
        if (seen++ % (n / k) == 0) line->SetAttrValue("version", "stale");
      }
      if (!index.SaveXMLDocAs(StaleIndexPath(n, k).c_str())) return Fail("cannot write an index");
    }
  }
  for (int n : {100, 1000}) {
    if (n * 100 > maxServices) continue;
    std::string tag = "every100_" + std::to_string(n);
    std::vector<int> ids = kbgen::Strided(n, 100);
    if (!kbgen::WriteKB(LocalPath(tag), ids)) return Fail("cannot write a knowledge base");
    if (!kbgen::WriteIndex(IndexPath(tag), LocalPath(tag), ids)) return Fail("cannot write an index");
  }
  g.generateSeconds = Seconds(t0, Clock::now());

  // Load + save reproduces the library's own file.
  for (int n : kSizes) {
    if (n > maxServices) continue;
    CWIDLDoc doc;
    std::string out = g.dir + "/roundtrip_" + std::to_string(n) + ".widl";
    std::string a, b;
    g.roundTrip[n] = doc.LoadXMLDoc(KBPath(n).c_str()) == XMLDOC_LOAD_OK && doc.InitWidlDoc() == 1 &&
                     doc.SaveXMLDocAs(out.c_str()) != 0 && kbgen::ReadAll(KBPath(n), a) &&
                     kbgen::ReadAll(out, b) && a == b;
    fs::remove(out);
  }

  // The pugixml reader builds the records InitWidlDoc builds: on every
  // generated file, and on a small one with capitals in keys and method, no
  // "ver", empty usage and type, both renames, a binding before its service,
  // a binding named twice, a shared binding and a nested variable.
  for (int n : kSizes) {
    if (n > maxServices) continue;
    auto doc = std::make_unique<CWIDLDoc>();
    pugireader::KnowledgeBase kb;
    g.sameRecords[n] = doc->LoadXMLDoc(KBPath(n).c_str()) == XMLDOC_LOAD_OK && doc->InitWidlDoc() == 1 &&
                       pugireader::Read(KBPath(n), kb) && pugireader::SameAsLibrary(kb, *doc);
  }
  {
    const char* rules =
        "<widl name=\"Rules\" version=\"2.0\" baseurl=\"http://kb.test/\">\n"
        "<binding name=\"b1\" type=\"input\">\n"
        "<variable name=\"username\" formname=\"u\"/>\n"
        "<variable name=\"USERNAME\" usage=\"\" type=\"INT\"/>\n"
        "<group><variable name=\"password\" usage=\"HIDDEN\" nullock=\"1\"/></group>\n"
        "</binding>\n"
        "<service name=\"Flight.Query\" extend=\"Book\" provider=\"P.KB.test\" method=\"POST\" "
        "input=\"b1\" output=\"b2\" url=\"http://kb.test/A?x=1\"/>\n"
        "<service name=\"hotel\" extend=\"\" provider=\"p\" ver=\"12\" input=\"b1\" authuser=\"me\"/>\n"
        "<service name=\"none\" extend=\"x\" provider=\"p\" ver=\"\"/>\n"
        "<binding name=\"b2\" type=\"output\"><variable name=\"r\" value=\"&lt;&amp;\"/></binding>\n"
        "<binding name=\"b1\" type=\"other\"><variable name=\"never\"/></binding>\n"
        "</widl>\n";
    std::string path = g.dir + "/rules.widl";
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fputs(rules, f) >= 0;
    if (f) ok = std::fclose(f) == 0 && ok;
    CWIDLDoc doc;
    pugireader::KnowledgeBase kb;
    g.peerFollowsRules = ok && doc.LoadXMLDoc(path.c_str()) == XMLDOC_LOAD_OK && doc.InitWidlDoc() == 1 &&
                         doc.m_arrServices.GetSize() == 3 && pugireader::Read(path, kb) &&
                         pugireader::SameAsLibrary(kb, doc);
    fs::remove(path);
  }

  // The generator writes what AddService writes: build 900 services both
  // ways and compare the text.
  {
    std::vector<int> ids = kbgen::Range(900);
    CWIDLDoc direct;
    kbgen::BuildKB(direct, ids, true);
    CWIDLDoc added;
    added.NewWidlDoc();
    bool ok = true;
    for (int i : ids) {
      CWIDLService s;
      kbgen::MakeService(i, "", true, s);
      ok = ok && added.AddService(&s) == 2;
    }
    g.generatorMatchesAddService = ok && direct.GetXMLDoc() == added.GetXMLDoc();
  }
  return true;
}

void Cleanup() {
  // With an error_code, remove_all reports a failure there instead of throwing, so a folder that
  // cannot be removed does not end the program.
  std::error_code ec;
  if (g.ownDir) fs::remove_all(g.dir, ec);
  if (g.ownDiskDir) fs::remove_all(g.diskDir, ec);
}

// A document loaded (and, when parse is true, parsed) from the file of n
// services; null on failure.
std::unique_ptr<CWIDLDoc> Loaded(int n, bool parse) {
  auto doc = std::make_unique<CWIDLDoc>();
  if (doc->LoadXMLDoc(g.kb[n].c_str()) != XMLDOC_LOAD_OK) return nullptr;
  // The count catches a document that parses without an error but lists a different number of
  // services than the benchmark is named for.
  if (parse && (doc->InitWidlDoc() != 1 || doc->m_arrServices.GetSize() != n)) return nullptr;
  return doc;
}

// ---- Loading ------------------------------------------------------------------
std::string Num(double v);

// The slowest iteration of each reading of the stress files, by name and size.
std::map<std::string, std::map<int, double>> g_slowest;

// LoadXMLDoc of path (+ InitWidlDoc, which must list n services, when parse
// is set). The document is destroyed after the clock stops. With a family
// name, a reading is not run when the one of a tenth of n, grown as it grew
// from the one before it (or quadratically), would take over 10 s: the
// growth already shows, and the run would take minutes.
void BM_LoadFile(benchmark::State& state, const std::string& path, int n, bool parse, const std::string& family) {
  if (!family.empty()) {
    auto& times = g_slowest[family];
    // Both lookups find times left by earlier benchmarks of the same family, so the sizes have to
    // run in rising order, as Register adds them.
    auto smaller = times.find(n / 10);
    auto smallest = times.find(n / 100);
    if (smaller != times.end()) {
      // With 1000 services at 0.1 s and 10000 at 2 s, growth is 20 and 100000 services are
      // projected at 2 * 20 = 40 s, over the limit of 10. With only one smaller size known, 100 is
      // the quadratic growth for ten times the services.
      const double growth = smallest != times.end() ? smaller->second / smallest->second : 100.0;
      const double projected = smaller->second * growth;
      if (projected > 10.0) {
        state.SkipWithError(("not run: " + std::to_string(n / 10) + " services took " + Num(smaller->second) +
                             " s, " + std::to_string(n) + " would take about " + Num(projected) + " s")
                                .c_str());
        // Once SkipWithError has been called, this loop gets no iterations, so nothing is read.
        for (auto _ : state) {
        }
        return;
      }
    }
  }
  for (auto _ : state) {
    auto doc = std::make_unique<CWIDLDoc>();
    auto t0 = Clock::now();
    int r = doc->LoadXMLDoc(path.c_str());
    // p stays 1 when InitWidlDoc is not called, so the check below then depends on r alone.
    int p = (r == XMLDOC_LOAD_OK && parse) ? doc->InitWidlDoc() : 1;
    auto t1 = Clock::now();
    if (r != XMLDOC_LOAD_OK || p != 1 || (parse && doc->m_arrServices.GetSize() != n)) {
      state.SkipWithError("load or parse failed");
      break;
    }
    state.SetIterationTime(Seconds(t0, t1));
    // The entry starts at 0 on first use and can only rise, across the iterations and repetitions
    // of this size. The next larger size bases its projection on it.
    if (!family.empty()) g_slowest[family][n] = std::max(g_slowest[family][n], Seconds(t0, t1));
  }
}

// The empty family name turns off both the projection and the record, so a plain file is read
// however long it takes.
void BM_Load(benchmark::State& state, int n, bool parse) { BM_LoadFile(state, g.kb[n], n, parse, ""); }

// pugixml's parse in place alone, or the pugixml reader building the
// records (its DOM kept, as the library keeps its lines). Destroyed after
// the clock stops.
void BM_PugiLoad(benchmark::State& state, int n, bool records) {
  for (auto _ : state) {
    auto kb = std::make_unique<pugireader::KnowledgeBase>();
    auto t0 = Clock::now();
    // Only the reader that builds records has a service count to check. The bare parse fills
    // kb->dom alone and is judged by the result of Load.
    bool ok = records ? pugireader::Read(g.kb[n], *kb) && kb->services.size() == static_cast<size_t>(n)
                      : pugireader::Load(kb->dom, g.kb[n]);
    auto t1 = Clock::now();
    if (!ok) {
      state.SkipWithError("pugixml load failed");
      break;
    }
    benchmark::DoNotOptimize(kb->services.data());
    state.SetIterationTime(Seconds(t0, t1));
  }
}

// ---- Saving -------------------------------------------------------------------
void BM_Save(benchmark::State& state, int n, bool onDisk) {
  // The document is loaded but not parsed. SaveXMLDocAs is called once during setup with the
  // output path, and the timed loop then calls SaveXMLDoc, which takes none.
  auto doc = Loaded(n, false);
  std::string out = (onDisk ? g.diskDir : g.dir) + "/save_" + std::to_string(n) + ".widl";
  if (!doc || !doc->SaveXMLDocAs(out.c_str())) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    if (!doc->SaveXMLDoc()) {
      state.SkipWithError("save failed");
      break;
    }
  }
  fs::remove(out);
}

void BM_PugiSave(benchmark::State& state, int n) {
  pugi::xml_document doc;
  std::string out = g.dir + "/pugi_save_" + std::to_string(n) + ".xml";
  if (!pugireader::Load(doc, g.kb[n])) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    // The empty indent string keeps the line breaks but writes no leading whitespace, and
    // format_no_declaration leaves out the XML declaration that pugixml would otherwise put first.
    if (!doc.save_file(out.c_str(), "", pugi::format_indent | pugi::format_no_declaration)) {
      state.SkipWithError("save failed");
      break;
    }
  }
  fs::remove(out);
}

// ---- Destruction ----------------------------------------------------------------
void BM_Destroy(benchmark::State& state, int n) {
  // Each iteration needs a document of its own, and only its destruction is timed. Under a minimum
  // time the untimed loads would be repeated until the destruction alone added up to it, so
  // Register sets fixed iteration counts.
  for (auto _ : state) {
    auto doc = Loaded(n, true);
    if (!doc) {
      state.SkipWithError("setup failed");
      break;
    }
    auto t0 = Clock::now();
    doc.reset();
    state.SetIterationTime(Seconds(t0, Clock::now()));
  }
}

// ---- Queries --------------------------------------------------------------------
void BM_GetService(benchmark::State& state, int n) {
  auto doc = Loaded(n, true);
  if (!doc) {
    state.SkipWithError("setup failed");
    return;
  }
  std::vector<kbgen::Key> keys;
  // The keys are made before the loop, so building them is not timed, and they are shuffled, so
  // the lookups do not simply follow the order of the file.
  for (int i : Shuffled(n)) keys.push_back(kbgen::KeyOf(i));
  size_t k = 0;
  for (auto _ : state) {
    const kbgen::Key& key = keys[k];
    CWIDLService* s = doc->GetService(key.name, key.extend, key.provider);
    if (!s) {
      state.SkipWithError("service not found");
      break;
    }
    benchmark::DoNotOptimize(s);
    // A run can need more lookups than there are keys; it then starts again with the first.
    if (++k == keys.size()) k = 0;
  }
}

void BM_GetServiceVersion(benchmark::State& state, int n) {
  auto doc = Loaded(n, true);
  if (!doc) {
    state.SkipWithError("setup failed");
    return;
  }
  std::vector<kbgen::Key> keys;
  for (int i : Shuffled(n)) keys.push_back(kbgen::KeyOf(i));
  size_t k = 0;
  // Receives the version in each call; declared here, its construction stays out of the timed
  // loop.
  CString ver;
  for (auto _ : state) {
    const kbgen::Key& key = keys[k];
    // A miss ends the run with an error, so it cannot pass for a fast lookup.
    if (doc->GetServiceVersion(key.name, key.extend, key.provider, ver) != 1) {
      state.SkipWithError("version not found");
      break;
    }
    benchmark::DoNotOptimize(ver.GetString());
    if (++k == keys.size()) k = 0;
  }
}

// ---- Edits ------------------------------------------------------------------------
// Adding grows the document, so each round starts from a freshly loaded one
// and adds at most kRound services; rounds go on until the measured time
// reaches the budget. The figure is the mean time per add.
void BM_AddNew(benchmark::State& state, int n) {
  const int kRound = 50;
  const double kBudget = 0.3;
  int next = 1000000;  // ids that no generated file holds
  for (auto _ : state) {
    double measured = 0;
    long ops = 0;
    auto wall0 = Clock::now();
    // Loading is not part of measured, so a second limit on elapsed time is needed. If an add
    // takes 10 us, a round of 50 measures 0.5 ms and the budget needs 600 loads; at more than 50
    // ms each, the 30 s limit ends the rounds first.
    while (measured < kBudget && Seconds(wall0, Clock::now()) < 30.0) {
      auto doc = Loaded(n, true);
      if (!doc) {
        state.SkipWithError("setup failed");
        return;
      }
      for (int j = 0; j < kRound && measured < kBudget; ++j) {
        CWIDLService s;
        // next keeps rising over all rounds, so no id comes twice, and the service is built before
        // the clock starts.
        kbgen::MakeService(next++, "", false, s);
        auto t0 = Clock::now();
        int r = doc->AddService(&s);
        measured += Seconds(t0, Clock::now());
        ++ops;
        // Any result but 2 means that the call did not add a new service, and its time would not
        // belong in this figure.
        if (r != 2) {
          state.SkipWithError("AddService did not add");
          return;
        }
      }
    }
    state.SetIterationTime(measured);
    // The iteration time holds the sum of all adds, so the mean is passed on as a counter, which
    // Collector prefers. For example, 0.3 s over 30000 adds gives 10000 ns. The outer loop is
    // entered while measured is 0, so ops is at least 1 here.
    state.counters["ns_per_op"] = measured * 1e9 / static_cast<double>(ops);
    state.counters["ops"] = static_cast<double>(ops);
  }
}

void BM_AddReplace(benchmark::State& state, int n) {
  auto doc = Loaded(n, true);
  if (!doc) {
    state.SkipWithError("setup failed");
    return;
  }
  std::vector<int> order = Shuffled(n);
  // All replacement records are built before the loop, in shuffled order, so the timed part is
  // AddService alone.
  std::vector<CWIDLService> services(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    char bn[16];
    // Register runs this with at most 10000 services, so the ids end at 9999 and fit the four
    // digits; 7 becomes 0007.
    std::snprintf(bn, sizeof bn, "%04d", order[static_cast<size_t>(i)]);
    kbgen::MakeService(order[static_cast<size_t>(i)], bn, false, services[static_cast<size_t>(i)]);
    // The longer URL makes each replacement differ from the record in the generated file. Once k
    // wraps around, the same records are handed in again.
    services[static_cast<size_t>(i)].m_strUrl += "&rev=2";
  }
  size_t k = 0;
  for (auto _ : state) {
    // 1 is the result for a replaced service. Since nothing is added, the document stays at n
    // services however many iterations run.
    if (doc->AddService(&services[k]) != 1) {
      state.SkipWithError("AddService did not replace");
      break;
    }
    if (++k == services.size()) k = 0;
  }
}

// ---- The index document -------------------------------------------------------------
struct IndexFixture {
  std::unique_ptr<CUKDLDoc> doc = std::make_unique<CUKDLDoc>();
  // Sets the paths and the window handles before calling InitUKDLDoc, and returns true only for
  // its result 1. webPart is passed through: BM_Opening sets it, while the lookup and refresh
  // benchmarks do not.
  bool Open(const std::string& index, const std::string& local, const std::string& web, bool webPart) {
    doc->m_strUKDLFile = index.c_str();
    doc->m_strLocalKBFile = local.c_str();
    doc->m_strWebKBFile = web.c_str();
    doc->m_hNotifyWnd = nullptr;
    doc->m_hInfoWnd = nullptr;
    return doc->InitUKDLDoc(webPart) == 1;
  }
};

void BM_GetKBPos(benchmark::State& state, int entries) {
  std::string tag = std::to_string(entries);
  IndexFixture f;
  // No web file is given and the web part is off, so this setup uses only the index and its local
  // knowledge base.
  if (!f.Open(IndexPath(tag), KBPath(entries), "", false)) {
    state.SkipWithError("opening failed");
    return;
  }
  std::vector<kbgen::Key> keys;
  for (int i : Shuffled(entries)) keys.push_back(kbgen::KeyOf(i));
  size_t k = 0;
  for (auto _ : state) {
    const kbgen::Key& key = keys[k];
    CString pos = f.doc->GetKBPos(key.name, key.extend, key.provider);
    // Prepare wrote the index and the local knowledge base from the same ids, so a position is
    // expected for each key and an empty one ends the run.
    if (pos.IsEmpty()) {
      state.SkipWithError("no position");
      break;
    }
    benchmark::DoNotOptimize(pos.GetString());
    if (++k == keys.size()) k = 0;
  }
}

// entries index entries (every 100th service) against a web knowledge base
// of web services, all versions current: the refresh looks every entry up
// and imports nothing.
void BM_UpdateKB(benchmark::State& state, int entries, int web) {
  std::string tag = "every100_" + std::to_string(entries);
  IndexFixture f;
  // Open leaves the web part off, and LoadWidlKBByDirect is called here during setup, so the timed
  // loop contains UpdateKB alone.
  if (!f.Open(IndexPath(tag), LocalPath(tag), KBPath(web), false) || f.doc->LoadWidlKBByDirect() != 1) {
    state.SkipWithError("opening failed");
    return;
  }
  std::string before;
  kbgen::ReadAll(IndexPath(tag), before);
  for (auto _ : state) {
    if (f.doc->UpdateKB() != 1) {
      state.SkipWithError("UpdateKB failed");
      break;
    }
  }
  std::string after;
  kbgen::ReadAll(IndexPath(tag), after);
  // The loop is meant to measure lookups without imports. A changed index file therefore turns the
  // run into an error, even though the loop has already finished.
  if (before != after) state.SkipWithError("UpdateKB imported services that were current");
}

// k index entries of n outdated against a web knowledge base holding the
// same n services: the refresh re-imports those k into the local knowledge
// base of n and saves both files. Each run starts from fresh copies of the
// files; only UpdateKB is timed. Counter save_both_ms: one save of the
// local knowledge base and the index as they stand after the refresh.
void BM_Refresh(benchmark::State& state, int n, int k) {
  const std::string index = g.dir + "/refresh.ukdl", local = g.dir + "/refresh.widl";
  double saveBoth = 0;
  int runs = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::copy_file(StaleIndexPath(n, k), index, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::copy_file(KBPath(n), local, fs::copy_options::overwrite_existing, ec);
    IndexFixture f;
    if (ec || !f.Open(index, local, KBPath(n), false) || f.doc->LoadWidlKBByDirect() != 1) {
      state.SkipWithError("opening failed");
      break;
    }
    auto t0 = Clock::now();
    const int r = f.doc->UpdateKB();
    auto t1 = Clock::now();
    if (r != 1 || f.doc->GetRefreshFailureCount() != 0) {
      state.SkipWithError("the refresh failed");
      break;
    }
    state.SetIterationTime(Seconds(t0, t1));
    auto s0 = Clock::now();
    const bool saved = f.doc->m_pLocalKB->SaveXMLDoc() != 0 && f.doc->SaveXMLDoc() != 0;
    auto s1 = Clock::now();
    if (!saved) {
      state.SkipWithError("save failed");
      break;
    }
    saveBoth += Seconds(s0, s1) * 1e3;
    ++runs;
  }
  if (runs > 0) state.counters["save_both_ms"] = saveBoth / runs;
  fs::remove(index);
  fs::remove(local);
}

// A lookup of a service the index does not know, in state 0: it is
// imported from the web knowledge base into the local one of n services
// (which holds it already: a replacement) and both files are saved. Each
// run starts from fresh copies of the files; only GetKBPos is timed.
void BM_ImportOne(benchmark::State& state, int n) {
  const std::string index = g.dir + "/import.ukdl", local = g.dir + "/import.widl";
  const kbgen::Key key = kbgen::KeyOf(0);
  for (auto _ : state) {
    std::error_code ec;
    fs::copy_file(IndexPath("but0_" + S(n)), index, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::copy_file(KBPath(n), local, fs::copy_options::overwrite_existing, ec);
    IndexFixture f;
    if (ec || !f.Open(index, local, KBPath(n), false) || f.doc->LoadWidlKBByDirect() != 1) {
      state.SkipWithError("opening failed");
      break;
    }
    f.doc->m_nWebKBState = 0;
    auto t0 = Clock::now();
    const CString pos = f.doc->GetKBPos(key.name, key.extend, key.provider);
    auto t1 = Clock::now();
    if (pos.IsEmpty() || f.doc->GetLastImportError() != UKDL_IMPORT_OK) {
      state.SkipWithError("the import failed");
      break;
    }
    state.SetIterationTime(Seconds(t0, t1));
  }
  fs::remove(index);
  fs::remove(local);
}

// The opening with the web part: it starts the loader and returns; its
// time must not depend on the web knowledge base. The figure is the median.
void BM_Opening(benchmark::State& state, int web) {
  std::vector<double> times;
  for (auto _ : state) {
    // The fixture is made anew in each iteration and before the clock starts, so each timing
    // begins with a document that has not been opened.
    IndexFixture f;
    auto t0 = Clock::now();
    bool ok = f.Open(IndexPath("10"), KBPath(10), KBPath(web), true);
    auto t1 = Clock::now();
    if (!ok) {
      state.SkipWithError("opening failed");
      break;
    }
    state.SetIterationTime(Seconds(t0, t1));
    times.push_back(Seconds(t0, t1));
    f.doc.reset();  // stops the loader, waiting for it (not timed)
  }
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    // With the 15 iterations set in Register, index 15 / 2 = 7 is the eighth of the sorted times,
    // the middle one. As ns_per_op it takes the place of the mean that the library computes.
    state.counters["ns_per_op"] = times[times.size() / 2] * 1e9;
  }
}

// ---- Memory --------------------------------------------------------------------------
enum class MemKind { kLoad, kLoadParse, kPugi, kPugiRecords };

void BM_Memory(benchmark::State& state, int n, MemKind kind) {
  for (auto _ : state) {
    alloccount::ResetPeak();
    alloccount::Snapshot before = alloccount::Now();
    std::unique_ptr<CWIDLDoc> doc;
    std::unique_ptr<pugireader::KnowledgeBase> kb;
    bool ok = true;
    if (kind == MemKind::kLoad || kind == MemKind::kLoadParse) {
      // The counters are per thread: the document is read on this one (the
      // lines are the same objects whatever the threads).
      XMLDocSetReadThreads(1);
      doc = Loaded(n, kind == MemKind::kLoadParse);
      XMLDocSetReadThreads(0);
      ok = doc != nullptr;
    } else {
      kb = std::make_unique<pugireader::KnowledgeBase>();
      ok = kind == MemKind::kPugiRecords ? pugireader::Read(g.kb[n], *kb) : pugireader::Load(kb->dom, g.kb[n]);
    }
    alloccount::Snapshot after = alloccount::Now();
    if (!ok) {
      state.SkipWithError("load failed");
      break;
    }
    state.SetIterationTime(1e-9);
    state.counters["bytes_per_service"] = static_cast<double>(after.liveBytes - before.liveBytes) / n;
    state.counters["peak_per_service"] = static_cast<double>(after.peakBytes - before.liveBytes) / n;
    state.counters["allocs_per_service"] = static_cast<double>(after.allocations - before.allocations) / n;
  }
}

// ---- Collecting the figures --------------------------------------------------------
struct Figure {
  double ns = NAN;  // ns per iteration, or the benchmark's own ns_per_op
  std::map<std::string, double> counters;
  std::string error;
};

// Receives the results of each benchmark, converts them to nanoseconds and keeps one Figure per
// benchmark name for Table to look up. The library's console output is passed on only when echo is
// set.
class Collector : public benchmark::ConsoleReporter {
 public:
  explicit Collector(bool echo) : echo_(echo) {}
  bool ReportContext(const Context& context) override {
    cpus_ = context.cpu_info.num_cpus;
    mhz_ = context.cpu_info.cycles_per_second / 1e6;
    // The library runs the benchmarks only if this returns true, so the silent case must return
    // true as well.
    return echo_ ? ConsoleReporter::ReportContext(context) : true;
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    if (echo_) ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Repeated benchmarks report aggregates only: keep the median.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      Figure f;
      // A failed run keeps only its message. ns stays NAN, which the table prints as a dash.
      if (r.error_occurred) {
        f.error = r.error_message;
      } else {
        double mult = 1;
        // The library reports the time in the unit chosen at registration, so 2.5 in milliseconds
        // becomes 2.5e6 ns. The default case is nanoseconds, which need no factor.
        switch (r.time_unit) {
          case benchmark::kSecond: mult = 1e9; break;
          case benchmark::kMillisecond: mult = 1e6; break;
          case benchmark::kMicrosecond: mult = 1e3; break;
          default: break;
        }
        f.ns = r.GetAdjustedRealTime() * mult;
        for (const auto& c : r.counters) f.counters[c.first] = c.second.value;
        // A benchmark that sets ns_per_op has done its own averaging over many operations or
        // iterations, so that value replaces the time per iteration.
        auto it = f.counters.find("ns_per_op");
        if (it != f.counters.end()) f.ns = it->second;
      }
      // function_name is the name given in Register, without what the library appends for
      // repetitions, iterations or the kind of timing, so PrintTable can look figures up by the
      // registered name.
      figures[r.run_name.function_name] = f;
    }
  }
  std::map<std::string, Figure> figures;
  int cpus_ = 0;
  double mhz_ = 0;

 private:
  bool echo_;
};

// ---- Loads in fresh processes ----------------------------------------------------------
// Each reader loads each file in a process of its own (tarvik_load_once,
// beside this program), as a host loads its web knowledge base once: the
// fresh process pays for fresh memory as a host does. The two readers take
// turns, the first of a round alternating, so that a slow spell of the
// machine falls on both; the figures are medians of kFreshRounds.
const int kFreshRounds = 9;

std::string ProgramFolder() {
  const std::string self = benchproc::ProgramPath();
  return self.empty() ? "." : self.substr(0, self.rfind('/'));
}

// One load in a fresh process: its time (ms) and peak resident memory (KiB);
// false when it failed.
bool LoadOnce(const std::string& program, const char* reader, const std::string& path, int n, double& ms,
              double& peakKiB, double& cpuMs) {
  const std::string cmd = "'" + program + "' " + reader + " '" + path + "' " + std::to_string(n);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  long kb = -1;
  const int got = std::fscanf(p, "ms=%lf peak_kb=%ld cpu_ms=%lf", &ms, &kb, &cpuMs);
  const int status = pclose(p);
  peakKiB = static_cast<double>(kb);
  return got == 3 && status == 0 && kb > 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Adds "fresh/lib/N", "fresh/lib1/N" (the library reading on one thread)
// and "fresh/pugixml/N" (ns: the median time; counters peak_mb: the median
// peak resident memory, cpu_ms: the median processor time on all threads)
// to figures.
void RunFreshLoads(std::map<std::string, Figure>& figures) {
  const std::string program = ProgramFolder() + "/tarvik_load_once";
  const char* readers[] = {"lib", "pugixml", "lib1"};
  const int nReaders = 3;
  for (int n : kSizes) {
    if (!g.kb.count(n)) continue;
    std::vector<double> ms[nReaders], peak[nReaders], cpu[nReaders];
    bool ok[nReaders] = {true, true, true};
    for (int round = 0; round < kFreshRounds; ++round) {
      for (int k = 0; k < nReaders; ++k) {
        const int r = (round + k) % nReaders;
        double t = 0, kb = 0, c = 0;
        if (!LoadOnce(program, readers[r], g.kb[n], n, t, kb, c)) {
          ok[r] = false;
          continue;
        }
        ms[r].push_back(t);
        peak[r].push_back(kb);
        cpu[r].push_back(c);
      }
    }
    for (int r = 0; r < nReaders; ++r) {
      Figure f;
      if (!ok[r]) {
        f.error = std::string("a fresh-process load failed (") + program + ")";
      } else {
        f.ns = Median(ms[r]) * 1e6;
        f.counters["peak_mb"] = Median(peak[r]) * 1024 / 1e6;
        f.counters["cpu_ms"] = Median(cpu[r]);
      }
      figures["fresh/" + std::string(readers[r]) + "/" + std::to_string(n)] = f;
    }
  }
}

// ---- The table -------------------------------------------------------------------------
std::string Num(double v) {
  // NAN stands for a figure that was not measured. It passes through the divisions in the table
  // and ends up here as a dash.
  if (std::isnan(v)) return "-";
  char buf[32];
  double a = std::fabs(v);
  // Larger values get fewer decimals: 1234.6 prints as 1235, 123.46 as 123.5, 12.346 as 12.35 and
  // 1.2346 as 1.235. The absolute value picks the format, so the sign does not matter.
  if (a >= 1000) std::snprintf(buf, sizeof buf, "%.0f", v);
  else if (a >= 100) std::snprintf(buf, sizeof buf, "%.1f", v);
  else if (a >= 10) std::snprintf(buf, sizeof buf, "%.2f", v);
  else std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// One line of the table: a cell for each of three sizes and two growth cells for the steps between
// them. met holds the verdict, or the mark of a section title.
struct Row {
  std::string label;
  std::string cell[3];
  std::string growth[2];
  std::string goal;
  std::string met;
};

class Table {
 public:
  explicit Table(const std::map<std::string, Figure>& f) : f_(f) {}

  // A name that was filtered out, or that does not match a registered one, gives NAN and thus a
  // dash, not an error.
  double Ns(const std::string& name) const {
    auto it = f_.find(name);
    return it == f_.end() ? NAN : it->second.ns;
  }
  double Counter(const std::string& name, const char* counter) const {
    auto it = f_.find(name);
    if (it == f_.end()) return NAN;
    auto c = it->second.counters.find(counter);
    return c == it->second.counters.end() ? NAN : c->second;
  }
  std::string Error(const std::string& name) const {
    auto it = f_.find(name);
    return it == f_.end() ? std::string() : it->second.error;
  }

  // A row of a value per size, with the growth ratios checked against 11
  // when growthGoal is set.
  void Sizes(const std::string& label, const std::function<double(int)>& value, bool growthGoal,
             const int* sizes = kSizes) {
    Row r;
    r.label = label;
    double v[3];
    for (int i = 0; i < 3; ++i) {
      // A size of 0 marks a column without a measurement. value is not called for it, and the NAN
      // also blanks the growth figures next to it.
      v[i] = sizes[i] ? value(sizes[i]) : NAN;
      r.cell[i] = Num(v[i]);
    }
    bool any = false, bad = false;
    double worst = 0;
    for (int i = 0; i < 2; ++i) {
      // Values of 12, 120 and 1500 give growths of 10 and 12.5. The second is over 11, so the
      // verdict is NO (1.136x over), from 12.5 / 11.
      double gr = v[i + 1] / v[i];
      r.growth[i] = Num(gr);
      // A step with a missing figure takes no part in the verdict. If both steps lack one, any
      // stays false and the row says n/a.
      if (!std::isnan(gr)) {
        any = true;
        worst = std::max(worst, gr);
        if (gr > 11.0) bad = true;
      }
    }
    if (growthGoal) {
      r.goal = "growth <= 11";
      r.met = !any ? "n/a" : bad ? "NO (" + Num(worst / 11.0) + "x over)" : "yes";
    }
    rows_.push_back(r);
  }

  // A row of ratios per size, the last size checked against limit.
  // A limit of 0 or less: the row is for information, with no goal.
  void Ratios(const std::string& label, const std::function<double(int)>& ratio, double limit) {
    Row r;
    r.label = label;
    double last = NAN;
    for (int i = 0; i < 3; ++i) {
      double v = ratio(kSizes[i]);
      r.cell[i] = Num(v);
      last = v;
    }
    if (limit > 0) {
      r.goal = "<= " + Num(limit) + " at 100k";
      r.met = std::isnan(last) ? "n/a" : last <= limit ? "yes" : "NO (" + Num(last / limit) + "x over)";
    } else {
      r.goal = "(information)";
    }
    rows_.push_back(r);
  }

  // For rows whose cells and verdict the caller works out itself; the growth columns stay blank.
  void Text(const std::string& label, const std::string cells[3], const std::string& goal, const std::string& met) {
    Row r;
    r.label = label;
    for (int i = 0; i < 3; ++i) r.cell[i] = cells[i];
    r.goal = goal;
    r.met = met;
    rows_.push_back(r);
  }

  void Section(const std::string& title) {
    Row r;
    r.label = title;
    r.met = "\x01";  // marks a section line
    rows_.push_back(r);
  }

  // Writes a Markdown table in two passes: the first finds the width of each column, the second
  // pads the cells to it, so the output also lines up as plain text.
  void Print(FILE* out) const {
    const char* head[] = {"measure", "1k", "10k", "100k", "10k/1k", "100k/10k", "goal", "met"};
    size_t w[8];
    for (int i = 0; i < 8; ++i) w[i] = std::strlen(head[i]);
    for (const Row& r : rows_) {
      // Section titles are left out of the widths. A long title sticks out of its own line instead
      // of widening the first column everywhere.
      if (r.met == "\x01") continue;
      const std::string* c[8] = {&r.label, &r.cell[0], &r.cell[1], &r.cell[2], &r.growth[0], &r.growth[1], &r.goal, &r.met};
      for (int i = 0; i < 8; ++i) w[i] = std::max(w[i], c[i]->size());
    }
    auto line = [&](const std::string* c[8]) {
      std::fprintf(out, "|");
      for (int i = 0; i < 8; ++i) {
        // The label, goal and verdict are text and align left; the five columns between them hold
        // numbers and align right.
        if (i == 0 || i >= 6) std::fprintf(out, " %-*s |", static_cast<int>(w[i]), c[i]->c_str());
        else std::fprintf(out, " %*s |", static_cast<int>(w[i]), c[i]->c_str());
      }
      std::fprintf(out, "\n");
    };
    std::string hs[8];
    const std::string* hp[8];
    for (int i = 0; i < 8; ++i) { hs[i] = head[i]; hp[i] = &hs[i]; }
    line(hp);
    std::fprintf(out, "|");
    for (int i = 0; i < 8; ++i) {
      // The two extra dashes cover the blanks on either side of a cell. A colon at the end tells
      // Markdown to align right, so a number column of width 5 gets six dashes and a colon.
      std::string dash(w[i] + 2, '-');
      if (i >= 1 && i <= 5) dash.back() = ':';
      std::fprintf(out, "%s|", dash.c_str());
    }
    std::fprintf(out, "\n");
    for (const Row& r : rows_) {
      if (r.met == "\x01") {
        std::string s[8] = {"**" + r.label + "**", "", "", "", "", "", "", ""};
        const std::string* sp[8];
        for (int i = 0; i < 8; ++i) sp[i] = &s[i];
        line(sp);
        continue;
      }
      const std::string* c[8] = {&r.label, &r.cell[0], &r.cell[1], &r.cell[2], &r.growth[0], &r.growth[1], &r.goal, &r.met};
      line(c);
    }
  }

  // Lists the failures by benchmark name, in the order of the map, so that the dashes in the table
  // can be explained below it.
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const auto& f : f_)
      if (!f.second.error.empty()) out.push_back(f.first + ": " + f.second.error);
    return out;
  }

 private:
  const std::map<std::string, Figure>& f_;
  std::vector<Row> rows_;
};

// The size of the largest cache the first CPU has, from sysfs (the C
// library's figure is wrong on some virtual machines); 0 when unknown.
double LastLevelCacheBytes() {
  double best = 0;
  for (int i = 0; i < 8; ++i) {
    FILE* f = std::fopen(("/sys/devices/system/cpu/cpu0/cache/index" + S(i) + "/size").c_str(), "r");
    // Not every index from 0 to 7 need exist; a missing one is skipped, and if none can be read
    // the result stays 0.
    if (!f) continue;
    double v = 0;
    char unit = 0;
    // The files hold text such as 32K, read as 32 and K, which gives 32768 bytes. If no known unit
    // letter follows, the number is taken as bytes.
    if (std::fscanf(f, "%lf%c", &v, &unit) >= 1)
      best = std::max(best, v * (unit == 'K' ? 1024.0 : unit == 'M' ? 1048576.0 : unit == 'G' ? 1073741824.0 : 1.0));
    std::fclose(f);
  }
  return best;
}

void PrintTable(const Collector& c) {
  Table t(c.figures);
  auto ms = [&](const std::string& prefix) { return [&t, prefix](int n) { return t.Ns(prefix + S(n)) / 1e6; }; };
  auto mbs = [&](const std::string& prefix) {
    return [&t, prefix](int n) { return static_cast<double>(g.kbBytes[n]) / 1e6 / (t.Ns(prefix + S(n)) / 1e9); };
  };
  auto perService = [&](const std::string& prefix) { return [&t, prefix](int n) { return t.Ns(prefix + S(n)) / n; }; };
  auto ratio = [&](const std::string& a, const std::string& b) {
    return [&t, a, b](int n) { return t.Ns(a + S(n)) / t.Ns(b + S(n)); };
  };

  t.Section("loading (file sizes: " + Num(g.kbBytes[1000] / 1e6) + ", " + Num(g.kbBytes[10000] / 1e6) + ", " +
            Num(g.kbBytes[100000] / 1e6) + " MB)");
  t.Sizes("LoadXMLDoc, ms", ms("load/lib/"), true);
  t.Sizes("LoadXMLDoc, MB/s", mbs("load/lib/"), false);
  t.Sizes("LoadXMLDoc, ns per service", perService("load/lib/"), false);
  t.Sizes("pugixml read + parse in place, ms", ms("load/pugixml/"), false);
  t.Sizes("pugixml read + parse in place, MB/s", mbs("load/pugixml/"), false);
  t.Ratios("LoadXMLDoc / pugixml parse", ratio("load/lib/", "load/pugixml/"), 2.0);
  t.Sizes("LoadXMLDoc + InitWidlDoc, ms", ms("loadinit/lib/"), true);
  t.Sizes("LoadXMLDoc + InitWidlDoc, MB/s", mbs("loadinit/lib/"), false);
  t.Sizes("LoadXMLDoc + InitWidlDoc, ns per service", perService("loadinit/lib/"), false);
  t.Sizes("pugixml reader building the same records, ms", ms("loadinit/pugixml_records/"), false);
  t.Sizes("pugixml reader building the same records, MB/s", mbs("loadinit/pugixml_records/"), false);
  t.Ratios("Load + InitWidlDoc / pugixml reader", ratio("loadinit/lib/", "loadinit/pugixml_records/"), 0.8);
  // Growth from 10k to 100k services, ours against the peer's own: ours
  // at most limit times the peer's.
  auto growthAgainstPeer = [&](const std::string& label, const std::string& ours, const std::string& peer,
                               const std::string& oursName, double limit, const std::string& limitText) {
    const double go = t.Ns(ours + "100000") / t.Ns(ours + "10000");
    const double gp = t.Ns(peer + "100000") / t.Ns(peer + "10000");
    const double r = go / gp;
    std::string cells[3] = {"", "", ""};
    t.Text(label + oursName + " " + Num(go) + ", pugixml reader " + Num(gp), cells,
           "ours / peer's = " + Num(r) + " <= " + limitText,
           std::isnan(r) ? "n/a" : r <= limit ? "yes" : "NO (" + Num(r / limit) + "x over)");
  };
  growthAgainstPeer("growth 100k/10k: ", "loadinit/lib/", "loadinit/pugixml_records/", "Load + InitWidlDoc", 1.3,
                    "1.3");
  {
    // The heaps against the last-level cache, so that the growth from 10k
    // to 100k does not flatter ours: the reader's must leave the cache at
    // both sizes (a reader's 10k within the cache raises its growth) and
    // ours at 100k. Ours within the cache at 10k only raises our own growth.
    const double l3 = LastLevelCacheBytes();
    std::string cells[3];
    bool out = l3 > 0;
    for (int i = 0; i < 3; ++i) {
      double ours = t.Counter("memory/lib_loadinit/" + S(kSizes[i]), "bytes_per_service") * kSizes[i] / 1e6;
      double peer = t.Counter("memory/pugixml_records/" + S(kSizes[i]), "bytes_per_service") * kSizes[i] / 1e6;
      cells[i] = Num(ours) + " / " + Num(peer);
      if (i > 0) out = out && !std::isnan(ours + peer) && peer * 1e6 > l3 && (i < 2 || ours * 1e6 > l3);
    }
    t.Text("heap after reading, MB: ours / pugixml reader", cells,
           l3 > 0 ? "> last-level cache (" + Num(l3 / 1e6) + " MB): reader's at 10k, 100k; ours at 100k"
                  : "cache size unknown",
           l3 > 0 ? (out ? "yes" : "NO") : "n/a");
  }
  {
    std::string cells[3];
    bool all = g.peerFollowsRules;
    for (int i = 0; i < 3; ++i) {
      cells[i] = g.sameRecords[kSizes[i]] ? "same" : "DIFFERENT";
      all = all && g.sameRecords[kSizes[i]];
    }
    t.Text(std::string("pugixml reader's records == InitWidlDoc's (rules file: ") +
               (g.peerFollowsRules ? "same" : "DIFFERENT") + ")",
           cells, "same records", all ? "yes" : "NO");
  }

  t.Section("loading in a fresh process each (LoadXMLDoc + InitWidlDoc beside the pugixml reader; medians of " +
            S(kFreshRounds) + " turns)");
  t.Sizes("fresh process: LoadXMLDoc + InitWidlDoc, ms", ms("fresh/lib/"), false);
  t.Sizes("fresh process: pugixml reader building the same records, ms", ms("fresh/pugixml/"), false);
  t.Ratios("fresh process: Load + InitWidlDoc / pugixml reader", ratio("fresh/lib/", "fresh/pugixml/"), 0.5);
  auto cpuMs = [&](const std::string& prefix) {
    return [&t, prefix](int n) { return t.Counter(prefix + S(n), "cpu_ms"); };
  };
  t.Sizes("fresh process: LoadXMLDoc + InitWidlDoc, processor ms (all threads)", cpuMs("fresh/lib/"), false);
  t.Sizes("fresh process: pugixml reader, processor ms", cpuMs("fresh/pugixml/"), false);
  t.Sizes("fresh process: LoadXMLDoc + InitWidlDoc reading on one thread, ms", ms("fresh/lib1/"), false);
  t.Ratios("fresh process: the same on one thread / pugixml reader", ratio("fresh/lib1/", "fresh/pugixml/"), 0);
  auto peakMB = [&](const std::string& prefix) {
    return [&t, prefix](int n) { return t.Counter(prefix + S(n), "peak_mb"); };
  };
  t.Sizes("fresh process: LoadXMLDoc + InitWidlDoc, peak resident MB", peakMB("fresh/lib/"), false);
  t.Sizes("fresh process: pugixml reader, peak resident MB", peakMB("fresh/pugixml/"), false);
  t.Ratios("fresh process: peak resident memory, ours / pugixml reader",
           [&](int n) { return t.Counter("fresh/lib/" + S(n), "peak_mb") / t.Counter("fresh/pugixml/" + S(n), "peak_mb"); },
           0.8);
  growthAgainstPeer("fresh process: growth 100k/10k: ", "fresh/lib/", "fresh/pugixml/", "ours", 1.0, "1");

  t.Section("bindings nested or left open (file sizes: nested " + Num(g.nestedBytes[1000] / 1e6) + ", " +
            Num(g.nestedBytes[10000] / 1e6) + ", " + Num(g.nestedBytes[100000] / 1e6) + " MB; open " +
            Num(g.openBytes[1000] / 1e6) + ", " + Num(g.openBytes[10000] / 1e6) + ", " +
            Num(g.openBytes[100000] / 1e6) + " MB)");
  t.Sizes("LoadXMLDoc + InitWidlDoc, plain bindings, ns per service", perService("loadinit/lib/"), false);
  t.Sizes("LoadXMLDoc + InitWidlDoc, nested bindings, ms", ms("loadinit/lib_nested/"), true);
  t.Sizes("LoadXMLDoc + InitWidlDoc, nested bindings, ns per service", perService("loadinit/lib_nested/"), false);
  t.Sizes("LoadXMLDoc + InitWidlDoc, open bindings, ms", ms("loadinit/lib_open/"), true);
  t.Sizes("LoadXMLDoc + InitWidlDoc, open bindings, ns per service", perService("loadinit/lib_open/"), false);

  t.Section("saving (data folder " + g.dir + ")");
  t.Sizes("SaveXMLDoc, ms", ms("save/lib/"), true);
  t.Sizes("SaveXMLDoc, MB/s", mbs("save/lib/"), false);
  t.Sizes("pugixml save_file, ms", ms("save/pugixml/"), false);
  t.Ratios("SaveXMLDoc / pugixml save_file", ratio("save/lib/", "save/pugixml/"), 1.2);
  {
    std::string cells[3];
    bool all = true;
    for (int i = 0; i < 3; ++i) {
      cells[i] = g.roundTrip[kSizes[i]] ? "same" : "DIFFERENT";
      all = all && g.roundTrip[kSizes[i]];
    }
    t.Text("load + parse + save gives the file's bytes", cells, "byte for byte", all ? "yes" : "NO");
  }
  {
    std::string cells[3] = {"", Num(t.Ns("save/lib_disk/10000") / 1e6), ""};
    t.Text("SaveXMLDoc on disk (" + g.diskDir.substr(0, g.diskDir.rfind('/')) + "), ms", cells, "(information)", "");
  }

  t.Section("queries and edits");
  t.Sizes("delete CWIDLDoc (loaded + parsed), ms", ms("destroy/lib/"), true);
  const int querySizes[3] = {1000, 10000, 100000};
  t.Sizes("CWIDLDoc::GetService, ns per lookup", [&](int n) { return t.Ns("query/GetService/" + S(n)); }, true,
          querySizes);
  t.Sizes("CWIDLDoc::GetServiceVersion, ns per lookup",
          [&](int n) { return t.Ns("query/GetServiceVersion/" + S(n)); }, true, querySizes);
  const int addSizes[3] = {900, 9000, 0};
  t.Sizes("CWIDLDoc::AddService new (0.9k, 9k services), us per add",
          [&](int n) { return t.Ns("edit/AddService_new/" + S(n)) / 1e3; }, true, addSizes);
  const int replaceSizes[3] = {1000, 10000, 0};
  t.Sizes("CWIDLDoc::AddService replacing, us per replace",
          [&](int n) { return t.Ns("edit/AddService_replace/" + S(n)) / 1e3; }, true, replaceSizes);
  t.Sizes("CUKDLDoc::GetKBPos (1k, 10k, 100k entries), ns per lookup",
          [&](int n) { return t.Ns("index/GetKBPos/" + S(n)); }, true, querySizes);
  const int updateSizes[3] = {0, 10000, 100000};
  t.Sizes("CUKDLDoc::UpdateKB (100 entries / 10k web, 1k / 100k), ms",
          [&](int n) { return t.Ns("index/UpdateKB/" + S(n / 100) + "/" + S(n)) / 1e6; }, true, updateSizes);
  const int refreshSizes[3] = {0, 10000, 100000};
  t.Sizes("GetKBPos importing one service into n local services, ms",
          [&](int n) { return t.Ns("import/GetKBPos/" + S(n)) / 1e6; }, false, refreshSizes);
  for (int k : kRefreshImports) {
    t.Sizes("UpdateKB re-importing " + S(k) + " into n local services, ms",
            [&, k](int n) { return t.Ns("refresh/" + S(k) + "/" + S(n)) / 1e6; }, false, refreshSizes);
  }
  {
    // The goal: 1000 imports into 100k local services within 3 times one
    // save of both files.
    double saveBoth[3], perSave[3];
    std::string cells[3], ratios[3];
    for (int i = 0; i < 3; ++i) {
      saveBoth[i] = refreshSizes[i] ? t.Counter("refresh/1000/" + S(refreshSizes[i]), "save_both_ms") : NAN;
      perSave[i] = refreshSizes[i] ? t.Ns("refresh/1000/" + S(refreshSizes[i])) / 1e6 / saveBoth[i] : NAN;
      cells[i] = Num(saveBoth[i]);
      ratios[i] = Num(perSave[i]);
    }
    t.Text("one save of the local knowledge base and the index, ms", cells, "(information)", "");
    t.Text("UpdateKB of 1000 / one save of both files", ratios, "<= 3 at 100k",
           std::isnan(perSave[2]) ? "n/a" : perSave[2] <= 3 ? "yes" : "NO (" + Num(perSave[2] / 3) + "x over)");
  }
  {
    // A web knowledge base of 10 services is parsed before the opening has
    // returned; from 10k on the loader is still busy when it returns, so
    // size independence is read between 10k and 100k.
    double tiny = t.Ns("index/InitUKDLDoc_true/10"), mid = t.Ns("index/InitUKDLDoc_true/10000"),
           big = t.Ns("index/InitUKDLDoc_true/100000");
    double r = big / mid;
    std::string cells[3] = {Num(tiny / 1e3) + " (10 svc)", Num(mid / 1e3), Num(big / 1e3)};
    t.Text("InitUKDLDoc(true) by web KB size, us (median)", cells,
           "independent of size: 100k/10k = " + Num(r) + " <= 1.5",
           std::isnan(r) ? "n/a" : r <= 1.5 ? "yes" : "NO (" + Num(r / 1.5) + "x over)");
  }

  t.Section("memory (heap bytes held after loading, per service; the library reading on one thread, as the counts are per thread)");
  auto mem = [&](const std::string& kind, const char* counter) {
    return [&t, kind, counter](int n) { return t.Counter("memory/" + kind + "/" + S(n), counter); };
  };
  t.Sizes("LoadXMLDoc, bytes per service", mem("lib_load", "bytes_per_service"), false);
  t.Sizes("LoadXMLDoc + InitWidlDoc, bytes per service", mem("lib_loadinit", "bytes_per_service"), false);
  t.Sizes("LoadXMLDoc + InitWidlDoc, peak bytes per service", mem("lib_loadinit", "peak_per_service"), false);
  t.Sizes("LoadXMLDoc + InitWidlDoc, allocations per service", mem("lib_loadinit", "allocs_per_service"), false);
  t.Sizes("pugixml document, bytes per service", mem("pugixml", "bytes_per_service"), false);
  t.Sizes("pugixml reader (DOM + records), bytes per service", mem("pugixml_records", "bytes_per_service"), false);
  t.Ratios("Load + InitWidlDoc / pugixml document",
           [&](int n) {
             return t.Counter("memory/lib_loadinit/" + S(n), "bytes_per_service") /
                    t.Counter("memory/pugixml/" + S(n), "bytes_per_service");
           },
           2.0);
  t.Sizes("LoadXMLDoc alone / pugixml document", [&](int n) {
    return t.Counter("memory/lib_load/" + S(n), "bytes_per_service") /
           t.Counter("memory/pugixml/" + S(n), "bytes_per_service");
  }, false);

  t.Section("generator");
  {
    std::string cells[3] = {g.generatorMatchesAddService ? "same" : "DIFFERENT", "", ""};
    t.Text("generated lines == AddService's lines (900 services)", cells, "same text",
           g.generatorMatchesAddService ? "yes" : "NO");
  }

  struct utsname u;
  uname(&u);
  char when[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::printf("tarvik benchmarks, %s: %d CPUs at %.0f MHz, %s %s, " __VERSION__ ", files generated in %.1f s\n\n",
              when, c.cpus_, c.mhz_, u.sysname, u.release, g.generateSeconds);
  t.Print(stdout);
  std::printf("\nTimes are wall-clock: the median of 5 repetitions, or the mean over fixed iterations (delete, disk save), the mean over a time budget (AddService new), the median of 15 (opening). "
              "Growth columns divide a figure by the one of the next smaller size (10x the services).\n");
  for (const std::string& e : t.Errors()) std::printf("error: %s\n", e.c_str());
}

void Register() {
  using benchmark::RegisterBenchmark;
  const double kMin = 0.1;
  const int kReps = 5;  // the figure is the median of the repetitions
  for (int n : kSizes) {
    RegisterBenchmark(("load/lib/" + S(n)).c_str(), BM_Load, n, false)->UseManualTime()->MinTime(kMin)->Repetitions(kReps)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("load/pugixml/" + S(n)).c_str(), BM_PugiLoad, n, false)->UseManualTime()->MinTime(kMin)->Repetitions(kReps)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("loadinit/lib/" + S(n)).c_str(), BM_Load, n, true)->UseManualTime()->MinTime(kMin)->Repetitions(kReps)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("loadinit/pugixml_records/" + S(n)).c_str(), BM_PugiLoad, n, true)->UseManualTime()->MinTime(kMin)->Repetitions(kReps)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  }
  for (int n : kSizes) {
    if (!g.nestedKB.count(n)) continue;
    RegisterBenchmark(("loadinit/lib_nested/" + S(n)).c_str(), BM_LoadFile, g.nestedKB[n], n, true, std::string("nested"))->UseManualTime()->MinTime(kMin)->Repetitions(kReps)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("loadinit/lib_open/" + S(n)).c_str(), BM_LoadFile, g.openKB[n], n, true, std::string("open"))->UseManualTime()->MinTime(kMin)->Repetitions(kReps)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  }
  for (int n : kSizes) {
    RegisterBenchmark(("save/lib/" + S(n)).c_str(), BM_Save, n, false)->UseRealTime()->MinTime(kMin)->Repetitions(kReps)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("save/pugixml/" + S(n)).c_str(), BM_PugiSave, n)->UseRealTime()->MinTime(kMin)->Repetitions(kReps)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  }
  RegisterBenchmark("save/lib_disk/10000", BM_Save, 10000, true)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);
  const int destroyIterations[] = {50, 20, 5};
  for (int i = 0; i < 3; ++i)
    RegisterBenchmark(("destroy/lib/" + S(kSizes[i])).c_str(), BM_Destroy, kSizes[i])->UseManualTime()->Iterations(destroyIterations[i])->Unit(benchmark::kMillisecond);
  for (int n : {1000, 10000, 100000}) {
    RegisterBenchmark(("query/GetService/" + S(n)).c_str(), BM_GetService, n)->UseRealTime()->MinTime(kMin)->Repetitions(kReps)->ReportAggregatesOnly(true);
    RegisterBenchmark(("query/GetServiceVersion/" + S(n)).c_str(), BM_GetServiceVersion, n)->UseRealTime()->MinTime(kMin)->Repetitions(kReps)->ReportAggregatesOnly(true);
  }
  for (int n : {900, 9000})
    RegisterBenchmark(("edit/AddService_new/" + S(n)).c_str(), BM_AddNew, n)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  for (int n : {1000, 10000})
    RegisterBenchmark(("edit/AddService_replace/" + S(n)).c_str(), BM_AddReplace, n)->UseRealTime()->MinTime(kMin)->Repetitions(kReps)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
  for (int n : {1000, 10000, 100000})
    RegisterBenchmark(("index/GetKBPos/" + S(n)).c_str(), BM_GetKBPos, n)->UseRealTime()->MinTime(kMin)->Repetitions(kReps)->ReportAggregatesOnly(true);
  RegisterBenchmark("index/UpdateKB/100/10000", BM_UpdateKB, 100, 10000)->UseRealTime()->MinTime(kMin)->Repetitions(kReps)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  for (int n : kRefreshSizes) {
    RegisterBenchmark(("import/GetKBPos/" + S(n)).c_str(), BM_ImportOne, n)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    for (int k : kRefreshImports) {
      RegisterBenchmark(("refresh/" + S(k) + "/" + S(n)).c_str(), BM_Refresh, n, k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    }
  }
  RegisterBenchmark("index/UpdateKB/1000/100000", BM_UpdateKB, 1000, 100000)->UseRealTime()->MinTime(kMin)->Repetitions(kReps)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  for (int web : {10, 10000, 100000})
    RegisterBenchmark(("index/InitUKDLDoc_true/" + S(web)).c_str(), BM_Opening, web)->UseManualTime()->Iterations(15)->Unit(benchmark::kMicrosecond);
  const std::pair<const char*, MemKind> kinds[] = {{"lib_load", MemKind::kLoad},
                                                    {"lib_loadinit", MemKind::kLoadParse},
                                                    {"pugixml", MemKind::kPugi},
                                                    {"pugixml_records", MemKind::kPugiRecords}};
  for (const auto& k : kinds)
    for (int n : kSizes)
      RegisterBenchmark(("memory/" + std::string(k.first) + "/" + S(n)).c_str(), BM_Memory, n, k.second)->UseManualTime()->Iterations(1);
}

// The fresh-process loads run unless a --benchmark_filter leaves out
// "fresh/lib/100000".
bool FreshLoadsWanted(int argc, char** argv) {
  const std::string flag = "--benchmark_filter=";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.compare(0, flag.size(), flag) == 0) {
      try {
        return std::regex_search("fresh/lib/100000", std::regex(a.substr(flag.size())));
      } catch (const std::regex_error&) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  pugi::set_memory_management_functions(alloccount::PugiAllocate, alloccount::PugiDeallocate);
  bool raw = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--raw") == 0) raw = true;
    else args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;

  std::fprintf(stderr, "tarvik_bench: generating knowledge bases...\n");
  if (!Prepare()) {
    Cleanup();
    return 1;
  }
  Register();
  Collector collector(raw);
  if (FreshLoadsWanted(argc, argv)) {
    std::fprintf(stderr, "tarvik_bench: loading in fresh processes...\n");
    RunFreshLoads(collector.figures);
  }
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  PrintTable(collector);
  Cleanup();
  return 0;
}
