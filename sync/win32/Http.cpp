// The sync library's one HTTP(S) request on the Windows system's WinHTTP.
// WinHTTP's own redirect handling is switched off: the portable Fetch
// follows redirects. Certificates are checked against the system's store.
#include <windows.h>

#include <winhttp.h>

#include <chrono>
#include <vector>

#include "platform/clock.h"
#include "platform/strings.h"
#include "sync/backend.h"

namespace tarvik_sync {
namespace backend {

namespace {

// Owns one WinHTTP handle and closes it when it leaves scope, so each early return in FetchOne
// releases what was opened so far. A handle must have one owner: a copied CHandle would close the
// same handle a second time.
struct CHandle {
  HINTERNET h = nullptr;
  ~CHandle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// Converts in two calls, the first to learn the length and the second to fill the string. The
// length is passed explicitly, so no terminator is counted. Empty input returns early because
// MultiByteToWideChar fails on a length of 0; a failed conversion also gives an empty string.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  std::string r;
  for (wchar_t c : w) r += c > 0 && c < 0x80 ? static_cast<char>(c) : '?';
  return r;
}

using tarvik_mbcs::StartsWithNoCase;

// A header of the response as text; "" when absent.
std::string Header(HINTERNET req, DWORD query) {
  DWORD cb = 0;
  // This call is meant to fail: with no buffer, WinHTTP reports the size needed in bytes,
  // terminator included. Any other error, such as a missing header, ends in "".
  WinHttpQueryHeaders(req, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &cb, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || cb == 0) return std::string();
  std::wstring w(cb / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(req, query, WINHTTP_HEADER_NAME_BY_INDEX, &w[0], &cb, WINHTTP_NO_HEADER_INDEX))
    return std::string();
  // On success cb is the length in bytes without the terminator. For "abc" the first call gives 8,
  // the buffer gets 5 characters, this call gives 6, and the string is cut to 3.
  w.resize(cb / sizeof(wchar_t));
  return Narrow(w);
}

// Returns the outcome it stores, so callers can finish with a single return statement. Other
// fields, such as nStatus, keep what was already set.
int Done(CFetchResult& result, int nOutcome, const std::string& strReason) {
  result.nOutcome = nOutcome;
  result.strReason = strReason;
  return nOutcome;
}

// The outcome of a failed WinHTTP call, from the last error.
int Failure(CFetchResult& result, const char* pszStep) {
  // Read before anything else, since a later system call could replace the error. For the same
  // reason Failure must be called straight after the call that failed.
  const DWORD e = GetLastError();
  // Wine reports some socket errors as they are (WSAETIMEDOUT 10060,
  // WSAECONNREFUSED 10061).
  switch (e) {
    case ERROR_WINHTTP_TIMEOUT:
    case 10060: return Done(result, kFetchTimedOut, "timed out");
    case 10061:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return Done(result, kFetchConnectFailed, "cannot connect");
    case ERROR_WINHTTP_SECURE_FAILURE: return Done(result, kFetchTLS, "the server's certificate is not trusted");
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return Done(result, kFetchHeaderTooLong, "the server sent a header longer than WinHTTP takes");
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return Done(result, kFetchTruncated, "the connection was closed before the whole body came");
    default: return Done(result, kFetchFailed, std::string(pszStep) + " failed (error " + std::to_string(e) + ")");
  }
}

}  // namespace

// Makes one GET and hands the body to request.write piece by piece. Pieces already written are not
// taken back when a later step fails, so the body counts as complete only on kFetchOK.
int FetchOne(const CFetchRequest& request, const std::string& url, int64_t nTimeoutMs, CFetchResult& result) {
  result = CFetchResult();
  if (!request.strCAFile.empty())
    return Done(result, kFetchNotAvailable,
                "a certificate authority file of its own (WinHTTP trusts the system's certificate store)");
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://"))
    return Done(result, kFetchFailed, "only http and https URLs are fetched");
  using Clock = std::chrono::steady_clock;
  // One deadline is fixed for the whole fetch; left() gives what remains of it, capped to the int
  // that WinHttpSetTimeouts takes.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
  auto left = [&] {
    const int64_t ms = tarvik_clock::MsLeft(deadline);
    return static_cast<int>(ms > 0x7fffffff ? 0x7fffffff : ms);
  };

  CHandle session;
  const std::wstring agent = request.strUserAgent.empty() ? L"tarvik-sync/1" : Wide(request.strUserAgent);
  session.h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session.h) return Done(result, kFetchNotAvailable, "WinHTTP cannot open a session");
  // Remembers whether the request's own ETag or date is sent, which decides below whether a 304 is
  // an acceptable answer.
  const bool bValidators = !request.strETag.empty() || !request.strLastModified.empty();
  // A line break inside an entry would start another header line, so the list is checked before
  // anything is sent.
  for (const std::string& h : request.headers)
    if (h.find_first_of("\r\n") != std::string::npos)
      return Done(result, kFetchFailed, "a request header holds a line break");
  {
    const bool bSecure = StartsWithNoCase(url, "https://");
    std::wstring wurl = Wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 asks WinHttpCrackUrl for pointers into wurl instead of copies. They are not
    // terminated at the end of their part, so wurl must stay unchanged until the parts are copied
    // by length. A path "/a" with extra "?b=1" is requested as "/a?b=1".
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), static_cast<DWORD>(wurl.size()), 0, &parts))
      return Done(result, kFetchFailed, "the URL " + url + " cannot be read");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.lpszExtraInfo ? parts.dwExtraInfoLength : 0);
    if (path.empty()) path = L"/";

    const int ms = left();
    // Must come before the timeouts are set, because WinHTTP takes 0 as no limit at all.
    if (ms <= 0) return Done(result, kFetchTimedOut, "timed out");
    WinHttpSetTimeouts(session.h, ms, ms, ms, ms);
    // Declared after session, and req after connection, so they are closed in the order request,
    // connection, session.
    CHandle connection, req;
    connection.h = WinHttpConnect(session.h, host.c_str(), parts.nPort, 0);
    if (!connection.h) return Failure(result, "WinHttpConnect");
    req.h = WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES, bSecure ? WINHTTP_FLAG_SECURE : 0);
    if (!req.h) return Failure(result, "WinHttpOpenRequest");
    // Has to be set before sending; otherwise WinHTTP would follow the redirect itself and the
    // Location branch below would not see it.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    WinHttpSetTimeouts(req.h, ms, ms, ms, ms);
    // Waiting for the response's headers has a time limit of its own.
    DWORD dwResponseMs = static_cast<DWORD>(ms);
    WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &dwResponseMs, sizeof dwResponseMs);
    if (!request.strETag.empty())
      WinHttpAddRequestHeaders(req.h, Wide("If-None-Match: " + request.strETag).c_str(), static_cast<DWORD>(-1),
                               WINHTTP_ADDREQ_FLAG_ADD);
    if (!request.strLastModified.empty())
      WinHttpAddRequestHeaders(req.h, Wide("If-Modified-Since: " + request.strLastModified).c_str(),
                               static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD);
    for (const std::string& h : request.headers)
      WinHttpAddRequestHeaders(req.h, Wide(h).c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD);
    if (request.bNoCache)
      WinHttpAddRequestHeaders(req.h, L"Cache-Control: no-cache\r\nPragma: no-cache", static_cast<DWORD>(-1),
                               WINHTTP_ADDREQ_FLAG_ADD);
    if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return Failure(result, "WinHttpSendRequest");
    if (!WinHttpReceiveResponse(req.h, nullptr)) return Failure(result, "WinHttpReceiveResponse");
    DWORD status = 0, cb = sizeof status;
    if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &cb, WINHTTP_NO_HEADER_INDEX))
      return Failure(result, "WinHttpQueryHeaders");
    result.nStatus = static_cast<long>(status);

    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      result.strLocation = Header(req.h, WINHTTP_QUERY_LOCATION);
      return Done(result, kFetchRedirect, "");
    }
    // A 304 that no validator asked for falls through to the plain HTTP status outcome.
    if (status == 304 && bValidators) return Done(result, kFetchNotModified, "");
    if (status != 200) return Done(result, kFetchHTTPStatus, "HTTP status " + std::to_string(status));

    const std::string length = Header(req.h, WINHTTP_QUERY_CONTENT_LENGTH);
    uint64_t nExpected = 0;
    bool bKnown = !length.empty();
    for (char c : length) {
      // Stops before the multiplication can overflow: the largest value let through, times 10 plus
      // 9, still fits in 64 bits. A length such as "12a" counts as unknown, and the partial 12 is
      // then ignored.
      if (c < '0' || c > '9' || nExpected > UINT64_MAX / 10 - 10) {
        bKnown = false;
        break;
      }
      nExpected = nExpected * 10 + static_cast<uint64_t>(c - '0');
    }
    if (bKnown && nExpected > request.nMaxBytes) return Done(result, kFetchTooLarge, "the body is too large");
    uint64_t nGot = 0;
    std::vector<char> buf(65536);
    for (;;) {
      // WinHTTP's limits apply to each operation, so a server sending slowly but steadily is
      // stopped by this check.
      if (left() <= 0) return Done(result, kFetchTimedOut, "timed out");
      DWORD nRead = 0;
      if (!WinHttpReadData(req.h, buf.data(), static_cast<DWORD>(buf.size()), &nRead))
        return Failure(result, "WinHttpReadData");
      if (nRead == 0) break;
      // nGot never exceeds nMaxBytes, so the subtraction cannot wrap. With a limit of 100 and 80
      // received, a piece of 30 is refused before it is written.
      if (nRead > request.nMaxBytes - nGot) return Done(result, kFetchTooLarge, "the body is too large");
      nGot += nRead;
      if (!request.write(buf.data(), nRead)) return Done(result, kFetchWriteFailed, "the body could not be kept");
      // A total of 0 tells the callback that the length is unknown.
      if (request.progress) request.progress(nGot, bKnown ? nExpected : 0);
    }
    if (bKnown && nGot < nExpected)
      return Done(result, kFetchTruncated, "the connection closed before the whole body came");
    // Filled in only after a complete body; other outcomes leave these fields as the reset at the
    // top made them.
    result.strETag = Header(req.h, WINHTTP_QUERY_ETAG);
    result.strLastModified = Header(req.h, WINHTTP_QUERY_LAST_MODIFIED);
    result.strContentType = Header(req.h, WINHTTP_QUERY_CONTENT_TYPE);
    result.strDate = Header(req.h, WINHTTP_QUERY_DATE);
    return Done(result, kFetchOK, "");
  }
}

}  // namespace backend
}  // namespace tarvik_sync
