// Probing a knowledge base against the live web forms it describes: for each
// service, one GET of the page at its url (never a POST, never a stored
// credential), the page parsed as HTML, and its forms compared with the
// service's method and the formnames of its input variables.
//
// Texts here are UTF-8: the caller converts a service's code page 936 texts
// with ProbeTargetOf. Nothing is thrown; every function may run on any
// thread. Parsing HTML needs the HTML parser this build may lack: then
// ProbeAvailable says why and ProbeServices returns SYNC_NETWORK with the
// error kind "not-available".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sync/Sync.h"
#include "sync/export.h"

class CWIDLService;

namespace tarvik_sync {

// What probing needs of one service, in UTF-8.
struct CProbeTarget {
  std::string strName, strExtend, strProvider;
  std::string strUrl;      // the page where the form lives
  std::string strHeader;   // the service's header lines, sent with the GET
  std::string strMethod;   // "get" or "post" ("" counts as get)
  std::string strTimeout;  // seconds; "" or a bad value: CProbeOptions::nDefaultTimeoutMs
  std::string strRetries;  // further tries after a failed one; "" or bad: the default
  struct CVariable {
    std::string strName;
    std::string strFormName;  // the form field the variable fills; "" checks nothing
    bool bOptional = false;   // its nullock is set: the form may lack it
  };
  std::vector<CVariable> variables;  // the input binding's, in order
};

// The target for a service read from a knowledge base: its texts converted
// from code page 936 (a byte that does not convert becomes U+FFFD). false
// with strWhy when this build cannot convert.
TARVIK_SYNC_API bool ProbeTargetOf(const CWIDLService& service, CProbeTarget& target, std::string& strWhy);

// A form field as the page has it: input, select, textarea or a button with
// a name.
struct CHtmlField {
  std::string strName;
  std::string strTag;   // "input", "select", "textarea", "button"
  std::string strType;  // an input's or a button's type, lower-cased ("" when none)
  bool IsHidden() const { return strTag == "input" && strType == "hidden"; }
};

struct CHtmlForm {
  std::string strMethod;  // lower-cased; a form without a valid one is "get"
  std::string strAction;
  std::string strId;
  std::vector<CHtmlField> fields;  // in document order; a field outside the
                                   // form that names it by form="id" included
};

// The forms of a page, in document order. utf8 need not be valid UTF-8.
// Time and memory are bounded by its length: a page nested deeper than any
// real one (hundreds of elements open at once) is read up to that point,
// and *pbCut (when given) says so. false with strWhy when this build has no
// HTML parser.
TARVIK_SYNC_API bool ParseHtmlForms(const std::string& utf8, std::vector<CHtmlForm>& forms, std::string& strWhy,
                                    bool* pbCut = nullptr);

// The page's text as UTF-8: the charset named by strContentType, else a
// byte-order mark, else a <meta> charset among the first 1024 bytes, else
// UTF-8 when the bytes are valid UTF-8 and GB18030 when not. GBK, GB2312,
// CP936 and GB18030 are read as GB18030 (their superset); bytes that do not
// convert become U+FFFD. strCharset gets the charset used, lower-cased.
TARVIK_SYNC_API void DecodeHtmlPage(const std::string& body, const std::string& strContentType,
                                    std::string& utf8, std::string& strCharset);

enum class ProbeStatus {
  OK,           // a form of the service's method has every formname
  Changed,      // reachable, but no form of the method has them all
  NoForm,       // reachable HTML without a form of the method
  Unreachable,  // HTTP status, time-out or network error
  NotHTML,      // reachable, but not an HTML page
};

// "ok", "changed", "no_form", "unreachable", "not_html".
TARVIK_SYNC_API const char* ProbeStatusName(ProbeStatus status);

struct CProbeResult {
  std::string strName, strExtend, strProvider, strUrl;
  ProbeStatus status = ProbeStatus::Unreachable;
  std::string strReason;      // Unreachable: why; NotHTML: what the page is
  long nHTTPStatus = 0;       // of the last response, 0 when none came
  int nTries = 0;             // requests made
  std::string strCharset;     // the page's, when it was read
  bool bCut = false;          // the page was longer than the limit, or nested too deeply: its start was read
  int nForms = 0;             // forms on the page
  int nFormsOfMethod = 0;     // of them, with the service's method
  int nForm = -1;             // OK: the matching form; Changed: the nearest; else -1
  std::string strAction;      // that form's action
  std::vector<std::string> missing;  // Changed: formnames the nearest form lacks
  std::vector<CHtmlField> extra;     // Changed: the nearest form's fields no variable fills
};

// Matches a parsed page against a target: fills status (OK, Changed or
// NoForm), the form counts, nForm, strAction, missing and extra.
TARVIK_SYNC_API void MatchForms(const CProbeTarget& target, const std::vector<CHtmlForm>& forms,
                                CProbeResult& result);

struct CProbeOptions {
  int nJobs = 4;                           // requests at once, 1 or more
  int64_t nPauseMs = 1000;                 // between two requests to one host
  int64_t nWaitMs = 300000;                // the whole run; a service not reached in time is unreachable
  int64_t nDefaultTimeoutMs = 30000;       // one request, when the service names no timeout
  int nDefaultRetries = 2;                 // when the service names none
  uint64_t nMaxPageBytes = 2u << 20;       // what is read of a page
  int64_t nParseMs = 5000;                 // reading one page as HTML; a page not read by then is unreachable
  std::string strCAFile;                   // certificate authorities for https instead of the system's
  std::string strUserAgent = "tarvik-probe/1";
  // Called once per service, on a worker thread, when its result is final
  // (results are handed back in the targets' order all the same).
  std::function<void(size_t nIndex, const CProbeResult& result)> done;
};

// True when this build can probe; strWhy says what it lacks when not.
TARVIK_SYNC_API bool ProbeAvailable(std::string& strWhy);

// Probes every target: at most nJobs requests at once, one at a time per
// host (scheme, host and port) with nPauseMs between them; a request that
// fails on the network, times out or gets a 5xx or 429 status is tried
// again as the service's retries allow. Only GET is sent, with the
// service's header lines (except those that carry credentials or that HTTP
// sets itself: Authorization, Proxy-Authorization, Cookie, Host,
// Content-Length, Transfer-Encoding, Connection) and the User-Agent;
// redirects are followed as sync follows them (at most 5, never from https
// to http). results gets one entry per target, in order. SYNC_OK when the
// run was made (whatever each service's status), SYNC_NETWORK with error
// set when this build cannot probe.
TARVIK_SYNC_API int ProbeServices(const std::vector<CProbeTarget>& targets, const CProbeOptions& options,
                                  std::vector<CProbeResult>& results, CSyncError& error);

}  // namespace tarvik_sync
