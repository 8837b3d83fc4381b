// Fetching, verifying and installing a signed web knowledge base, in
// phases: what is installed, the statement, the decision, the download and
// its checks, the install.
#include <chrono>

#include "linedoc/XMLDoc.h"
#include "platform/clock.h"
#include "platform/AtomicFile.h"
#include "platform/files.h"
#include "platform/nothrow.h"
#include "sync/Internal.h"
#include "sync/backend.h"
#include "widl/WIDLDoc.h"

namespace tarvik_sync {

namespace {

// Brings a local knowledge base up to date from a URL, replacing it only by a file that a signed
// statement describes. Sync first looks at the installed copy, then fetches the small statement
// and decides from it whether the file itself is needed. A needed file goes into a CTempFile while
// it is hashed, is compared with the statement and parsed, and is then renamed into place,
// followed by its statement and the validators. Both downloads share one deadline. SyncWebKB is
// the entry and clears the report before the work begins.
const char kValidatorsHeader[] = "tarvik validators 1\n";

// The validators of the last fetch of a statement, with its URL: they are
// sent again only to the same URL.
struct CValidators {
  // strURL is the URL of the statement, ending in ".sig", and not that of the file. All three are
  // empty when nothing usable was stored.
  std::string strURL, strETag, strLastModified;
};

// A validator is kept only when it is printable ASCII of a sensible length,
// so that nothing read back can change the request it is sent in.
bool UsableValidator(const std::string& s) {
  // CR and LF are below 0x20 and so are refused. Bytes from 0x80 up are refused too: as a signed
  // char they are negative, as an unsigned one they are above 0x7e.
  if (s.empty() || s.size() > 512) return false;
  for (char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

std::string ComposeValidators(const CValidators& v) {
  std::string text = kValidatorsHeader;
  // Without its URL a validator could not be matched to a request, so only the header is written,
  // which reads back as no validators.
  if (!UsableValidator(v.strURL)) return text;
  text += "url " + v.strURL + "\n";
  if (UsableValidator(v.strETag)) text += "etag " + v.strETag + "\n";
  if (UsableValidator(v.strLastModified)) text += "last-modified " + v.strLastModified + "\n";
  return text;
}

// Reads the validators file; anything it cannot read leaves them empty
// (they only save a download).
void ReadValidators(const std::string& path, CValidators& v) {
  CString str;
  if (tarvik_file::ReadWholeFile(path.c_str(), 4096, str) != tarvik_file::kReadOK) return;
  const std::string text = ToStdString(str);
  if (text.compare(0, sizeof kValidatorsHeader - 1, kValidatorsHeader) != 0) return;
  size_t at = sizeof kValidatorsHeader - 1;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return;
    const std::string line = text.substr(at, end - at);
    if (line.compare(0, 4, "url ") == 0 && UsableValidator(line.substr(4))) v.strURL = line.substr(4);
    if (line.compare(0, 5, "etag ") == 0 && UsableValidator(line.substr(5))) v.strETag = line.substr(5);
    if (line.compare(0, 14, "last-modified ") == 0 && UsableValidator(line.substr(14)))
      v.strLastModified = line.substr(14);
    at = end + 1;
  }
}

// The sentence and result for a failed fetch of url (as shown).
int FetchFailed(CSyncError& error, const std::string& url, const backend::CFetchResult& r) {
  switch (r.nOutcome) {
    case backend::kFetchHTTPStatus:
      return Failed(error, SYNC_NETWORK, "http-status",
                    "cannot fetch " + url + ": the server answered HTTP status " + std::to_string(r.nStatus));
    case backend::kFetchTimedOut:
      return Failed(error, SYNC_NETWORK, "timeout", "cannot fetch " + url + ": timed out");
    case backend::kFetchConnectFailed:
      return Failed(error, SYNC_NETWORK, "refused", "cannot fetch " + url + ": cannot connect (" + r.strReason + ")");
    case backend::kFetchRedirectRefused:
      return Failed(error, SYNC_NETWORK, "redirect-refused", "cannot fetch " + url + ": " + r.strReason);
    case backend::kFetchTooManyRedirects:
      return Failed(error, SYNC_NETWORK, "redirects", "cannot fetch " + url + ": " + r.strReason);
    case backend::kFetchTLS:
      return Failed(error, SYNC_NETWORK, "tls", "cannot fetch " + url + ": TLS failed (" + r.strReason + ")");
    case backend::kFetchTruncated:
      return Failed(error, SYNC_NETWORK, "truncated", "cannot fetch " + url + ": " + r.strReason);
    case backend::kFetchHeaderTooLong:
      return Failed(error, SYNC_NETWORK, "header-too-long", "cannot fetch " + url + ": " + r.strReason);
    case backend::kFetchNotAvailable:
      return Failed(error, SYNC_NETWORK, "not-available", "not available in this build: " + r.strReason);
    default:
      return Failed(error, SYNC_NETWORK, "fetch-failed", "cannot fetch " + url + ": " + r.strReason);
  }
}

// The validators worth keeping from a response: none when its
// Last-Modified is less than a minute before its Date, since a time of one
// second's resolution cannot then tell two statements apart (the ETag of a
// static server is made of the same time and the length).
CValidators KeptValidators(const std::string& url, const backend::CFetchResult& r) {
  CValidators v{url, r.strETag, r.strLastModified};
  int64_t nModified = 0, nDate = 0;
  if (ParseHttpDate(r.strLastModified, nModified) && ParseHttpDate(r.strDate, nDate) && nDate - nModified < 60) {
    v.strETag.clear();
    v.strLastModified.clear();
  }
  return v;
}

// Where an install of path writes: the name itself, or where its symbolic
// links lead (the link stays, as the library's own saves keep it). The name
// need not exist yet; one that does must be a regular file the user may
// write. SYNC_OK with strTarget, or SYNC_FILES with nothing touched.
int InstallTarget(const std::string& path, std::string& strTarget, CSyncError& error) {
  CString target;
  if (!tarvik_file::ResolveLinks(path.c_str(), target))
    return Failed(error, SYNC_FILES, "install-failed",
                  "cannot follow the symbolic link " + path + " (" + SystemReason() + "); nothing was installed");
  strTarget = ToStdString(target);
  tarvik_file::FileInfo info;
  if (!tarvik_file::GetFileInfo(strTarget.c_str(), &info) || !info.bExists) return SYNC_OK;
  const std::string shown = strTarget == path ? path : path + " (" + strTarget + ")";
  if (!info.bRegular)
    return Failed(error, SYNC_FILES, "install-failed", shown + " is not a regular file; nothing was installed");
  if (info.bReadOnly)
    return Failed(error, SYNC_FILES, "install-failed", shown + " is read-only; nothing was installed");
  return SYNC_OK;
}

bool EndsWith(const std::string& s, const char* pszEnd) {
  const size_t n = std::char_traits<char>::length(pszEnd);
  return s.size() >= n && s.compare(s.size() - n, n, pszEnd) == 0;
}

// One sync, phase by phase; each phase returns SYNC_OK or the result with
// report.error set.
class CSyncRun {
 public:
  CSyncRun(const CSyncOptions& o, CSyncReport& report)
      : m_o(o), m_report(report), m_error(report.error), m_deadline(Clock::now() + std::chrono::milliseconds(o.nWaitMs)) {}

  int Run() {
    if (CheckRequest() != SYNC_OK || ReadPublicKeyFile(m_o.strPublicKeyFile, m_key, m_error) != SYNC_OK ||
        ReadInstalled() != SYNC_OK)
      return m_error.nResult;
    for (int nTry = 0;; ++nTry) {
      const bool bFresh = nTry > 0;
      bool bNotModified = false;
      if (FetchStatement(bFresh, bNotModified) != SYNC_OK) return m_error.nResult;
      if (bNotModified) return NotModified();
      Decision decision = kDownload;
      if (Decide(decision) != SYNC_OK) return m_error.nResult;
      if (decision == kUpToDate) return UpToDate();
      if (decision == kNewStatement) return InstallStatement();
      CAtomicFile temp;
      const int r = Download(temp, bFresh);
      if (r == SYNC_OK) return Install(temp);
      const bool bMismatch = r == SYNC_REFUSED && (m_error.strKind == "size-mismatch" || m_error.strKind == "hash-mismatch");
      if (!bMismatch) return r;
      // The statement verified but the file is not the one it names: an
      // upload in progress (the statement first) or a cache holding one of
      // the two. Asked once more past the caches; then a network fault.
      if (!bFresh && Left() > 0) {
        m_report.bRetried = true;
        m_error = CSyncError();
        continue;
      }
      const std::string kind = m_error.strKind;
      return Failed(m_error, SYNC_NETWORK, kind.c_str(),
                    "the server's " + m_strShownURL +
                        " does not match its signed statement (an upload in progress or a stale cache): " +
                        m_error.strText + "; nothing installed");
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  enum Decision { kUpToDate, kNewStatement, kDownload };

  int64_t Left() const { return tarvik_clock::MsLeft(m_deadline); }

  int CheckRequest() {
    const std::string& url = m_o.strURL;
    m_strShownURL = ShownURL(url);
    m_strShownSigURL = ShownURL(url + ".sig");
    // A scheme, and something after it.
    const bool bHttp = url.size() > 7 && tarvik_mbcs::StartsWithNoCase(url, "http://");
    const bool bHttps = url.size() > 8 && tarvik_mbcs::StartsWithNoCase(url, "https://");
    if (!bHttp && !bHttps)
      return Failed(m_error, SYNC_USAGE, "usage", "the URL " + m_strShownURL + " is neither http:// nor https://");
    for (char c : url)
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
        return Failed(m_error, SYNC_USAGE, "usage", "the URL holds a space or a control character");
    if (m_o.strWebFile.empty()) return Failed(m_error, SYNC_USAGE, "usage", "no web knowledge base file was named");
    if (m_o.nWaitMs <= 0) return Failed(m_error, SYNC_USAGE, "usage", "the time to wait must be positive");
    m_nNow = m_o.nNow ? m_o.nNow : Now();
    m_strSigPath = m_o.strWebFile + ".sig";
    m_strValidatorsPath = m_o.strWebFile + ".sync";
    return SYNC_OK;
  }

  // The installed statement, whether the installed file is still the one
  // it names, and the validators of the last fetch (kept only then: a file
  // changed or lost since it was installed is fetched again).
  int ReadInstalled() {
    CString str;
    const int r = tarvik_file::ReadWholeFile(m_strSigPath.c_str(), kMaxStatementBytes, str);
    if (r == tarvik_file::kReadCannotOpen) return SYNC_OK;  // a first sync
    if (r != tarvik_file::kReadOK)
      return Failed(m_error, SYNC_FILES, "unreadable",
                    "cannot read the installed statement " + m_strSigPath + ": " + SystemReason());
    std::string signedPart, sig, why;
    if (!ParseStatement(ToStdString(str), m_report.installed,
                        signedPart, sig, why))
      return Failed(m_error, SYNC_FILES, "bad-installed-statement",
                    "the installed statement " + m_strSigPath + " cannot be read: " + why + "; remove it (and " +
                        m_o.strWebFile + ") to install afresh");
    m_report.bHadInstalled = true;
    CString bytes;
    std::string digest;
    CSyncError ignored;
    m_bIntact = tarvik_file::ReadWholeFile(m_o.strWebFile.c_str(), CXMLDoc::GetMaxDocumentSize(), bytes) ==
                    tarvik_file::kReadOK &&
                Sha256(bytes.GetString(), static_cast<size_t>(bytes.GetLength()), digest) &&
                MatchStatement(static_cast<uint64_t>(bytes.GetLength()), Hex(digest), m_report.installed,
                               m_o.strWebFile, ignored) == SYNC_OK;
    if (m_bIntact) ReadValidators(m_strValidatorsPath, m_installedValidators);
    return SYNC_OK;
  }

  // The statement, verified, its times checked; asked with the validators
  // of the last fetch unless bFresh (then past every cache).
  int FetchStatement(bool bFresh, bool& bNotModified) {
    m_strStatement.clear();
    backend::CFetchRequest req;
    req.strURL = m_o.strURL + ".sig";
    if (!bFresh && m_installedValidators.strURL == m_strShownSigURL) {
      req.strETag = m_installedValidators.strETag;
      req.strLastModified = m_installedValidators.strLastModified;
    }
    req.bNoCache = bFresh;
    req.nMaxBytes = kMaxStatementBytes;
    req.nTimeoutMs = Left();
    req.strCAFile = m_o.strCAFile;
    req.write = [&](const char* p, size_t n) {
      m_strStatement.append(p, n);
      return true;
    };
    backend::CFetchResult res;
    backend::Fetch(req, res);
    if (res.nOutcome == backend::kFetchNotModified) {
      bNotModified = true;
      return SYNC_OK;
    }
    if (res.nOutcome == backend::kFetchTooLarge)
      return Failed(m_error, SYNC_REFUSED, "bad-statement",
                    "the statement " + m_strShownSigURL + " is longer than a statement can be (" +
                        std::to_string(kMaxStatementBytes) + " bytes)");
    if (res.nOutcome != backend::kFetchOK) {
      FetchFailed(m_error, m_strShownSigURL, res);
      if (res.nOutcome == backend::kFetchHTTPStatus && EndsWith(m_o.strURL, ".sig"))
        m_error.strText += "; give the knowledge base's URL, not its statement's";
      return m_error.nResult;
    }
    m_offeredValidators = KeptValidators(m_strShownSigURL, res);
    const std::string where = "the statement " + m_strShownSigURL;
    if (CheckStatement(m_strStatement, m_key, where, m_report.offered, m_error) != SYNC_OK) return m_error.nResult;
    m_report.bOffered = true;
    return CheckTimes(m_report.offered, m_nNow, where, m_error);
  }

  // 304: what is installed stays; a warning once its statement has expired
  // (past the allowance).
  int NotModified() {
    m_report.bUpToDate = m_report.bNotModified = true;
    if (m_nNow > m_report.installed.nExpires + kClockSkewSeconds)
      m_report.strWarning = "the installed statement " + m_strSigPath + " expired at " +
                            FormatTime(m_report.installed.nExpires) + " and the server offers nothing newer";
    return SYNC_OK;
  }

  // The version rule against what is installed.
  int Decide(Decision& decision) {
    const CStatementInfo &offered = m_report.offered, &installed = m_report.installed;
    const bool bSameBytes =
        m_report.bHadInstalled && offered.nSize == installed.nSize && offered.strSha256 == installed.strSha256;
    if (m_report.bHadInstalled) {
      if (offered.nVersion < installed.nVersion)
        return Failed(m_error, SYNC_REFUSED, "rollback",
                      "the statement " + m_strShownSigURL + " offers version " + std::to_string(offered.nVersion) +
                          ", older than the installed version " + std::to_string(installed.nVersion));
      if (offered.nVersion == installed.nVersion && !bSameBytes)
        return Failed(m_error, SYNC_REFUSED, "rollback",
                      "the statement " + m_strShownSigURL + " offers other bytes under the installed version " +
                          std::to_string(offered.nVersion));
    }
    if (bSameBytes && m_bIntact) {
      decision = offered.nVersion > installed.nVersion || offered.nExpires > installed.nExpires ? kNewStatement
                                                                                                 : kUpToDate;
      return SYNC_OK;
    }
    decision = kDownload;
    const size_t nLimit = CXMLDoc::GetMaxDocumentSize();
    if (offered.nSize > nLimit)
      return Failed(m_error, SYNC_REFUSED, "too-large",
                    "the statement " + m_strShownSigURL + " names a file of " + std::to_string(offered.nSize) +
                        " bytes, more than the library's document size limit (" + std::to_string(nLimit) + " bytes)");
    return SYNC_OK;
  }

  // Nothing to install: only new validators are kept, so that the next
  // sync can get a 304.
  int UpToDate() {
    m_report.bUpToDate = true;
    const std::string validators = ComposeValidators(m_offeredValidators);
    CSyncError ignored;  // they only save a download
    if (validators != ComposeValidators(m_installedValidators)) SaveText(m_strValidatorsPath, validators, ignored);
    return SYNC_OK;
  }

  // Every file an install replaces must be replaceable before anything is
  // fetched, so that a refusal leaves all of them as they were.
  int CheckTargets(bool bWithFile) {
    std::string target;
    if (bWithFile && InstallTarget(m_o.strWebFile, m_strWebTarget, m_error) != SYNC_OK) return m_error.nResult;
    if (InstallTarget(m_strSigPath, target, m_error) != SYNC_OK ||
        InstallTarget(m_strValidatorsPath, target, m_error) != SYNC_OK)
      return m_error.nResult;
    return SYNC_OK;
  }

  // The new statement over the installed file it names.
  int InstallStatement() {
    if (CheckTargets(false) != SYNC_OK) return m_error.nResult;
    if (!SaveText(m_strSigPath, m_strStatement, m_error)) return m_error.nResult;
    m_report.bStatementOnly = true;
    if (m_report.offered.nVersion > m_report.installed.nVersion) m_report.bInstalled = true;
    else m_report.bUpToDate = true;
    return SaveValidators();
  }

  // The file, into a temporary file beside the installed one (beside where
  // its links lead), checked against its statement and as a knowledge
  // base.
  int Download(CAtomicFile& temp, bool bFresh) {
    if (CheckTargets(true) != SYNC_OK) return m_error.nResult;
    if (!temp.Begin(m_strWebTarget.c_str()))
      return Failed(m_error, SYNC_FILES, "write-failed",
                    "cannot create a temporary file beside " + m_strWebTarget + ": " + FailText(temp));
    const CStatementInfo& offered = m_report.offered;
    backend::CSha256 hash;
    std::string writeFailure;
    uint64_t nWritten = 0;
    backend::CFetchRequest req;
    req.strURL = m_o.strURL;
    req.bNoCache = bFresh;
    req.nMaxBytes = offered.nSize;
    req.nTimeoutMs = Left();
    req.strCAFile = m_o.strCAFile;
    if (m_o.progress) req.progress = [this](uint64_t nGot, uint64_t) { m_o.progress(nGot, m_report.offered.nSize); };
    req.write = [&](const char* p, size_t n) {
      if (!temp.Write(p, n)) {
        writeFailure = FailText(temp);
        return false;
      }
      nWritten += n;
      return hash.Update(p, n);
    };
    backend::CFetchResult res;
    backend::Fetch(req, res);
    if (!writeFailure.empty())
      return Failed(m_error, SYNC_FILES, "write-failed", "cannot write the download of " + m_strWebTarget + ": " + writeFailure);
    if (res.nOutcome == backend::kFetchTooLarge)
      return Failed(m_error, SYNC_REFUSED, "size-mismatch",
                    "the server sent more than the " + std::to_string(offered.nSize) +
                        " bytes the statement names for " + m_strShownURL);
    if (res.nOutcome != backend::kFetchOK) return FetchFailed(m_error, m_strShownURL, res);
    if (!temp.FinishWriting())
      return Failed(m_error, SYNC_FILES, "write-failed", "cannot write the download of " + m_strWebTarget + ": " + FailText(temp));
    std::string digest;
    if (!hash.Final(digest)) return Failed(m_error, SYNC_FILES, "crypto", "SHA-256 failed");
    if (MatchStatement(nWritten, Hex(digest), offered, m_strShownURL, m_error) != SYNC_OK) return m_error.nResult;
    // The one parse of the file: kept for the caller when asked for.
    m_pDocument.reset(new CWIDLDoc);
    if (CheckKnowledgeBase(*m_pDocument, m_pDocument->LoadXMLDoc(temp.GetTempPath()), m_strShownURL, m_error) !=
        SYNC_OK)
      return m_error.nResult;
    if (m_o.bKeepDocument) m_pDocument->m_strFileName = CString(m_o.strWebFile.c_str());
    else m_pDocument.reset();
    return SYNC_OK;
  }

  // The file, then its statement, then the validators.
  int Install(CAtomicFile& temp) {
    const std::string& web = m_o.strWebFile;
    if (!temp.Commit())
      return Failed(m_error, SYNC_FILES, "install-failed", "cannot replace " + m_strWebTarget + ": " + FailText(temp));
    m_report.bInstalled = true;
    m_report.pDocument = std::move(m_pDocument);
    if (!SaveText(m_strSigPath, m_strStatement, m_error)) {
      m_error.strText = web + " was replaced but its statement could not be written (" + m_error.strText + "); run sync again";
      m_error.strKind = "install-failed";
      return m_error.nResult;
    }
    return SaveValidators();
  }

  int SaveValidators() {
    if (!SaveText(m_strValidatorsPath, ComposeValidators(m_offeredValidators), m_error)) {
      m_error.strKind = "install-failed";
      return m_error.nResult;
    }
    return SYNC_OK;
  }

  const CSyncOptions& m_o;
  CSyncReport& m_report;
  CSyncError& m_error;
  const Clock::time_point m_deadline;
  int64_t m_nNow = 0;
  std::string m_strShownURL, m_strShownSigURL, m_strSigPath, m_strValidatorsPath, m_strWebTarget;
  CPublicKey m_key;
  bool m_bIntact = false;  // the installed file is the one its statement names
  CValidators m_installedValidators, m_offeredValidators;
  std::string m_strStatement;  // the offered statement's text
  std::unique_ptr<CWIDLDoc> m_pDocument;  // the downloaded file, checked
};

}  // namespace

int SyncWebKB(const CSyncOptions& options, CSyncReport& report) {
  report = CSyncReport();
  return NoThrowCall(int{SYNC_FILES}, [&] { return CSyncRun(options, report).Run(); });
}

std::string ShownURL(const std::string& strURL) {
  return NoThrowCall(std::string(), [&] {
    const size_t scheme = strURL.find("://");
    if (scheme == std::string::npos) return strURL;
    const size_t from = scheme + 3;
    const size_t authorityEnd = strURL.find_first_of("/?#", from);
    const std::string authority = strURL.substr(from, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - from);
    const size_t at = authority.rfind('@');
    if (at == std::string::npos) return strURL;
    const size_t colon = authority.find(':');
    if (colon == std::string::npos || colon > at) return strURL;
    return strURL.substr(0, from + colon) + strURL.substr(from + at);
  });
}

}  // namespace tarvik_sync
