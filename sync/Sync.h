// Signed web knowledge bases: a publisher makes a key pair and signs each
// release of the web knowledge base; a client fetches the file and its
// statement over HTTP(S), verifies them and installs them atomically.
//
// Every operation returns one of the SYNC_* results (the same numbers as the
// tarvik command's exit statuses) and, on failure, fills a CSyncError with a
// short kind (for JSON) and an English sentence naming the file or URL and
// the reason. Paths are byte strings as the platform's file functions take
// them. Nothing is thrown; an allocation failure is reported as SYNC_FILES.
// Operations may run on any thread, one at a time per knowledge base.
//
// Formats (key files, the signed statement, the validators file) are
// described in docs/sync.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sync/export.h"
#include "widl/WIDLDoc.h"

namespace tarvik_sync {

enum {
  SYNC_OK = 0,       // done: keys written, file signed, valid, installed or up to date
  SYNC_REFUSED = 1,  // not valid: signature, size, hash, rollback, expiry, not a knowledge base
  SYNC_USAGE = 2,    // a bad argument (URL, version, date)
  SYNC_FILES = 3,    // a local file cannot be read or written
  SYNC_NETWORK = 4,  // the fetch failed (refused, timed out, HTTP status), or not available in this build
};

struct CSyncError {
  int nResult = SYNC_OK;
  std::string strKind;  // "bad-signature", "rollback", "timeout", ...
  std::string strText;  // the sentence
};

// What a statement says (see docs/sync.md).
struct CStatementInfo {
  uint64_t nVersion = 0;
  uint64_t nSize = 0;
  std::string strSha256;  // 64 lowercase hex digits
  int64_t nSigned = 0;    // seconds since 1970-01-01 UTC
  int64_t nExpires = 0;
  std::string strKeyID;   // 16 hex digits naming the key that signed
};

// The allowance for clocks that run behind or ahead: a statement still
// counts until this many seconds after its expiry.
constexpr int64_t kClockSkewSeconds = 600;

// Largest version a statement may carry.
constexpr uint64_t kMaxVersion = 999999999999999999ull;

// "YYYY-MM-DDTHH:MM:SSZ" for a time in seconds since 1970 UTC.
TARVIK_SYNC_API std::string FormatTime(int64_t nTime);
// Reads "YYYY-MM-DDTHH:MM:SSZ", or with bDateOnly also "YYYY-MM-DD" (the
// end of that day, 23:59:59 UTC). false for anything else.
TARVIK_SYNC_API bool ParseTime(const std::string& strText, bool bDateOnly, int64_t& nTime);

// Writes a new key pair: the secret key to strSecretKeyFile, created
// exclusively with owner-only permission (0600), and the public key to
// strPublicKeyFile, also created exclusively. Existing files are never
// overwritten: SYNC_FILES when either exists, with nothing written. After any
// failure neither file has been left behind by this call. On success
// *pstrKeyID (when given) holds the new key's ID, 16 hex digits.
TARVIK_SYNC_API int GenerateKeyFiles(const std::string& strSecretKeyFile, const std::string& strPublicKeyFile,
                                     CSyncError& error, std::string* pstrKeyID = nullptr);

struct CSignOptions {
  uint64_t nVersion = 0;   // 1 .. kMaxVersion
  int64_t nExpires = 0;    // when not 0, the expiry; else nValidDays after signing
  int nValidDays = 30;     // 1 .. 3650
  int64_t nNow = 0;        // the signing time; 0: the clock
};

// Signs strFile with the secret key: writes strFile + ".sig" (atomically,
// replacing an older statement) holding the file's size and SHA-256, the
// version, the signing time and the expiry. The file must load and parse as
// a WIDL knowledge base (SYNC_REFUSED otherwise) and be within the library's
// document size limit. On success info holds what was signed; on failure no
// statement was written and an old one is unchanged.
TARVIK_SYNC_API int SignFile(const std::string& strSecretKeyFile, const std::string& strFile,
                             const CSignOptions& options, CStatementInfo& info, CSyncError& error);

// Checks strFile against strFile + ".sig": the signature with the public
// key, the key ID the statement names (that of the verifying key), the size
// and SHA-256, and the times at nNow (0: the clock): not expired (with
// kClockSkewSeconds), not signed later than nNow + kClockSkewSeconds, not
// expiring before it was signed. SYNC_OK with info filled (its strKeyID the
// verifying key's) when all hold; SYNC_REFUSED when the statement or the
// file does not match; SYNC_FILES when a file (the statement included)
// cannot be read.
TARVIK_SYNC_API int VerifyFile(const std::string& strPublicKeyFile, const std::string& strFile, int64_t nNow,
                               CStatementInfo& info, CSyncError& error);

struct CSyncOptions {
  std::string strURL;            // the web knowledge base; its statement is strURL + ".sig"
  std::string strWebFile;        // the installed web knowledge base
  std::string strPublicKeyFile;  // the trusted key
  int64_t nWaitMs = 60000;       // for the whole fetch, both requests and redirects
  std::string strCAFile;         // certificate authorities for https instead of the system's
  int64_t nNow = 0;              // the time for the expiry check; 0: the clock
  // Called during the file's download: bytes received, bytes expected
  // (the size the statement names).
  std::function<void(uint64_t nGot, uint64_t nTotal)> progress;
  // Keep the downloaded file's document, loaded and parsed to check it, in
  // the report after an install (so that a host need not parse it again).
  bool bKeepDocument = false;
};

struct CSyncReport {
  bool bInstalled = false;    // a new version was installed (file and statement)
  // Only a new statement was installed, over the installed file it names
  // (not fetched): with bInstalled for a higher version of the same bytes,
  // with bUpToDate for the installed version signed again to expire later.
  bool bStatementOnly = false;
  bool bRetried = false;      // the file did not match its statement and both were asked again
  bool bUpToDate = false;     // nothing to install
  bool bNotModified = false;  // the server answered 304 to the validators
  bool bHadInstalled = false; // an installed statement was there before
  CStatementInfo installed;   // its content (when bHadInstalled)
  bool bOffered = false;      // a statement was fetched and verified
  CStatementInfo offered;     // its content (when bOffered)
  std::string strWarning;     // e.g. the installed statement has expired; "" when none
  CSyncError error;           // the reason, when the result is not SYNC_OK
  // With bKeepDocument, after a new file was installed: its document as the
  // check loaded it (LoadXMLDoc 4, InitWidlDoc 1), its file name the
  // installed web knowledge base's. Null otherwise. The caller owns it.
  std::unique_ptr<CWIDLDoc> pDocument;
};

// Fetches strURL + ".sig" (with the validators of the last fetch) and, when
// it names bytes not installed, strURL, into a temporary file beside
// strWebFile, and installs both only when the signature verifies with the
// trusted key, the times hold (see VerifyFile), the version is higher than
// the installed one (or equal with the same size and hash), the size and
// SHA-256 match, and the file loads and parses as a WIDL knowledge base.
// A statement naming the installed bytes (while the installed file still
// matches its statement) is installed alone, the file not fetched, when its
// version is higher or, at the same version, when it expires later
// (bStatementOnly); at the same version and no later expiry it is up to
// date. When the statement verifies but the file does not match it, both
// are asked for once more with "Cache-Control: no-cache" (bRetried); still
// not matching is SYNC_NETWORK ("size-mismatch", "hash-mismatch"): an
// upload in progress or a stale cache, not an attack. The file is replaced
// first, then its statement strWebFile + ".sig", then the validators
// strWebFile + ".sync", each by an atomic rename after a flushed and synced
// write, the folder synced. Validators of a response whose Last-Modified is
// less than 60 seconds before its Date are not kept (a second's resolution
// cannot tell two such statements apart). On any refusal or failure before
// the first rename the installed files are byte for byte as before and no
// temporary file is left. The download is bounded by the library's document
// size limit (CXMLDoc::GetMaxDocumentSize) and by nWaitMs. The password of a
// URL (http://user:password@host/) is in no message and no file.
//
// The caller holds the knowledge base's lock for the whole call.
TARVIK_SYNC_API int SyncWebKB(const CSyncOptions& options, CSyncReport& report);

// strURL as it may be shown or stored: without the password of its user
// information ("http://user:pw@host/x" -> "http://user@host/x").
TARVIK_SYNC_API std::string ShownURL(const std::string& strURL);

// Copies the public key file strFrom to strTo, created exclusively (never
// replacing a file), after checking that it is a usable public key.
// SYNC_OK with *pstrKeyID (when given) its key ID; SYNC_FILES when strFrom
// is no usable key ("key-unreadable", "bad-key"), strTo exists
// ("key-exists") or cannot be written ("write-failed", with the system's
// reason); nothing is left at strTo after a failure.
TARVIK_SYNC_API int CopyPublicKeyFile(const std::string& strFrom, const std::string& strTo, CSyncError& error,
                                      std::string* pstrKeyID = nullptr);

}  // namespace tarvik_sync
