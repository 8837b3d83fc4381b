// The sync library's HTTP(S) GET on libcurl. Only http and https are
// allowed; redirects are followed here, one at a time, so that the rule
// "never from https to http" and the count are ours to check.
#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <mutex>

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
  std::string strETag, strLastModified, strDate, strLocation, strContentType;
};

bool StartsWithNoCase(const char* p, size_t n, const char* pszPrefix) {
  const size_t m = std::strlen(pszPrefix);
  if (n < m) return false;
  for (size_t i = 0; i < m; ++i) {
    char c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != pszPrefix[i]) return false;
  }
  return true;
}

std::string HeaderValue(const char* p, size_t n, size_t nName) {
  size_t a = nName, b = n;
  while (a < b && (p[a] == ' ' || p[a] == '\t')) ++a;
  while (b > a && (p[b - 1] == '\r' || p[b - 1] == '\n' || p[b - 1] == ' ' || p[b - 1] == '\t')) --b;
  return std::string(p + a, b - a);
}

size_t OnHeader(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<CTransfer*>(user);
  const size_t len = size * n;
  if (StartsWithNoCase(p, len, "http/")) {  // a new response begins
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
  if (t->pRequest->progress && now > 0) {
    t->pRequest->progress(static_cast<uint64_t>(now), total > 0 ? static_cast<uint64_t>(total) : 0);
  }
  return 0;
}

// The absolute URL a Location header names, seen from url; "" when it
// does not resolve.
std::string Resolve(const std::string& url, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::string();
  std::string r;
  char* out = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &out, 0) == CURLUE_OK && out)
    r = out;
  curl_free(out);
  curl_url_cleanup(u);
  return r;
}

bool IsHttps(const std::string& url) { return StartsWithNoCase(url.data(), url.size(), "https://"); }
bool IsHttp(const std::string& url) { return StartsWithNoCase(url.data(), url.size(), "http://"); }

int Done(CFetchResult& result, int nOutcome, const std::string& strReason) {
  result.nOutcome = nOutcome;
  result.strReason = strReason;
  return nOutcome;
}

}  // namespace

int Fetch(const CFetchRequest& request, CFetchResult& result) {
  static std::once_flag once;
  static CURLcode initCode = CURLE_OK;
  std::call_once(once, [] { initCode = curl_global_init(CURL_GLOBAL_DEFAULT); });
  result = CFetchResult();
  if (initCode != CURLE_OK) return Done(result, kFetchNotAvailable, "libcurl could not be initialised");
  if (!IsHttp(request.strURL) && !IsHttps(request.strURL))
    return Done(result, kFetchFailed, "only http and https URLs are fetched");

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request.nTimeoutMs);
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

  std::string url = request.strURL;
  for (int hop = 0;; ++hop) {
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Done(result, kFetchTimedOut, "timed out");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left));
    szError[0] = 0;
    t.bSkipped = false;
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_WRITE_ERROR && t.bSkipped) rc = CURLE_OK;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.nStatus = status;
    if (rc != CURLE_OK) {
      const std::string why = szError[0] ? szError : curl_easy_strerror(rc);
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
      if (t.strLocation.empty()) return Done(result, kFetchHTTPStatus, "a redirect without a location");
      const std::string target = Resolve(url, t.strLocation);
      if (target.empty()) return Done(result, kFetchRedirectRefused, "a redirect to " + t.strLocation + " was refused");
      if (IsHttps(url) && !IsHttps(target))
        return Done(result, kFetchRedirectRefused, "a redirect from https to " + target + " was refused");
      if (!IsHttp(target) && !IsHttps(target))
        return Done(result, kFetchRedirectRefused, "a redirect to " + target + " was refused");
      if (hop >= request.nMaxRedirects)
        return Done(result, kFetchTooManyRedirects,
                    "more than " + std::to_string(request.nMaxRedirects) + " redirects");
      url = target;
      continue;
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
