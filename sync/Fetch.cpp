// The redirect policy over the backends' one request, and the resolution of
// a Location against the URL that sent it: the same on every system.
#include <chrono>

#include "platform/clock.h"
#include "platform/strings.h"
#include "sync/Sync.h"
#include "sync/backend.h"

namespace tarvik_sync {
namespace backend {

namespace {

using tarvik_mbcs::StartsWithNoCase;

bool IsHttps(const std::string& url) { return StartsWithNoCase(url, "https://"); }
bool IsHttp(const std::string& url) { return StartsWithNoCase(url, "http://"); }

// Leaves the other fields of result as the last request filled them, and returns the outcome so
// that Fetch can return it directly.
int Done(CFetchResult& result, int nOutcome, const std::string& strReason) {
  result.nOutcome = nOutcome;
  result.strReason = strReason;
  return nOutcome;
}

// A URL reference split as RFC 3986 (appendix B) splits it; the bHas flags
// tell an empty part from a missing one.
struct CParts {
  bool bHasScheme = false, bHasAuthority = false, bHasQuery = false;
  std::string strScheme, strAuthority, strPath, strQuery;
};

// Cuts from left to right, with at marking the start of what is still unread. It does not fail:
// text without a scheme or authority ends up in strPath. A fragment is recognised as an end mark
// but not stored, so resolved URLs carry none.
CParts Split(const std::string& s) {
  CParts p;
  size_t at = 0;
  const size_t colon = s.find(':');
  // A colon counts as the end of a scheme only before the first slash, question mark or hash:
  // "a/b:c" is all path. With none of those present the search yields npos, which is greater than
  // any colon position.
  if (colon != std::string::npos && colon > 0 && s.find_first_of("/?#") > colon) {
    bool bScheme = (s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z');
    for (size_t i = 1; i < colon && bScheme; ++i) {
      const char c = s[i];
      bScheme = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                c == '.';
    }
    if (bScheme) {
      p.bHasScheme = true;
      p.strScheme = s.substr(0, colon);
      at = colon + 1;
    }
  }
  // The authority runs to the next delimiter: "//host/p?q" gives "host" and leaves at on "/p?q".
  if (s.compare(at, 2, "//") == 0) {
    const size_t end = s.find_first_of("/?#", at + 2);
    p.bHasAuthority = true;
    p.strAuthority = s.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    at = end == std::string::npos ? s.size() : end;
  }
  const size_t pathEnd = std::min(s.find_first_of("?#", at), s.size());
  p.strPath = s.substr(at, pathEnd - at);
  at = pathEnd;
  if (at < s.size() && s[at] == '?') {
    const size_t end = std::min(s.find('#', at), s.size());
    p.bHasQuery = true;
    p.strQuery = s.substr(at + 1, end - at - 1);
  }
  return p;
}

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.compare(0, 3, "../") == 0) {
      in.erase(0, 3);
    } else if (in.compare(0, 2, "./") == 0) {
      in.erase(0, 2);
    } else if (in.compare(0, 3, "/./") == 0) {
      // Removes two of the three characters, so the second slash stays to start the next segment:
      // "/./b" becomes "/b".
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.compare(0, 4, "/../") == 0 || in == "/..") {
      in = in.size() == 3 ? std::string("/") : in.substr(3);
      // Takes back the last segment written. For "/a/b/../c", out is "/a/b" when in is "/../c"; in
      // becomes "/c", out shrinks to "/a", and the result is "/a/c". With out already empty
      // nothing is removed, so surplus ".." segments cannot climb above the root.
      const size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // Searching from 1 skips a leading slash, so that each pass moves the slash together with
      // its segment and in always gets shorter.
      const size_t next = in.find('/', 1);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

}  // namespace

// Returns an empty string when strRef holds a control character, a space or a non-ASCII byte;
// Fetch treats that as an unusable target. Otherwise the parts missing from strRef are taken from
// strBase, from the scheme downwards, until strRef supplies one.
std::string ResolveURL(const std::string& strBase, const std::string& strRef) {
  for (char c : strRef)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return std::string();
  const CParts base = Split(strBase), ref = Split(strRef);
  CParts t;
  if (ref.bHasScheme) {
    t = ref;
    t.strPath = RemoveDotSegments(ref.strPath);
  } else {
    t.strScheme = base.strScheme;
    t.bHasScheme = true;
    if (ref.bHasAuthority) {
      t.bHasAuthority = true;
      t.strAuthority = ref.strAuthority;
      t.strPath = RemoveDotSegments(ref.strPath);
      t.bHasQuery = ref.bHasQuery;
      t.strQuery = ref.strQuery;
    } else {
      t.bHasAuthority = base.bHasAuthority;
      t.strAuthority = base.strAuthority;
      if (ref.strPath.empty()) {
        t.strPath = base.strPath;
        t.bHasQuery = ref.bHasQuery || base.bHasQuery;
        t.strQuery = ref.bHasQuery ? ref.strQuery : base.strQuery;
      } else {
        if (ref.strPath[0] == '/') {
          t.strPath = RemoveDotSegments(ref.strPath);
        } else {
          // 5.2.3: the base path up to its last slash, or "/" under an
          // authority with an empty path.
          std::string merged;
          if (base.bHasAuthority && base.strPath.empty()) merged = "/" + ref.strPath;
          else {
            const size_t slash = base.strPath.rfind('/');
            // The slash itself is kept: base path "/a/b" with reference "c" merges to "/a/c".
            merged = (slash == std::string::npos ? std::string() : base.strPath.substr(0, slash + 1)) + ref.strPath;
          }
          t.strPath = RemoveDotSegments(merged);
        }
        t.bHasQuery = ref.bHasQuery;
        t.strQuery = ref.strQuery;
      }
    }
  }
  std::string r = t.strScheme + ":";
  if (t.bHasAuthority) r += "//" + t.strAuthority;
  r += t.strPath;
  // Tests the flag rather than the text, so an empty query keeps its question mark.
  if (t.bHasQuery) r += "?" + t.strQuery;
  return r;
}

// Sends one request per pass through FetchOne and checks each redirect target before following it.
// Whichever way it ends, result describes the last request made, with the outcome also returned.
int Fetch(const CFetchRequest& request, CFetchResult& result) {
  result = CFetchResult();
  if (!IsHttp(request.strURL) && !IsHttps(request.strURL))
    return Done(result, kFetchFailed, "only http and https URLs are fetched");
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole chain: each hop gets only the time the earlier ones left, so
  // redirects cannot stretch the timeout.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request.nTimeoutMs);
  std::string url = request.strURL;
  for (int hop = 0;; ++hop) {
    const int64_t left = tarvik_clock::MsLeft(deadline);
    if (left <= 0) return Done(result, kFetchTimedOut, "timed out");
    // Cleared for each hop, so nothing from an earlier redirect response, its location included,
    // mixes with the next answer.
    result = CFetchResult();
    if (FetchOne(request, url, left, result) != kFetchRedirect) return result.nOutcome;
    if (result.strLocation.empty()) return Done(result, kFetchHTTPStatus, "a redirect without a location");
    // Resolved against the URL that sent this redirect, not the one first requested, since a
    // relative location refers to its sender.
    const std::string target = ResolveURL(url, result.strLocation);
    if (target.empty()) return Done(result, kFetchRedirectRefused, "a redirect to an unusable URL was refused");
    // Moving from http to https is allowed, but once a hop is on https the chain cannot drop back.
    if (IsHttps(url) && !IsHttps(target))
      return Done(result, kFetchRedirectRefused, "a redirect from https to " + ShownURL(target) + " was refused");
    if (!IsHttp(target) && !IsHttps(target))
      return Done(result, kFetchRedirectRefused, "a redirect to " + ShownURL(target) + " was refused");
    // hop counts the redirects already followed. With nMaxRedirects 2, those at hops 0 and 1 are
    // followed and a third ends the fetch; with 0 none is followed. Standing after the target
    // checks, it reports a refused target as refused even when the limit is reached too.
    if (hop >= request.nMaxRedirects)
      return Done(result, kFetchTooManyRedirects, "more than " + std::to_string(request.nMaxRedirects) + " redirects");
    url = target;
  }
}

}  // namespace backend
}  // namespace tarvik_sync
