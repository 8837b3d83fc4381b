// The peak resident memory of a whole `tarvik sync` that installs a web
// knowledge base of n services (fetched from a server on the loopback
// address, verified, parsed and refreshed into a client folder), against
// one load of the same file in a fresh process (tarvik_load_once): each in
// a process of its own, taking turns, medians of a few rounds.
//
//   tarvik_sync_peak TARVIK LOAD_ONCE [SERVICES]   (default 100000)
//
// TARVIK is the command to measure (so two builds can be compared),
// LOAD_ONCE the tarvik_load_once beside it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/kbgen.h"
#include "bench/process.h"
#include "sync/Sync.h"
#include "tests/sync/loopback_server.h"

namespace fs = std::filesystem;
using namespace kbgen;

namespace {

// Runs argv; its exit status and peak resident memory (KiB: the last
// high-water mark read while it ran, read every few milliseconds).
bool Run(const std::vector<std::string>& args, int& status, long& peakKiB) {
  const pid_t pid = benchproc::SpawnQuietly(args);
  if (pid < 0) return false;
  int st = 0;
  peakKiB = 0;
  for (;;) {
    // getrusage's figure would not do: a spawned child's starts from this
    // process's own high-water mark.
    peakKiB = std::max(peakKiB, benchproc::HighWaterKiB(std::to_string(pid)));
    const pid_t done = waitpid(pid, &st, WNOHANG);
    if (done == pid) break;
    if (done < 0) return false;
    usleep(2000);
  }
  status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tarvik_sync_peak TARVIK LOAD_ONCE [SERVICES]\n");
    return 2;
  }
  const std::string tarvik = argv[1], loadOnce = argv[2];
  const int n = argc > 3 ? std::atoi(argv[3]) : 100000;
  const fs::path dir = fs::temp_directory_path() / ("tarvik-sync-peak-" + std::to_string(getpid()));
  fs::create_directories(dir / "www");
  const std::string web = (dir / "www" / "web.widl").string();
  tarvik_sync::CSyncError e;
  tarvik_sync::CStatementInfo info;
  tarvik_sync::CSignOptions so;
  so.nVersion = 1;
  if (!WriteKB(web, Range(n)) ||
      tarvik_sync::GenerateKeyFiles((dir / "k.key").string(), (dir / "trusted.pub").string(), e) != 0 ||
      tarvik_sync::SignFile((dir / "k.key").string(), web, so, info, e) != 0) {
    std::fprintf(stderr, "tarvik_sync_peak: cannot prepare: %s\n", e.strText.c_str());
    return 1;
  }
  std::string bytes, sig;
  ReadAll(web, bytes);
  ReadAll(web + ".sig", sig);
  const std::map<std::string, std::string> files = {{"/web.widl", bytes}, {"/web.widl.sig", sig}};
  CLoopbackServer server([&files](const std::string& path, const std::string&) {
    const auto it = files.find(path);
    if (it == files.end()) return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) +
           "\r\nConnection: close\r\n\r\n" + it->second;
  });

  const int kRounds = 5;
  std::vector<double> syncMB, loadMB;
  for (int round = 0; round < kRounds; ++round) {
    // A fresh client each time: an index and a local knowledge base of a
    // thousand of the services, the trusted key.
    const fs::path client = dir / "client";
    fs::remove_all(client);
    fs::create_directories(client);
    const std::vector<int> held = Strided(std::min(n, 1000), std::max(1, n / 1000));
    if (!WriteKB((client / "local.widl").string(), held) ||
        !WriteIndex((client / "index.ukdl").string(), "local.widl", held)) {
      std::fprintf(stderr, "tarvik_sync_peak: cannot write the client\n");
      return 1;
    }
    fs::copy_file(dir / "trusted.pub", client / "trusted.pub");
    int status = 0;
    long kib = 0;
    auto sync = [&] {
      if (!Run({tarvik, "--kb", client.string(), "sync", server.URL() + "/web.widl"}, status, kib) || status != 0) {
        std::fprintf(stderr, "tarvik_sync_peak: sync failed (status %d)\n", status);
        return false;
      }
      syncMB.push_back(kib / 1024.0);
      return true;
    };
    auto load = [&] {
      if (!Run({loadOnce, "lib", web, std::to_string(n)}, status, kib) || status != 0) {
        std::fprintf(stderr, "tarvik_sync_peak: load failed\n");
        return false;
      }
      loadMB.push_back(kib / 1024.0);
      return true;
    };
    if (!(round % 2 ? load() && sync() : sync() && load())) return 1;
  }
  fs::remove_all(dir);
  for (size_t i = 0; i < syncMB.size(); ++i) std::fprintf(stderr, "round %zu: sync %.1f MB, load %.1f MB\n", i, syncMB[i], loadMB[i]);
  const double s = Median(syncMB), l = Median(loadMB);
  std::printf("services=%d file_mb=%.1f sync_peak_mb=%.1f load_once_peak_mb=%.1f ratio=%.2f (goal <= 1.30)\n", n,
              bytes.size() / 1048576.0, s, l, s / l);
  return 0;
}
