// The sync library's one HTTP(S) request on libcurl. Only http and https
// are allowed; libcurl follows no redirect: the portable Fetch does.
#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/strings.h"
#include "sync/backend.h"

namespace tarvik_sync {
namespace backend {

namespace {

struct CTransfer {
  const CFetchRequest* pRequest = nullptr;
  CURL* pCurl = nullptr;
  uint64_t nBody = 0;        // bytes of the body given to write
  bool bSkipped = false;     // the body of a response other than 200 was not read
  bool bTooLarge = false;
  bool bWriteFailed = false;
  bool bHeadersEnded = false;  // the blank line after the last response's headers came
  std::string strETag, strLastModified, strDate, strLocation, strContentType;
};

using tarvik_mbcs::StartsWithNoCase;

// nName is the length of the name with its colon, and must not exceed n. For an "ETag: x" line
// ending in CR LF, nName is 5 and the result is "x"; a header without a value gives "".
std::string HeaderValue(const char* p, size_t n, size_t nName) {
  size_t a = nName, b = n;
  while (a < b && (p[a] == ' ' || p[a] == '\t')) ++a;
  while (b > a && (p[b - 1] == '\r' || p[b - 1] == '\n' || p[b - 1] == ' ' || p[b - 1] == '\t')) --b;
  return std::string(p + a, b - a);
}

size_t OnHeader(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<CTransfer*>(user);
  const size_t len = size * n;
  if (len <= 2 && (len == 0 || p[0] == '\r' || p[0] == '\n')) {
    t->bHeadersEnded = true;
  } else if (StartsWithNoCase(p, len, "http/")) {  // a new response begins
    t->bHeadersEnded = false;
    t->strETag.clear();
    t->strLastModified.clear();
    t->strDate.clear();
    t->strLocation.clear();
    t->strContentType.clear();
  } else if (StartsWithNoCase(p, len, "content-type:")) {
    t->strContentType = HeaderValue(p, len, 13);
  } else if (StartsWithNoCase(p, len, "location:")) {
    t->strLocation = HeaderValue(p, len, 9);
  } else if (StartsWithNoCase(p, len, "etag:")) {
    t->strETag = HeaderValue(p, len, 5);
  } else if (StartsWithNoCase(p, len, "last-modified:")) {
    t->strLastModified = HeaderValue(p, len, 14);
  } else if (StartsWithNoCase(p, len, "date:")) {
    t->strDate = HeaderValue(p, len, 5);
  }
  return len;
}

// Returning less than len makes curl_easy_perform end with CURLE_WRITE_ERROR. The flag set
// beforehand tells Fetch which of the three reasons it was.
size_t OnBody(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<CTransfer*>(user);
  const size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(t->pCurl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    // A redirect's or an error's page: its status is all that counts.
    t->bSkipped = true;
    return 0;
  }
  // nBody never exceeds nMaxBytes, so the subtraction cannot wrap, while adding len to nBody
  // might. With a limit of 100 and 90 bytes written, a piece of 11 is refused whole, though the
  // earlier 90 have already gone to write.
  if (len > t->pRequest->nMaxBytes - t->nBody) {
    t->bTooLarge = true;
    return 0;
  }
  t->nBody += len;
  if (!t->pRequest->write(p, len)) {
    t->bWriteFailed = true;
    return 0;
  }
  return len;
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<CTransfer*>(user);
  // Nothing is reported until bytes have arrived. An unknown total is passed on as 0, and
  // returning 0 lets the transfer go on.
  if (t->pRequest->progress && now > 0) {
    t->pRequest->progress(static_cast<uint64_t>(now), total > 0 ? static_cast<uint64_t>(total) : 0);
  }
  return 0;
}

bool IsHttps(const std::string& url) { return StartsWithNoCase(url.data(), url.size(), "https://"); }
bool IsHttp(const std::string& url) { return StartsWithNoCase(url.data(), url.size(), "http://"); }


// Every exit of Fetch goes through here, so the returned value and result.nOutcome always agree.
int Done(CFetchResult& result, int nOutcome, const std::string& strReason) {
  result.nOutcome = nOutcome;
  result.strReason = strReason;
  return nOutcome;
}

}  // namespace

int FetchOne(const CFetchRequest& request, const std::string& url, int64_t nTimeoutMs, CFetchResult& result) {
  static std::once_flag once;
  static CURLcode initCode = CURLE_OK;
  std::call_once(once, [] { initCode = curl_global_init(CURL_GLOBAL_DEFAULT); });
  result = CFetchResult();
  if (initCode != CURLE_OK) return Done(result, kFetchNotAvailable, "libcurl could not be initialised");
  if (!IsHttp(url) && !IsHttps(url)) return Done(result, kFetchFailed, "only http and https URLs are fetched");
  if (nTimeoutMs <= 0) return Done(result, kFetchTimedOut, "timed out");
  CURL* curl = curl_easy_init();
  if (!curl) return Done(result, kFetchFailed, "libcurl could not make a handle");
  struct CCleanup {
    CURL* p;
    curl_slist* h = nullptr;
    ~CCleanup() {
      curl_slist_free_all(h);
      curl_easy_cleanup(p);
    }
  } cleanup{curl};
  if (!request.strETag.empty())
    cleanup.h = curl_slist_append(cleanup.h, ("If-None-Match: " + request.strETag).c_str());
  if (!request.strLastModified.empty())
    cleanup.h = curl_slist_append(cleanup.h, ("If-Modified-Since: " + request.strLastModified).c_str());
  if (request.bNoCache) {
    cleanup.h = curl_slist_append(cleanup.h, "Cache-Control: no-cache");
    cleanup.h = curl_slist_append(cleanup.h, "Pragma: no-cache");
  }
  const bool bValidators = !request.strETag.empty() || !request.strLastModified.empty();
  for (const std::string& h : request.headers) {
    if (h.find_first_of("\r\n") != std::string::npos) return Done(result, kFetchFailed, "a request header holds a line break");
    cleanup.h = curl_slist_append(cleanup.h, h.c_str());
  }

  CTransfer t;
  t.pRequest = &request;
  t.pCurl = curl;
  char szError[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT,
                   request.strUserAgent.empty() ? "tarvik-sync/1" : request.strUserAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.h);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, szError);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.strCAFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.strCAFile.c_str());

  {
    const long ms = nTimeoutMs > 0x7fffffff ? 0x7fffffffL : static_cast<long>(nTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ms);
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_WRITE_ERROR && t.bSkipped) rc = CURLE_OK;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.nStatus = status;
    if (rc != CURLE_OK) {
      const std::string why = szError[0] ? szError : curl_easy_strerror(rc);
      // libcurl refuses a header line past 100 KB as "out of memory", and
      // headers past its total with a message of its own.
      if ((rc == CURLE_OUT_OF_MEMORY && !t.bHeadersEnded) || why.find("Too large response headers") != std::string::npos)
        return Done(result, kFetchHeaderTooLong, "the server sent a header longer than libcurl takes (100 KB a line)");
      switch (rc) {
        case CURLE_OPERATION_TIMEDOUT: return Done(result, kFetchTimedOut, "timed out");
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT: return Done(result, kFetchConnectFailed, why);
        case CURLE_FILESIZE_EXCEEDED: return Done(result, kFetchTooLarge, "the body is too large");
        case CURLE_WRITE_ERROR:
          if (t.bTooLarge) return Done(result, kFetchTooLarge, "the body is too large");
          return Done(result, t.bWriteFailed ? kFetchWriteFailed : kFetchFailed, why);
        case CURLE_PARTIAL_FILE: return Done(result, kFetchTruncated, "the connection closed before the whole body came");
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM: return Done(result, kFetchTLS, why);
        default: return Done(result, kFetchFailed, why);
      }
    }
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      result.strLocation = t.strLocation;
      return Done(result, kFetchRedirect, "");
    }
    if (status == 304 && bValidators) return Done(result, kFetchNotModified, "");
    if (status != 200) return Done(result, kFetchHTTPStatus, "HTTP status " + std::to_string(status));
    result.strETag = t.strETag;
    result.strLastModified = t.strLastModified;
    result.strContentType = t.strContentType;
    result.strDate = t.strDate;
    return Done(result, kFetchOK, "");
  }
}

}  // namespace backend
}  // namespace tarvik_sync
