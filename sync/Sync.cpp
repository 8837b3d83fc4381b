// Fetching, verifying and installing a signed web knowledge base.
#include <atomic>
#include <chrono>

#include "linedoc/XMLDoc.h"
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
  // Three values of 512 characters with their names and the header come to 1582 bytes, so a file
  // written by ComposeValidators fits well within the limit.
  if (tarvik_file::ReadWholeFile(path.c_str(), 4096, str) != tarvik_file::kReadOK) return;
  const std::string text(str.GetString(), static_cast<size_t>(str.GetLength()));
  if (text.compare(0, sizeof kValidatorsHeader - 1, kValidatorsHeader) != 0) return;
  size_t at = sizeof kValidatorsHeader - 1;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without its LF is ignored; values taken from the lines before it stay.
    if (end == std::string::npos) return;
    const std::string line = text.substr(at, end - at);
    // The values are tested again on reading because the file may have been edited since it was
    // written. Lines with other names are passed over.
    if (line.compare(0, 4, "url ") == 0 && UsableValidator(line.substr(4))) v.strURL = line.substr(4);
    if (line.compare(0, 5, "etag ") == 0 && UsableValidator(line.substr(5))) v.strETag = line.substr(5);
    if (line.compare(0, 14, "last-modified ") == 0 && UsableValidator(line.substr(14)))
      v.strLastModified = line.substr(14);
    at = end + 1;
  }
}

bool HasScheme(const std::string& url, const char* scheme) {
  const std::string s = scheme;
  if (url.size() <= s.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != s[i]) return false;
  }
  return true;
}

// The sentence and result for a failed fetch.
int FetchFailed(CSyncError& error, const std::string& url, const backend::CFetchResult& r) {
  // Callers deal with the outcomes that have a meaning of their own first, such as a body that is
  // too large. What reaches this point is reported as a network failure, and an outcome without a
  // case gets the general sentence.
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
    case backend::kFetchNotAvailable:
      return Failed(error, SYNC_NETWORK, "not-available", "not available in this build: " + r.strReason);
    default:
      return Failed(error, SYNC_NETWORK, "fetch-failed", "cannot fetch " + url + ": " + r.strReason);
  }
}

// A downloaded file beside the installed one, removed unless installed.
class CTempFile {
 public:
  // This runs on every return from Sync, so no failure path needs its own cleanup. The file is
  // closed before it is removed. After InstallAs the path is empty and the installed file is left
  // alone.
  ~CTempFile() {
    if (m_fd >= 0) tarvik_file::CloseFile(m_fd);
    if (!m_strPath.empty()) tarvik_file::RemoveFile(m_strPath.c_str());
  }
  bool Create(const std::string& strBeside) {
    unsigned nMode = 0;
    // The new file takes the mode of the one it will replace, or the default mode when there is
    // none.
    const bool bHasOld = tarvik_file::GetFileMode(strBeside.c_str(), &nMode);
    static std::atomic<unsigned> s_nCounter{0};
    // A name already taken, perhaps left by an interrupted run, leads to the next number. The
    // process number separates processes and the atomic counter separates threads, giving names
    // such as "kb.~sync-412-1.tmp". After 100 failures the folder is taken to be unusable.
    for (int i = 0; i < 100 && m_fd < 0; ++i) {
      const std::string path = strBeside + ".~sync-" + std::to_string(tarvik_file::GetProcessNumber()) + "-" +
                               std::to_string(++s_nCounter) + ".tmp";
      m_fd = tarvik_file::CreateExclusive(path.c_str(), nMode, !bHasOld);
      if (m_fd >= 0) m_strPath = path;
    }
    return m_fd >= 0;
  }
  bool Write(const char* p, size_t n) { return tarvik_file::WriteAll(m_fd, p, n); }
  bool Finish() {
    const bool bSynced = tarvik_file::SyncFile(m_fd);
    const bool bClosed = tarvik_file::CloseFile(m_fd);
    // Closed even when the sync failed, and marked so that the destructor does not close the
    // descriptor a second time.
    m_fd = -1;
    return bSynced && bClosed;
  }
  // Renames the file over strTarget; it is then no longer removed.
  bool InstallAs(const std::string& strTarget) {
    // If the rename fails the path is kept, and the destructor removes the temporary file.
    if (!tarvik_file::ReplaceFile(m_strPath.c_str(), strTarget.c_str())) return false;
    m_strPath.clear();
    return true;
  }
  const std::string& Path() const { return m_strPath; }

 private:
  int m_fd = -1;
  std::string m_strPath;
};

// Where an install of path writes: the name itself, or where its symbolic
// links lead (the link stays, as the library's own saves keep it). The name
// need not exist yet; one that does must be a regular file the user may
// write. SYNC_OK with strTarget, or SYNC_FILES with nothing touched.
int InstallTarget(const std::string& path, std::string& strTarget, CSyncError& error) {
  CString target;
  if (!tarvik_file::ResolveLinks(path.c_str(), target)) {
    const CString why = tarvik_file::ErrorText(tarvik_file::LastError());
    return Failed(error, SYNC_FILES, "install-failed",
                  "cannot follow the symbolic link " + path + " (" + why.GetString() + "); nothing was installed");
  }
  strTarget.assign(target.GetString(), static_cast<size_t>(target.GetLength()));
  tarvik_file::FileInfo info;
  // A file that is not there yet is fine, as on a first install.
  if (!tarvik_file::GetFileInfo(strTarget.c_str(), &info) || !info.bExists) return SYNC_OK;
  // When links lead elsewhere the message shows both names, since the user knows the first and the
  // trouble lies with the second.
  const std::string shown = strTarget == path ? path : path + " (" + strTarget + ")";
  if (!info.bRegular)
    return Failed(error, SYNC_FILES, "install-failed", shown + " is not a regular file; nothing was installed");
  if (info.bReadOnly)
    return Failed(error, SYNC_FILES, "install-failed", shown + " is read-only; nothing was installed");
  return SYNC_OK;
}

bool SaveText(const std::string& path, const std::string& text) {
  CXMLDoc writer;
  return writer.SaveToFile(path.c_str(), CString(text.data(), static_cast<int>(text.size()))) != 0;
}

int Sync(const CSyncOptions& o, CSyncReport& report) {
  CSyncError& error = report.error;
  using Clock = std::chrono::steady_clock;
  // A steady clock is not moved when the system time is set. With nWaitMs 30000 and a statement
  // that took 12000, at most 18000 milliseconds remain for the file.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(o.nWaitMs);
  auto left = [&] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
  };
  const std::string& url = o.strURL;
  if (!HasScheme(url, "http://") && !HasScheme(url, "https://"))
    return Failed(error, SYNC_USAGE, "usage", "the URL " + url + " is neither http:// nor https://");
  // A line break or space in the URL could change the request it is placed in. The cast makes
  // bytes from 0x80 up count as large, so they pass.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return Failed(error, SYNC_USAGE, "usage", "the URL holds a space or a control character");
  if (o.strWebFile.empty()) return Failed(error, SYNC_USAGE, "usage", "no web knowledge base file was named");
  if (o.nWaitMs <= 0) return Failed(error, SYNC_USAGE, "usage", "the time to wait must be positive");
  // Taken once, so that the checks and messages of one run agree on the time. It is separate from
  // the deadline, which uses the steady clock.
  const int64_t nNow = o.nNow ? o.nNow : Now();

  CPublicKey key;
  if (ReadPublicKeyFile(o.strPublicKeyFile, key, error) != SYNC_OK) return error.nResult;

  // What is installed.
  const std::string& web = o.strWebFile;
  const std::string sigPath = web + ".sig", validatorsPath = web + ".sync";
  CValidators validators;
  bool bIntact = false;  // the installed file is the one its statement names
  {
    CString str;
    const int r = tarvik_file::ReadWholeFile(sigPath.c_str(), kMaxStatementBytes, str);
    // A statement that cannot be opened counts as a first install. One that opens but does not
    // parse ends the sync, because the installed version would be unknown and the rollback test
    // below would have nothing to compare.
    if (r == tarvik_file::kReadOK) {
      std::string signedPart, sig, why;
      if (!ParseStatement(std::string(str.GetString(), static_cast<size_t>(str.GetLength())), report.installed,
                          signedPart, sig, why))
        return Failed(error, SYNC_FILES, "bad-installed-statement",
                      "the installed statement " + sigPath + " cannot be read: " + why +
                          "; remove it (and " + web + ") to install afresh");
      report.bHadInstalled = true;
      CString bytes;
      std::string digest;
      // The cheap size test comes before the hash, and a file that cannot be read simply counts as
      // not intact.
      bIntact = tarvik_file::ReadWholeFile(web.c_str(), CXMLDoc::GetMaxDocumentSize(), bytes) == tarvik_file::kReadOK &&
                static_cast<uint64_t>(bytes.GetLength()) == report.installed.nSize &&
                Sha256(std::string(bytes.GetString(), static_cast<size_t>(bytes.GetLength())), digest) &&
                Hex(digest) == report.installed.strSha256;
      // A file changed or lost since it was installed is fetched again.
      if (bIntact) ReadValidators(validatorsPath, validators);
    } else if (r != tarvik_file::kReadCannotOpen) {
      return Failed(error, SYNC_FILES, "unreadable", "cannot read the installed statement " + sigPath);
    }
  }

  // The statement, asked for with the validators of the last fetch.
  const std::string sigURL = url + ".sig";
  std::string statement;
  backend::CFetchRequest req;
  req.strURL = sigURL;
  if (validators.strURL == sigURL) {
    req.strETag = validators.strETag;
    req.strLastModified = validators.strLastModified;
  }
  req.nMaxBytes = kMaxStatementBytes;
  // May already be zero or negative if the local work used up the time, which is why it is tested
  // before Fetch.
  req.nTimeoutMs = left();
  req.strCAFile = o.strCAFile;
  req.write = [&](const char* p, size_t n) {
    statement.append(p, n);
    return true;
  };
  backend::CFetchResult res;
  if (req.nTimeoutMs <= 0) return Failed(error, SYNC_NETWORK, "timeout", "cannot fetch " + sigURL + ": timed out");
  backend::Fetch(req, res);
  // Validators are sent only for an intact copy, so the answer to them speaks of that copy. No
  // statement was received, so report.offered stays unset and the dates come from the installed
  // one. An expired copy is a warning here and not a failure.
  if (res.nOutcome == backend::kFetchNotModified) {
    report.bUpToDate = report.bNotModified = true;
    if (nNow > report.installed.nExpires + kClockSkewSeconds)
      report.strWarning = "the installed statement " + sigPath + " expired at " +
                          FormatTime(report.installed.nExpires) + " and the server offers nothing newer";
    return SYNC_OK;
  }
  if (res.nOutcome == backend::kFetchTooLarge)
    return Failed(error, SYNC_REFUSED, "bad-statement",
                  "the statement " + sigURL + " is longer than a statement can be (" +
                      std::to_string(kMaxStatementBytes) + " bytes)");
  if (res.nOutcome != backend::kFetchOK) return FetchFailed(error, sigURL, res);
  // Kept aside for now. If they were stored before the install succeeded, they would describe a
  // statement that was not installed.
  CValidators fetched{sigURL, res.strETag, res.strLastModified};

  // The signature is checked before a value of the statement is used, including the size that
  // limits the download.
  if (CheckStatement(statement, key, "the statement " + sigURL, report.offered, error) != SYNC_OK)
    return error.nResult;
  report.bOffered = true;
  const CStatementInfo& offered = report.offered;
  if (CheckExpiry(offered, nNow, "the statement " + sigURL, error) != SYNC_OK) return error.nResult;
  // The dates are left out, so the same file signed again counts as the same copy.
  const bool bSameCopy = report.bHadInstalled && offered.nVersion == report.installed.nVersion &&
                         offered.strSha256 == report.installed.strSha256 && offered.nSize == report.installed.nSize;
  if (report.bHadInstalled) {
    // With version 7 installed, an offer of 6 is refused here, and 7 with another hash or size is
    // refused below. The same 7 goes on to a download only if the local file is damaged, and 8
    // goes on in any case.
    if (offered.nVersion < report.installed.nVersion)
      return Failed(error, SYNC_REFUSED, "rollback",
                    "the statement " + sigURL + " offers version " + std::to_string(offered.nVersion) +
                        ", older than the installed version " + std::to_string(report.installed.nVersion));
    if (offered.nVersion == report.installed.nVersion && !bSameCopy)
      return Failed(error, SYNC_REFUSED, "rollback",
                    "the statement " + sigURL + " offers other bytes under the installed version " +
                        std::to_string(offered.nVersion));
  }
  // The same copy alone is not enough: if the local file no longer matches its statement, the code
  // goes on and fetches it again.
  if (bSameCopy && bIntact) {
    report.bUpToDate = true;
    // Remember the new validators so that the next sync can get a 304.
    if (ComposeValidators(fetched) != ComposeValidators(validators)) SaveText(validatorsPath, ComposeValidators(fetched));
    return SYNC_OK;
  }
  const size_t nLimit = CXMLDoc::GetMaxDocumentSize();
  // Refused from the number in the statement, before a byte of the file is transferred.
  if (offered.nSize > nLimit)
    return Failed(error, SYNC_REFUSED, "too-large",
                  "the statement " + sigURL + " names a file of " + std::to_string(offered.nSize) +
                      " bytes, more than the library's document size limit (" + std::to_string(nLimit) + " bytes)");

  // Every file the install replaces must be replaceable before anything is
  // fetched, so that a refusal leaves all three as they were.
  std::string webTarget, sideTarget;
  // Only webTarget is used later. For the statement and the validators the call serves as a test
  // and its path is dropped, since SaveText is given their original names.
  if (InstallTarget(web, webTarget, error) != SYNC_OK || InstallTarget(sigPath, sideTarget, error) != SYNC_OK ||
      InstallTarget(validatorsPath, sideTarget, error) != SYNC_OK)
    return error.nResult;

  // The file, into a temporary file beside the installed one (beside where
  // its links lead).
  CTempFile temp;
  // The temporary file lies in the folder of the real target so that the final step is a rename
  // within one folder and not a copy.
  if (!temp.Create(webTarget))
    return Failed(error, SYNC_FILES, "write-failed", "cannot create a temporary file beside " + webTarget);
  backend::CSha256 hash;
  // A callback that returns false stops the fetch. This flag tells a full disk from a network
  // fault, so it is looked at before the fetch outcome.
  bool bWriteFailed = false;
  uint64_t nWritten = 0;
  backend::CFetchRequest fileReq;
  fileReq.strURL = url;
  // The signed size is the limit for the transfer, so a longer body ends as kFetchTooLarge; a
  // shorter one is found through nWritten.
  fileReq.nMaxBytes = offered.nSize;
  fileReq.nTimeoutMs = left();
  fileReq.strCAFile = o.strCAFile;
  fileReq.progress = o.progress;
  fileReq.write = [&](const char* p, size_t n) {
    if (!temp.Write(p, n)) {
      bWriteFailed = true;
      return false;
    }
    nWritten += n;
    // Hashing the pieces as they arrive spares a second reading of the file.
    return hash.Update(p, n);
  };
  if (fileReq.nTimeoutMs <= 0) return Failed(error, SYNC_NETWORK, "timeout", "cannot fetch " + url + ": timed out");
  backend::Fetch(fileReq, res);
  if (bWriteFailed) return Failed(error, SYNC_FILES, "write-failed", "cannot write the temporary file " + temp.Path());
  if (res.nOutcome == backend::kFetchTooLarge)
    return Failed(error, SYNC_REFUSED, "size-mismatch",
                  "the server sent more than the " + std::to_string(offered.nSize) + " bytes the statement names for " +
                      url);
  if (res.nOutcome != backend::kFetchOK) return FetchFailed(error, url, res);
  // The data must be synced and the file closed before it is parsed and renamed, or the new name
  // could come to stand for incomplete contents.
  if (!temp.Finish()) return Failed(error, SYNC_FILES, "write-failed", "cannot write the temporary file " + temp.Path());
  std::string digest;
  if (!hash.Final(digest)) return Failed(error, SYNC_FILES, "crypto", "SHA-256 failed");
  if (nWritten != offered.nSize)
    return Failed(error, SYNC_REFUSED, "size-mismatch",
                  url + " has " + std::to_string(nWritten) + " bytes; the statement says " +
                      std::to_string(offered.nSize));
  // Both sides are lowercase hex, as ParseStatement takes no other form, so comparing the text is
  // enough.
  if (Hex(digest) != offered.strSha256)
    return Failed(error, SYNC_REFUSED, "hash-mismatch", "the SHA-256 of " + url + " is not the one its statement names");
  {
    // The temporary file is loaded, so a file that does not parse is refused while the installed
    // one is still in place. The block ends the document's life before the rename.
    CWIDLDoc doc;
    const int nLoad = doc.LoadXMLDoc(temp.Path().c_str());
    if (nLoad != XMLDOC_LOAD_OK) {
      // The text may be null for a code it does not know, hence the fallback in the message.
      const char* reason = XMLDocLoadCodeText(nLoad);
      return Failed(error, SYNC_REFUSED, "not-a-knowledge-base",
                    url + " does not load as a knowledge base: " + (reason ? reason : "unknown reason") + " (code " +
                        std::to_string(nLoad) + ")" +
                        (doc.m_nLoadErrorLine > 0 ? " at line " + std::to_string(doc.m_nLoadErrorLine) : ""));
    }
    if (doc.InitWidlDoc() != 1)
      return Failed(error, SYNC_REFUSED, "not-a-knowledge-base",
                    url + " loads but does not parse as a WIDL knowledge base");
  }

  // Install: the file, then its statement, then the validators.
  if (!temp.InstallAs(webTarget)) return Failed(error, SYNC_FILES, "install-failed", "cannot replace " + webTarget);
  if (!tarvik_file::SyncDirectory(FolderOf(webTarget).c_str()))
    return Failed(error, SYNC_FILES, "install-failed", "cannot make the replacement of " + web + " durable");
  // Set as soon as the file is in place, so the report says so even if saving the statement or the
  // validators fails below.
  report.bInstalled = true;
  // If the run stops between the two, the file no longer matches the old statement. Going from
  // version 7 to 8, the next sync finds 7 recorded with a different hash, treats the copy as not
  // intact, sends no validators and installs 8 again.
  if (!SaveText(sigPath, statement))
    return Failed(error, SYNC_FILES, "install-failed",
                  web + " was replaced but its statement " + sigPath + " could not be written; run sync again");
  // The file and its statement already agree here. The validators only decide whether the next
  // sync can be answered with a 304.
  if (!SaveText(validatorsPath, ComposeValidators(fetched)))
    return Failed(error, SYNC_FILES, "install-failed", "cannot write " + validatorsPath);
  return SYNC_OK;
}

}  // namespace

int SyncWebKB(const CSyncOptions& options, CSyncReport& report) {
  // Sync sets flags to true but does not reset them, so a report used for an earlier call must
  // start afresh.
  report = CSyncReport();
  return NoThrowCall(int{SYNC_FILES}, [&] { return Sync(options, report); });
}

}  // namespace tarvik_sync
