// What each backend of the sync library provides: SHA-256, ECDSA P-256 key
// generation, signing and verification, and one HTTP(S) request
// (FetchOne); the redirect policy over it (Fetch) is portable. posix/ builds it
// on OpenSSL and libcurl, win32/ on BCrypt and WinHTTP. Nothing here is
// exported; the portable code (Keys, Statement, Sync) is the only caller.
//
// Keys and signatures are raw bytes: a secret key is the 32-byte scalar, a
// public key the 65-byte uncompressed point (0x04, X, Y), a signature r then
// s, 32 bytes each, big-endian. Any thread may call these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvik_sync {
namespace backend {

// Incremental SHA-256. After a failed Update or Final, Final returns false.
class CSha256 {
 public:
  CSha256();
  ~CSha256();
  CSha256(const CSha256&) = delete;
  CSha256& operator=(const CSha256&) = delete;
  bool Update(const void* p, size_t n);
  // The 32-byte digest into strDigest; the object is spent afterwards.
  bool Final(std::string& strDigest);

 private:
  void* m_p;
  bool m_bFailed;
};

// A fresh key pair. false with strWhy set when the system cannot make one
// (strWhy then names what is missing, for "not available in this build").
bool GenerateKeyPair(std::string& strSecret, std::string& strPublic, std::string& strWhy);

// Signs a 32-byte digest with the pair; sig64 gets r then s. false with strWhy.
bool SignDigest(const std::string& strSecret, const std::string& strPublic, const std::string& strDigest,
                std::string& strSig64, std::string& strWhy);

// Verifies sig64 over the 32-byte digest: 1 valid, 0 not valid (a bad
// signature or a public key that is no point of the curve), -1 when the
// system cannot verify at all (strWhy says what is missing).
int VerifyDigest(const std::string& strPublic, const std::string& strDigest, const std::string& strSig64,
                 std::string& strWhy);

// True when strPublic is a valid point of P-256 (or, when the system cannot
// tell without a signature, when it has the right form).
bool IsValidPublicKey(const std::string& strPublic);

// ---- HTTP ----------------------------------------------------------------------------
struct CFetchRequest {
  std::string strURL;           // http:// or https:// only
  std::string strETag;          // sent as If-None-Match when not empty
  std::string strLastModified;  // sent as If-Modified-Since when not empty
  bool bNoCache = false;        // sends Cache-Control: no-cache (and Pragma: no-cache)
  uint64_t nMaxBytes = 0;       // the body may not be longer
  int64_t nTimeoutMs = 0;       // the whole request, redirects included; 0 or less: kFetchTimedOut
  int nMaxRedirects = 5;        // never from https to http
  std::string strCAFile;        // certificate authorities instead of the system's
  // Further request header lines, each "Name: value" without line breaks.
  std::vector<std::string> headers;
  // The User-Agent sent; "" for the sync library's own.
  std::string strUserAgent;
  // Receives the body in pieces; false stops the transfer (kWriteFailed).
  std::function<bool(const char* p, size_t n)> write;
  // Called now and then during the transfer: bytes received, bytes expected
  // (0 when not known).
  std::function<void(uint64_t nGot, uint64_t nTotal)> progress;
};

enum {
  kFetchOK = 0,             // 200, the body was written
  kFetchNotModified,        // 304 to a request with validators
  kFetchHTTPStatus,         // another status (nStatus)
  kFetchTooLarge,           // the body is longer than nMaxBytes
  kFetchTimedOut,           // nTimeoutMs passed
  kFetchConnectFailed,      // the host could not be resolved or reached, or refused
  kFetchRedirectRefused,    // a redirect from https to http, or to another scheme
  kFetchTooManyRedirects,   // more than nMaxRedirects
  kFetchTLS,                // the server's certificate or the TLS handshake failed
  kFetchTruncated,          // the connection closed before the whole body came
  kFetchWriteFailed,        // write returned false
  kFetchFailed,             // anything else (strReason)
  kFetchNotAvailable,       // this build cannot do it (strReason says what is missing)
  kFetchRedirect,           // FetchOne only: a redirect status (nStatus), strLocation as sent
  kFetchHeaderTooLong,      // a response header line longer than the HTTP library takes
};

struct CFetchResult {
  int nOutcome = kFetchFailed;
  long nStatus = 0;             // HTTP status of the last response, 0 when none came
  std::string strETag;          // validators of a 200 response ("" when absent)
  std::string strLastModified;
  std::string strContentType;   // the Content-Type of a 200 response ("" when absent)
  std::string strDate;          // the Date header of a 200 response ("" when absent)
  std::string strLocation;      // the Location of a redirect (FetchOne)
  std::string strReason;        // a short English phrase for failures
};

// One GET, following redirects as said: the schemes, the count, https only
// to https and the deadline are checked here, the same on every system, and
// each Location is resolved by ResolveURL. Returns the outcome (also in
// result). Portable (sync/Fetch.cpp).
int Fetch(const CFetchRequest& request, CFetchResult& result);

// The backend's one request: a GET of strURL (http or https) with the
// request's headers, validators, body limit, certificate authorities and
// callbacks, within nTimeoutMs; it follows no redirect: a 301, 302, 303, 307
// or 308 is kFetchRedirect with strLocation (possibly empty).
int FetchOne(const CFetchRequest& request, const std::string& strURL, int64_t nTimeoutMs, CFetchResult& result);

// The absolute URL that the reference strRef (a Location header) names,
// seen from strBase (RFC 3986, section 5.2, the fragment left out); "" when
// strRef holds a space, a control character or a byte past ASCII. Portable.
std::string ResolveURL(const std::string& strBase, const std::string& strRef);

}  // namespace backend
}  // namespace tarvik_sync
