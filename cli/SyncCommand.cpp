// sync: fetch the web knowledge base and its statement, verify them,
// install them, and refresh as update does.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cli/Progress.h"
#include "cli/Signing.h"
#include "cli/Terminal.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace tarvik_cli {

namespace {

const char kCAEnvironment[] = "TARVIK_SYNC_CA_FILE";
// What --wait 0 leaves a sync's downloads and refresh.
const int kDefaultSyncWaitSeconds = 60;

// Shows how far a long download has come on a terminal (standard error,
// not with --json): after a second, one line redrawn five times a second,
// cleared at the end.
class CProgress {
 public:
  CProgress(bool bShow, const std::string& url) : m_bShow(bShow), m_strURL(url) {}
  ~CProgress() { Clear(); }
  // Takes the line away, before anything else is printed.
  void Clear() {
    if (m_bDrawn) WriteTerminal(stderr, "\r\033[K");
    m_bDrawn = false;
  }
  void Update(uint64_t nGot, uint64_t nTotal) {
    if (!m_bShow) return;
    const Clock::time_point now = Clock::now();
    if (now - m_start < std::chrono::seconds(1) || now - m_last < std::chrono::milliseconds(200)) return;
    m_last = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    WriteTerminal(stderr, "\rdownloading " + m_strURL + ": " + ProgressLine(nGot, nTotal, seconds) + "\033[K");
    m_bDrawn = true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool m_bShow;
  std::string m_strURL;
  // The first second counts from construction, so time spent before the first byte arrives is part
  // of it.
  Clock::time_point m_start = Clock::now(), m_last;
  bool m_bDrawn = false;
};

void Version(CRecord& r, const char* pszKey, bool bHas, const tarvik_sync::CStatementInfo& info) {
  if (bHas) r.Int(pszKey, static_cast<long long>(info.nVersion));
  else r.Null(pszKey);
}

// A failure, with the versions in JSON.
int SyncFailed(const COptions& o, const tarvik_sync::CSyncReport& r, const CFailure& f) {
  CRecord extra;
  Version(extra, "installed_version", r.bHadInstalled, r.installed);
  Version(extra, "offered_version", r.bOffered, r.offered);
  extra.Bool("installed", r.bInstalled);
  return Fail(o, f, extra);
}

}  // namespace

int CmdSync(const COptions& o) {
  if (o.args.size() != 1) return Fail(o, {EXIT_USAGE, "usage", "sync takes one URL, that of the web knowledge base"});
  const CPaths paths = PathsOf(o);
  // The refresh after an install needs the index and the local knowledge
  // base: a folder without them is named before anything is downloaded.
  {
    std::string missing;
    for (const std::string* p : {&paths.strIndex, &paths.strLocal}) {
      if (!PathExists(*p)) {
        missing += (missing.empty() ? "" : " and ") + NativeToCP936(*p);
        continue;
      }
      tarvik_file::FileInfo info;
      if (tarvik_file::GetFileInfo(p->c_str(), &info) && !info.bRegular)
        return Fail(o, {EXIT_FILES, "no-index", NativeToCP936(*p) + " is not a file; nothing was downloaded"});
    }
    if (!missing.empty()) {
      const std::string dir = o.strKB.empty() ? tarvik_file::FolderPrefixOf(paths.strIndex) : o.strKB;
      return Fail(o, {EXIT_FILES, "no-index",
                      "there is no " + missing + ": make the client's folder with tarvik init " +
                          NativeToCP936(dir.empty() ? "." : dir) + " --public-key PK first; nothing was downloaded"});
    }
  }
  tarvik_sync::CSyncOptions so;
  so.strURL = o.args[0];
  so.strWebFile = paths.strWeb;
  if (o.Has(OptionId::PublicKey)) {
    so.strPublicKeyFile = o.Value(OptionId::PublicKey);
  } else {
    // trusted.pub in the knowledge base's folder: --kb, or the web
    // knowledge base's own folder.
    so.strPublicKeyFile =
        o.strKB.empty() ? tarvik_file::FolderPrefixOf(paths.strWeb) + "trusted.pub" : PathIn(o.strKB, "trusted.pub");
  }
  if (o.Has(OptionId::CAFile)) {
    so.strCAFile = o.Value(OptionId::CAFile);
  } else if (const char* ca = std::getenv(kCAEnvironment)) {
    so.strCAFile = ca;
  }
  // --wait 0: the lock is not waited for, but the downloads and the refresh
  // after them keep the default limit of their own (a network fetch cannot
  // take no time at all).
  COptions timed = o;
  if (o.nWait == 0) {
    timed.nWait = kDefaultSyncWaitSeconds;
    timed.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDefaultSyncWaitSeconds);
  }
  const int64_t left = tarvik_clock::MsLeft(timed.deadline);
  so.nWaitMs = left > 0 ? left : 1;
  const std::string shownURL = tarvik_sync::ShownURL(so.strURL);
  CProgress progress(!o.bJson && !o.bQuiet && StderrIsTerminal(), shownURL);
  so.progress = [&progress](uint64_t nGot, uint64_t nTotal) { progress.Update(nGot, nTotal); };

  so.bKeepDocument = true;
  tarvik_sync::CSyncReport r;
  const int rc = tarvik_sync::SyncWebKB(so, r);
  progress.Clear();
  if (rc != tarvik_sync::SYNC_OK) return SyncFailed(o, r, FailureOf(r.error));
  if (!r.strWarning.empty()) {
    CText n;
    n << "tarvik: warning: " << NativeToCP936(r.strWarning) << "\n";
    Warn(o, n);
  }

  const tarvik_sync::CStatementInfo& now = r.bOffered ? r.offered : r.installed;
  // The report in JSON: what was installed, then the refresh as update
  // reports it.
  auto json = [&](CJson& j, const std::vector<CChange>& changes, const std::vector<CMissed>& missed) {
    CRecord head;
    head.Bool("ok", missed.empty()).Ascii("outcome", r.bInstalled ? "installed" : "up-to-date");
    head.Native("url", shownURL).Native("file", paths.strWeb);
    head.Bool("not_modified", r.bNotModified).Bool("statement_only", r.bStatementOnly);
    Version(head, "installed_version", r.bHadInstalled, r.installed);
    head.Int("version", static_cast<long long>(now.nVersion));
    head.Ascii("expires", tarvik_sync::FormatTime(now.nExpires));
    if (!r.strWarning.empty()) head.Native("warning", r.strWarning);
    JsonRecord(j, head.Append(RefreshRecord("reimported", changes, missed)));
  };
  if (!r.bInstalled) {
    if (o.bJson) {
      CJson j;
      json(j, {}, {});
      return PrintJson(j);
    }
    CText t;
    t.Native(paths.strWeb) << " is up to date: version " << std::to_string(r.installed.nVersion);
    if (r.bNotModified) t << " (the server says it has not changed)";
    else if (r.bStatementOnly)
      t << " (signed again: its statement now expires at " << tarvik_sync::FormatTime(r.offered.nExpires) << ")";
    t << "\n";
    return PrintDone(o, t);
  }

  // Installed: the refresh, as update makes it and reports it.
  CHost host;
  CFailure f;
  const std::string installed =
      "installed version " + std::to_string(r.offered.nVersion) + " as " + NativeToCP936(paths.strWeb) + ", but ";
  std::vector<CChange> changes;
  if (r.pDocument) {
    // The file the sync checked is the web knowledge base: parsed once, it
    // is handed to the index, which then refreshes as its loader's
    // completion would have it refresh.
    if (!host.Open(paths, false, f)) return SyncFailed(o, r, {f.nExit, f.strKind, installed + f.strText});
    if (!RefreshFrom(host, std::move(r.pDocument), changes, f))
      return SyncFailed(o, r, {f.nExit, f.strKind, installed + f.strText});
  } else {
    if (!host.Open(paths, true, f)) return SyncFailed(o, r, {f.nExit, f.strKind, installed + f.strText});
    if (!LoadWeb(host, timed, changes, f)) return SyncFailed(o, r, {f.nExit, f.strKind, installed + f.strText});
  }
  if (host.WebState() != 0) return SyncFailed(o, r, {EXIT_FILES, "web-failed", installed + host.WebFailureText()});
  const std::vector<CMissed> missed = NotReimported(host);
  if (o.bJson) {
    CJson j;
    json(j, changes, missed);
    return RefreshExit(PrintJson(j, {{host.Paths().strIndex, host.Doc()}}), missed);
  }
  CText t;
  t << "installed version " << std::to_string(r.offered.nVersion) << " of ";
  t.Native(shownURL) << " as ";
  t.Native(paths.strWeb);
  if (r.bHadInstalled) t << " (was version " << std::to_string(r.installed.nVersion);
  if (r.bStatementOnly) t << (r.bHadInstalled ? "; " : " (") << "the same file: only its statement is new";
  t << (r.bHadInstalled || r.bStatementOnly ? ")\n" : "\n");
  const int nPrinted = PrintDone(o, t);
  return nPrinted ? nPrinted : PrintReimported(o, host, changes, missed);
}

}  // namespace tarvik_cli
