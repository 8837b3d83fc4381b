// The probe's portable part: matching forms, the schedule of requests and
// the report of each service. Fetching is the sync backends' one GET;
// reading pages is Html.cpp's, where this build has an HTML parser.
#include "sync/Probe.h"
#include "sync/Internal.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "sync/backend.h"

namespace tarvik_sync {

namespace {

using Clock = std::chrono::steady_clock;

// A whole number in [lo, hi], or -1.
long long Number(const std::string& text, long long lo, long long hi) {
  const std::string t = TrimSpace(text);
  if (t.empty() || t.size() > 9) return -1;
  long long n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n < lo || n > hi ? -1 : n;
}

// "scheme://host:port" of an http or https URL, lower-cased; "" for any
// other URL.
std::string Origin(const std::string& url) {
  const std::string lower = AsciiLower(url);
  size_t at;
  if (lower.compare(0, 7, "http://") == 0) at = 7;
  else if (lower.compare(0, 8, "https://") == 0) at = 8;
  else return std::string();
  size_t end = lower.find_first_of("/?#", at);
  if (end == std::string::npos) end = lower.size();
  std::string host = lower.substr(at, end - at);
  const size_t user = host.rfind('@');
  if (user != std::string::npos) host = host.substr(user + 1);
  if (host.empty()) return std::string();
  return lower.substr(0, at) + host;
}

// The header lines of a service that a GET may carry: "Name: value" lines
// with a token for a name and no control characters, except those naming
// credentials or what HTTP itself sets.
std::vector<std::string> RequestHeaders(const std::string& text) {
  static const std::set<std::string> kNever = {"authorization", "proxy-authorization", "cookie", "host",
                                               "content-length", "transfer-encoding", "connection",
                                               "user-agent"};
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    const std::string name = line.substr(0, colon);
    bool bToken = true;
    for (char c : name)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
        bToken = false;
    bool bPrintable = true;
    for (char c : line)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') bPrintable = false;
    if (!bToken || !bPrintable || kNever.count(AsciiLower(name))) continue;
    out.push_back(name + ": " + TrimSpace(line.substr(colon + 1)));
  }
  return out;
}

bool IsHTMLType(const std::string& contentType) {
  const std::string t = AsciiLower(TrimSpace(contentType.substr(0, contentType.find(';'))));
  return t == "text/html" || t == "application/xhtml+xml";
}

// Without a Content-Type: a page whose first character (after a byte-order
// mark and white space) is '<'.
bool LooksLikeHTML(const std::string& body) {
  size_t i = body.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
  return i < body.size() && body[i] == '<';
}

bool WorthRetrying(int nOutcome, long nStatus) {
  switch (nOutcome) {
    case backend::kFetchTimedOut:
    case backend::kFetchConnectFailed:
    case backend::kFetchTruncated:
    case backend::kFetchFailed: return true;
    case backend::kFetchHTTPStatus: return nStatus >= 500 || nStatus == 429;
    default: return false;
  }
}

// Parses a page on a thread of its own, waiting for it until deadline.
// The parser's cost grows faster than a hostile page's length in places
// (a tag of many thousand attributes is checked attribute against
// attribute), so a page that is not read by then is given up: its thread
// goes on alone, owning its text and its result, and ends when the parse
// does. false when it was given up; true with forms and bCut set.
bool ParseWithin(std::string utf8, Clock::time_point deadline, std::vector<CHtmlForm>& forms, bool& bCut) {
  struct CParse {
    std::string text;
    std::vector<CHtmlForm> forms;
    bool bCut = false;
    bool bDone = false;
    std::mutex mutex;
    std::condition_variable done;
  };
  auto parse = std::make_shared<CParse>();
  parse->text = std::move(utf8);
  std::thread worker;
  try {
    worker = std::thread([parse] {
      std::vector<CHtmlForm> found;
      bool bFoundCut = false;
      std::string why;
      ParseHtmlForms(parse->text, found, why, &bFoundCut);
      std::lock_guard<std::mutex> lock(parse->mutex);
      parse->forms = std::move(found);
      parse->bCut = bFoundCut;
      parse->bDone = true;
      parse->done.notify_all();
    });
  } catch (...) {
    // No thread to be had: parse here, without the time limit.
    std::string why;
    ParseHtmlForms(parse->text, forms, why, &bCut);
    return true;
  }
  std::unique_lock<std::mutex> lock(parse->mutex);
  if (!parse->done.wait_until(lock, deadline, [&] { return parse->bDone; })) {
    lock.unlock();
    worker.detach();
    return false;
  }
  lock.unlock();
  worker.join();
  forms = std::move(parse->forms);
  bCut = parse->bCut;
  return true;
}

// One service: its requests (with the pauses between them that its host
// asks for) and the reading of its page. lastRequest is when the worker made
// its last request to this host.
void ProbeOne(const CProbeTarget& t, const CProbeOptions& o, Clock::time_point deadline,
              Clock::time_point& lastRequest, bool& bHostUsed, CProbeResult& r) {
  r = CProbeResult();
  r.strName = t.strName;
  r.strExtend = t.strExtend;
  r.strProvider = t.strProvider;
  r.strUrl = t.strUrl;
  if (Origin(t.strUrl).empty()) {
    r.strReason = t.strUrl.empty() ? "the service has no url" : "the url is not an http or https URL";
    return;
  }
  const long long nTimeout = Number(t.strTimeout, 1, 3600);
  const int64_t nRequestMs = nTimeout > 0 ? nTimeout * 1000 : o.nDefaultTimeoutMs;
  const long long nRetries = Number(t.strRetries, 0, 10);
  const int nTries = 1 + static_cast<int>(nRetries >= 0 ? nRetries : std::max(0, o.nDefaultRetries));

  std::string body;
  backend::CFetchResult fetched;
  for (int i = 0; i < nTries; ++i) {
    if (bHostUsed) {
      const Clock::time_point next = lastRequest + std::chrono::milliseconds(o.nPauseMs);
      if (next >= deadline) {
        r.strReason = "not probed: the run's time limit passed";
        return;
      }
      std::this_thread::sleep_until(next);
    }
    const int64_t nLeft = tarvik_clock::MsLeft(deadline);
    if (nLeft <= 0) {
      r.strReason = r.nTries ? fetched.strReason : "not probed: the run's time limit passed";
      return;
    }
    backend::CFetchRequest q;
    q.strURL = t.strUrl;
    q.headers = RequestHeaders(t.strHeader);
    q.strUserAgent = o.strUserAgent;
    q.strCAFile = o.strCAFile;
    q.nTimeoutMs = std::min<int64_t>(nRequestMs, nLeft);
    q.nMaxRedirects = 5;
    // write stops a longer page at the limit and keeps its start, so the
    // transfer itself is not limited.
    q.nMaxBytes = UINT64_MAX;
    body.clear();
    bool bCut = false;
    q.write = [&](const char* p, size_t n) {
      const size_t nRoom = o.nMaxPageBytes - body.size();
      body.append(p, std::min(n, nRoom));
      if (n > nRoom) {
        bCut = true;
        return false;
      }
      return true;
    };
    backend::Fetch(q, fetched);
    lastRequest = Clock::now();
    bHostUsed = true;
    ++r.nTries;
    r.nHTTPStatus = fetched.nStatus;
    if (fetched.nOutcome == backend::kFetchWriteFailed && bCut) {
      r.bCut = true;
      fetched.nOutcome = backend::kFetchOK;
    }
    if (fetched.nOutcome == backend::kFetchOK) break;
    r.strReason = fetched.nOutcome == backend::kFetchHTTPStatus ? "HTTP status " + std::to_string(fetched.nStatus)
                                                                 : fetched.strReason;
    if (!WorthRetrying(fetched.nOutcome, fetched.nStatus)) return;
  }
  if (fetched.nOutcome != backend::kFetchOK) return;
  r.strReason.clear();
  if (fetched.strContentType.empty() ? !LooksLikeHTML(body) : !IsHTMLType(fetched.strContentType)) {
    r.status = ProbeStatus::NotHTML;
    r.strReason = fetched.strContentType.empty() ? "a page without a Content-Type that is not HTML"
                                                 : TrimSpace(fetched.strContentType);
    return;
  }
  std::string utf8, why;
  DecodeHtmlPage(body, fetched.strContentType, utf8, r.strCharset);
  body.clear();
  body.shrink_to_fit();
  std::vector<CHtmlForm> forms;
  bool bCut = false;
  if (!ParseWithin(std::move(utf8), std::min(deadline, Clock::now() + std::chrono::milliseconds(o.nParseMs)), forms,
                   bCut)) {
    r.status = ProbeStatus::Unreachable;
    r.strReason = "the page could not be read in time (its HTML keeps the parser busy)";
    return;
  }
  r.bCut = r.bCut || bCut;
  MatchForms(t, forms, r);
}

}  // namespace

const char* ProbeStatusName(ProbeStatus status) {
  switch (status) {
    case ProbeStatus::OK: return "ok";
    case ProbeStatus::Changed: return "changed";
    case ProbeStatus::NoForm: return "no_form";
    case ProbeStatus::Unreachable: return "unreachable";
    case ProbeStatus::NotHTML: return "not_html";
  }
  return "unreachable";
}

void MatchForms(const CProbeTarget& t, const std::vector<CHtmlForm>& forms, CProbeResult& r) {
  const std::string method = AsciiLower(TrimSpace(t.strMethod)).empty() ? "get" : AsciiLower(TrimSpace(t.strMethod));
  r.nForms = static_cast<int>(forms.size());
  r.nFormsOfMethod = 0;
  r.nForm = -1;
  r.strAction.clear();
  r.missing.clear();
  r.extra.clear();
  // The nearest form: the one of the method that has the most of the
  // required formnames; the first of those.
  int nBest = -1;
  size_t nBestHas = 0;
  std::vector<std::string> bestMissing;
  for (size_t i = 0; i < forms.size(); ++i) {
    if (forms[i].strMethod != method) continue;
    ++r.nFormsOfMethod;
    std::set<std::string> names;
    for (const CHtmlField& f : forms[i].fields) names.insert(f.strName);
    size_t nHas = 0;
    std::vector<std::string> missing;
    for (const CProbeTarget::CVariable& v : t.variables) {
      if (v.strFormName.empty() || v.bOptional) continue;
      if (names.count(v.strFormName)) ++nHas;
      else missing.push_back(v.strFormName);
    }
    if (nBest < 0 || nHas > nBestHas) {
      nBest = static_cast<int>(i);
      nBestHas = nHas;
      bestMissing = std::move(missing);
    }
    if (bestMissing.empty()) break;
  }
  if (nBest < 0) {
    r.status = ProbeStatus::NoForm;
    return;
  }
  const CHtmlForm& form = forms[static_cast<size_t>(nBest)];
  r.nForm = nBest;
  r.strAction = form.strAction;
  if (bestMissing.empty()) {
    r.status = ProbeStatus::OK;
    return;
  }
  r.status = ProbeStatus::Changed;
  r.missing = std::move(bestMissing);
  std::set<std::string> filled;
  for (const CProbeTarget::CVariable& v : t.variables) filled.insert(v.strFormName);
  std::set<std::string> shown;
  for (const CHtmlField& f : form.fields) {
    if (filled.count(f.strName) || !shown.insert(f.strName).second) continue;
    // A button is how the form is sent, not something the service fills.
    if (f.strTag == "button" || (f.strTag == "input" && (f.strType == "submit" || f.strType == "image" ||
                                                         f.strType == "reset" || f.strType == "button")))
      continue;
    r.extra.push_back(f);
  }
}

int ProbeServices(const std::vector<CProbeTarget>& targets, const CProbeOptions& o,
                  std::vector<CProbeResult>& results, CSyncError& error) {
  error = CSyncError();
  std::string why;
  if (!ProbeAvailable(why)) {
    error.nResult = SYNC_NETWORK;
    error.strKind = "not-available";
    error.strText = "probe is not available in this build: " + why;
    return SYNC_NETWORK;
  }
  results.assign(targets.size(), CProbeResult());
  // The services of one host, in order: one worker takes a host's whole
  // list, so that its requests never overlap and keep their pause.
  std::map<std::string, std::vector<size_t>> byOrigin;
  std::vector<std::string> order;
  for (size_t i = 0; i < targets.size(); ++i) {
    const std::string origin = Origin(targets[i].strUrl);
    auto it = byOrigin.find(origin);
    if (it == byOrigin.end()) {
      order.push_back(origin);
      it = byOrigin.emplace(origin, std::vector<size_t>()).first;
    }
    it->second.push_back(i);
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(o.nWaitMs, 0));
  std::mutex mutex;
  size_t nNext = 0;
  auto work = [&] {
    for (;;) {
      const std::vector<size_t>* list;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (nNext >= order.size()) return;
        list = &byOrigin[order[nNext++]];
      }
      Clock::time_point last;
      bool bUsed = false;
      for (size_t i : *list) {
        try {
          ProbeOne(targets[i], o, deadline, last, bUsed, results[i]);
        } catch (...) {
          results[i].status = ProbeStatus::Unreachable;
          results[i].strReason = "out of memory while reading the page";
        }
        if (o.done) {
          std::lock_guard<std::mutex> lock(mutex);
          o.done(i, results[i]);
        }
      }
    }
  };
  const size_t nWorkers = std::min<size_t>(static_cast<size_t>(std::max(o.nJobs, 1)), order.size());
  std::vector<std::thread> threads;
  try {
    for (size_t i = 1; i < nWorkers; ++i) threads.emplace_back(work);
  } catch (...) {
    // Fewer threads than asked: the ones there are (and this one) do it all.
  }
  work();
  for (std::thread& th : threads) th.join();
  return SYNC_OK;
}

#if !defined(TARVIK_SYNC_HAVE_HTML)
bool ProbeAvailable(std::string& strWhy) {
  strWhy = "it was built without an HTML parser";
  return false;
}
bool ProbeTargetOf(const CWIDLService&, CProbeTarget& target, std::string& strWhy) {
  target = CProbeTarget();
  strWhy = "it was built without an HTML parser";
  return false;
}
bool ParseHtmlForms(const std::string&, std::vector<CHtmlForm>& forms, std::string& strWhy, bool* pbCut) {
  forms.clear();
  if (pbCut) *pbCut = false;
  strWhy = "it was built without an HTML parser";
  return false;
}
void DecodeHtmlPage(const std::string& body, const std::string&, std::string& utf8, std::string& strCharset) {
  utf8 = body;
  strCharset = "utf-8";
}
#endif

}  // namespace tarvik_sync
