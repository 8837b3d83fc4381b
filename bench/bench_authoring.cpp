// Benchmarks of the authoring commands: export, import and diff on inputs
// whose cost would show a quadratic step (a binding of 50,000 variables
// against itself reversed, one line of 150,000 attributes, a JSON object of
// 150,000 keys), and the peak memory of export and import of the generated
// knowledge bases, each run by the tarvik command in a fresh process of its
// own beside a fresh process that only loads the knowledge base.
//
//   tarvik_bench_authoring TARVIK      the table (TARVIK: the command to run)
//   tarvik_bench_authoring --load FILE loads FILE and ends (the baseline)
//   tarvik_bench_authoring --measure OUT COMMAND...  runs COMMAND, writes
//                                      its peak memory (KiB) and time to OUT
//
// The data folder is as for tarvik_bench: $TARVIK_BENCH_DIR, else a new
// folder under /dev/shm, $TMPDIR or /tmp, removed at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/kbgen.h"
#include "bench/process.h"
#include "cli/authoring/Diff.h"
#include "cli/authoring/KbJson.h"
#include "linedoc/XMLDoc.h"

namespace fs = std::filesystem;
using namespace tarvik_cli;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string MakeTempDir() {
  const char* env = std::getenv("TARVIK_BENCH_DIR");
  if (env && *env) {
    fs::create_directories(env);
    return env;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
  std::string templ = base + "/tarvik-bench-authoring-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

bool Load(CXMLDoc& doc, const std::string& text) {
  return doc.SetXMLDoc(CString(text.data(), static_cast<int>(text.size()))) == XMLDOC_LOAD_OK;
}

// One line of n attributes, inside a root.
std::string WideLine(int n) {
  std::string s = "<widl>\r\n<service name=\"s\" extend=\"e\" provider=\"p\"";
  for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  return s + "/>\r\n</widl>\r\n";
}

// A service whose binding holds n variables, in order or reversed.
std::string LongBinding(int n, bool reversed) {
  std::string s = "<widl>\r\n<service name=\"s\" extend=\"e\" provider=\"p\" input=\"1\"/>\r\n"
                  "<binding name=\"1\" type=\"input\">\r\n";
  for (int k = 0; k < n; ++k) {
    const int i = reversed ? n - 1 - k : k;
    s += "<variable name=\"v" + std::to_string(i) + "\" formname=\"f" + std::to_string(i) + "\"/>\r\n";
  }
  return s + "</binding>\r\n</widl>\r\n";
}

// An export of one service line of n attributes.
std::string WideJson(int n) {
  std::string s = "{\"format\": \"tarvik-kb\", \"version\": 1, \"kind\": \"widl\", \"lines\": "
                  "[{\"widl\": {}, \"lines\": [{\"service\": {";
  for (int i = 0; i < n; ++i) s += (i ? ", \"a" : "\"a") + std::to_string(i) + "\": \"" + std::to_string(i) + "\"";
  return s + "}}]}]}";
}

// Runs argv with its standard output into /dev/null and waits for it; its
// status, and from the kernel its peak resident memory in KiB and the wall
// time.
int Spawn(std::vector<std::string> argv, long& kib, double& seconds) {
  const auto t0 = Clock::now();
  const pid_t pid = benchproc::SpawnQuietly(std::move(argv));
  if (pid < 0) return -1;
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid) return -1;
  seconds = Since(t0);
  kib = ru.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs argv in a fresh process and measures it. The kernel counts into a
// child's peak the memory of the process it was started from, so the child
// is started by a fresh, small process of this program (--measure), which
// writes the figures into a file.
bool Run(const std::string& self, const std::string& dir, const std::vector<std::string>& argv, double& mb,
         double& seconds) {
  const std::string result = dir + "/measure.txt";
  std::vector<std::string> measure = {self, "--measure", result};
  measure.insert(measure.end(), argv.begin(), argv.end());
  long kib = 0;
  double outer = 0;
  if (Spawn(measure, kib, outer) != 0) return false;
  FILE* f = std::fopen(result.c_str(), "r");
  if (!f) return false;
  const bool ok = std::fscanf(f, "%ld %lf", &kib, &seconds) == 2;
  std::fclose(f);
  mb = static_cast<double>(kib) / 1024.0;
  return ok;
}

void Row(const char* what, double value, const char* unit, const std::string& note = "") {
  std::printf("| %-58s | %10.3f %-3s | %s\n", what, value, unit, note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--load") {
    CXMLDoc doc;
    return doc.LoadXMLDoc(argv[2]) == XMLDOC_LOAD_OK ? 0 : 1;
  }
  if (argc >= 4 && std::string(argv[1]) == "--measure") {
    long kib = 0;
    double seconds = 0;
    if (Spawn(std::vector<std::string>(argv + 3, argv + argc), kib, seconds) != 0) return 1;
    FILE* f = std::fopen(argv[2], "w");
    if (!f) return 1;
    std::fprintf(f, "%ld %.6f\n", kib, seconds);
    return std::fclose(f) == 0 ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarvik_bench_authoring TARVIK\n");
    return 2;
  }
  const std::string tarvik = argv[1];
  const std::string dir = MakeTempDir();
  if (dir.empty()) return 1;
  const bool own = !std::getenv("TARVIK_BENCH_DIR") || !*std::getenv("TARVIK_BENCH_DIR");
  std::printf("tarvik authoring benchmarks (data in %s)\n\n", dir.c_str());
  std::printf("| %-58s | %14s |\n|---|---|\n", "measure", "value");

  // The inputs that grow quadratically under a naive comparison or a JSON
  // object that looks its keys up one by one.
  {
    CXMLDoc a, b;
    if (!Load(a, LongBinding(50000, false)) || !Load(b, LongBinding(50000, true))) return 1;
    const auto t0 = Clock::now();
    const CDocumentDiff d = DiffDocuments(a, b, "widl");
    Row("diff: binding of 50,000 variables against it reversed", Since(t0), "s",
        d.services.size() == 1 ? "" : "WRONG RESULT");
  }
  {
    CXMLDoc a, b;
    const std::string wide = WideLine(150000);
    if (!Load(a, wide) || !Load(b, wide)) return 1;
    auto t0 = Clock::now();
    const CDocumentDiff d = DiffDocuments(a, b, "widl");
    Row("diff: a line of 150,000 attributes against itself", Since(t0), "s", d.Same() ? "" : "WRONG RESULT");
    t0 = Clock::now();
    const std::string json = ExportJson(a, "widl");
    Row("export: a line of 150,000 attributes", Since(t0), "s", json.size() > 150000 ? "" : "WRONG RESULT");
  }
  {
    const std::string json = WideJson(150000);
    CXMLDoc doc;
    std::string kind, error;
    const auto t0 = Clock::now();
    const bool ok = ImportJson(json, doc, kind, error);
    Row("import: a JSON object of 150,000 keys", Since(t0), "s", ok ? "" : "FAILED: " + error);
  }

  // Peak resident memory of fresh processes: loading the knowledge base,
  // exporting it, importing the export.
  const std::string exe = benchproc::ProgramPath();
  if (exe.empty()) return 1;
  for (int n : {10000, 100000}) {
    const std::string kb = dir + "/kb_" + std::to_string(n) + ".widl";
    const std::string json = dir + "/kb_" + std::to_string(n) + ".json";
    const std::string back = dir + "/back_" + std::to_string(n) + ".widl";
    if (!kbgen::WriteKB(kb, kbgen::Range(n))) return 1;
    double loadMB = 0, exportMB = 0, importMB = 0, loadS = 0, exportS = 0, importS = 0;
    const bool ok = Run(exe, dir, {exe, "--load", kb}, loadMB, loadS) &&
                    Run(exe, dir, {tarvik, "export", kb, "--output", json}, exportMB, exportS) &&
                    Run(exe, dir, {tarvik, "import", json, back}, importMB, importS);
    std::string same;
    std::string x, y;
    if (ok && kbgen::ReadAll(kb, x) && kbgen::ReadAll(back, y)) same = x == y ? "" : "IMPORT DIFFERS";
    const std::string tag = std::to_string(n / 1000) + "k services, " +
                            std::to_string(kbgen::FileSize(kb) / 1000000) + " MB";
    if (!ok) {
      std::printf("| %s: a run failed |\n", tag.c_str());
      continue;
    }
    Row(("load, peak RSS (" + tag + ")").c_str(), loadMB, "MB");
    Row(("export, peak RSS (" + tag + ")").c_str(), exportMB, "MB", "x" + std::to_string(exportMB / loadMB).substr(0, 4) + " load (goal <= 1.5)");
    Row(("import, peak RSS (" + tag + ")").c_str(), importMB, "MB",
        "x" + std::to_string(importMB / loadMB).substr(0, 4) + " load (goal <= 1.5) " + same);
    Row(("load, time (" + tag + ")").c_str(), loadS, "s");
    Row(("export, time (" + tag + ")").c_str(), exportS, "s");
    Row(("import, time (" + tag + ")").c_str(), importS, "s");
  }
  if (own) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return 0;
}
