// probe: checks the services of a knowledge base against the live web forms
// they describe.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>

#include "cli/Commands.h"
#include "cli/authoring/Check.h"
#include "cli/authoring/Encoding.h"
#include "sync/Probe.h"
#include "widl/WIDLDoc.h"

namespace tarvik_cli {

namespace {

using tarvik_sync::CProbeResult;
using tarvik_sync::ProbeStatus;

// A UTF-8 text of a page in code page 936 for the text output; a character
// the code page lacks leaves the text's bytes escaped.
std::string FromPage(const std::string& strUTF8) {
  std::string cp936, problem;
  if (ImportText(strUTF8, false, cp936, problem)) return cp936;
  return EscapeBytes(strUTF8);
}

// Decides only whether a cut page gets its note in the text output; the order and the exit status
// go by Rank.
bool IsProblem(ProbeStatus s) { return s != ProbeStatus::OK; }

// The result serves twice in CmdProbe: as the place in the text output, lowest first, and as the
// index into the five counters of nCount. A new status needs a rank here, a counter there and its
// part in the summary and the exit status.
int Rank(ProbeStatus s) {
  switch (s) {
    case ProbeStatus::Changed: return 0;
    case ProbeStatus::NoForm: return 1;
    case ProbeStatus::NotHTML: return 2;
    case ProbeStatus::Unreachable: return 3;
    case ProbeStatus::OK: return 4;
  }
  return 4;
}

// The longest label, "unreachable", has 11 characters, which leaves one space in the 12 columns
// CmdProbe pads to. JSON takes its status word from ProbeStatusName, so a change of wording here
// reaches the text alone.
const char* Label(ProbeStatus s) {
  switch (s) {
    case ProbeStatus::OK: return "ok";
    case ProbeStatus::Changed: return "changed";
    case ProbeStatus::NoForm: return "no form";
    case ProbeStatus::Unreachable: return "unreachable";
    case ProbeStatus::NotHTML: return "not HTML";
  }
  return "";
}

nlohmann::json JsonOf(const CProbeResult& r) {
  nlohmann::json j = {{"name", r.strName},
                      {"extend", r.strExtend},
                      {"provider", r.strProvider},
                      {"url", r.strUrl},
                      {"status", tarvik_sync::ProbeStatusName(r.status)},
                      {"tries", r.nTries}};
  if (r.nHTTPStatus) j["http_status"] = r.nHTTPStatus;
  if (!r.strReason.empty()) j["reason"] = r.strReason;
  if (!r.strCharset.empty()) j["charset"] = r.strCharset;
  if (r.bCut) j["cut"] = true;
  // The form counts are given only for these statuses. For an unreachable or non-HTML answer a 0
  // would read as a page that was examined and had no forms.
  if (r.status == ProbeStatus::OK || r.status == ProbeStatus::Changed || r.status == ProbeStatus::NoForm) {
    j["forms"] = r.nForms;
    j["forms_of_method"] = r.nFormsOfMethod;
  }
  // A negative index means there is no form to name. The index counts from 0 here, while the text
  // output adds 1: form 0 of 3 is shown there as "1 of 3".
  if (r.nForm >= 0) {
    j["form"] = r.nForm;
    j["action"] = r.strAction;
  }
  if (r.status == ProbeStatus::Changed) {
    j["missing"] = r.missing;
    // Made an array explicitly, because a default json value is null: with no extra fields the key
    // must hold [] and not null.
    nlohmann::json extra = nlohmann::json::array();
    for (const tarvik_sync::CHtmlField& f : r.extra)
      extra.push_back({{"name", f.strName}, {"tag", f.strTag}, {"type", f.strType}, {"hidden", f.IsHidden()}});
    j["extra"] = extra;
  }
  return j;
}

}  // namespace

// Settles arguments and options first, then loads the knowledge base, turns its services into
// targets, probes them in one call and renders the results as JSON or text. Failures up to and
// including the probe call leave through Fail, before any result is written.
int CmdProbe(const COptions& o) {
  // [FILE] [NAME EXTEND PROVIDER]
  if (o.args.size() != 0 && o.args.size() != 1 && o.args.size() != 3 && o.args.size() != 4)
    return Fail(o, {EXIT_USAGE, "usage", "probe takes [FILE] [NAME EXTEND PROVIDER] (see tarvik probe --help)"});
  // The number of arguments alone tells what they are: 1 is a file, 3 a key, 4 a file and then a
  // key. With a file the key's parts are arguments 1 to 3, without one 0 to 2.
  const bool bFile = o.args.size() == 1 || o.args.size() == 4;
  const std::string path = bFile ? o.args[0] : PathsOf(o).strWeb;
  CKey key;
  const bool bOne = o.args.size() >= 3;
  if (bOne) {
    CFailure f;
    if (!ConvertArg(o.args[bFile ? 1 : 0], key.strName, f) || !ConvertArg(o.args[bFile ? 2 : 1], key.strExtend, f) ||
        !ConvertArg(o.args[bFile ? 3 : 2], key.strProvider, f))
      return Fail(o, f);
    // The reader holds keys in lower case.
    key.strName.MakeLower();
    key.strExtend.MakeLower();
    key.strProvider.MakeLower();
  }
  // Without --wait the limit set below is 1 << 40 milliseconds, over 34 years, so in practice the
  // run as a whole has none.
  tarvik_sync::CProbeOptions options;
  if (o.Has(OptionId::Jobs)) {
    uint64_t n = 0;
    if (!ParseWholeNumber(o.Value(OptionId::Jobs), 7, 1, 64, n))
      return Fail(o, {EXIT_USAGE, "usage", "--jobs takes a whole number from 1 to 64"});
    options.nJobs = static_cast<int>(n);
  }
  if (o.Has(OptionId::Pause)) {
    uint64_t n = 0;
    if (!ParseWholeNumber(o.Value(OptionId::Pause), 7, 0, 3600, n))
      return Fail(o, {EXIT_USAGE, "usage", "--pause takes a whole number of seconds from 0 to 3600"});
    // Widened before the multiplication, so the product is computed in 64 bits; the largest pause,
    // 3600 s, gives 3600000 ms.
    options.nPauseMs = static_cast<int64_t>(n) * 1000;
  }
  options.strCAFile = o.Value(OptionId::CAFile);
  // --wait bounds the whole run; without it, each request's own time limit
  // and retries do.
  options.nWaitMs = o.bWaitGiven ? static_cast<int64_t>(o.nWait) * 1000 : INT64_C(1) << 40;

  // Asked before the file is loaded, so a build that cannot probe says so whatever the state of
  // the file.
  std::string why;
  if (!tarvik_sync::ProbeAvailable(why))
    return Fail(o, {EXIT_UNAVAILABLE, "not-available", "probe is not available in this build: " + why});

  // Must outlive the results: services holds pointers into it, and PrintText is given its address.
  CWIDLDoc kb;
  if (kb.LoadXMLDoc(path.c_str()) != XMLDOC_LOAD_OK)
    return Fail(o, {EXIT_FILES, "load-failed", LoadFailureText("knowledge base", path, kb)});
  // A file the library does not read to its end is one the application
  // takes as failed: probe what was read, and say so in the exit status.
  const bool bReadWhole = kb.InitWidlDoc() != 0;
  if (!bReadWhole) WarnReaderStop(o, kb, path, "; the services after it are not probed");
  // The two lists grow together, so index i means the same service in both. The text output relies
  // on results having that order too, when it reads services[i] for results[i].
  std::vector<tarvik_sync::CProbeTarget> targets;
  std::vector<const CWIDLService*> services;
  for (int i = 0; i < kb.m_arrServices.GetSize(); ++i) {
    const auto* s = static_cast<const CWIDLService*>(kb.m_arrServices[i]);
    if (bOne && (s->m_strName != key.strName || s->m_strExtend != key.strExtend || s->m_strProvider != key.strProvider))
      continue;
    tarvik_sync::CProbeTarget t;
    if (!tarvik_sync::ProbeTargetOf(*s, t, why))
      return Fail(o, {EXIT_UNAVAILABLE, "not-available", "probe is not available in this build: " + why});
    targets.push_back(std::move(t));
    services.push_back(s);
    // If the key occurs more than once, the first definition is the one probed.
    if (bOne) break;
  }
  if (bOne && targets.empty()) {
    CText t;
    t << KeyOf(key) << " is not in ";
    t.Native(path);
    return Fail(o, {EXIT_NOT_FOUND, "not-found", t.Bytes()});
  }

  // An error here is one of the run as a whole and ends the command without a report; trouble with
  // a single service is a status in its result.
  std::vector<CProbeResult> results;
  tarvik_sync::CSyncError error;
  if (tarvik_sync::ProbeServices(targets, options, results, error) != tarvik_sync::SYNC_OK)
    return Fail(o, WithBuildStatus({EXIT_NETWORK, error.strKind, error.strText}));

  size_t nCount[5] = {0, 0, 0, 0, 0};  // by Rank
  for (const CProbeResult& r : results) ++nCount[Rank(r.status)];
  // The first condition that holds decides: a file not read to its end outranks every status, and
  // a changed page, a page without a form or one that is not HTML outranks an unreachable one.
  // With 10 ok, 1 changed and 2 unreachable the exit is EXIT_NOT_FOUND; without the changed one it
  // is EXIT_NETWORK.
  const int nExit = !bReadWhole                           ? EXIT_FILES
                    : nCount[0] || nCount[1] || nCount[2] ? EXIT_NOT_FOUND
                    : nCount[3]                           ? EXIT_NETWORK  // unreachable, none changed
                                                          : EXIT_OK;

  if (o.bJson) {
    nlohmann::json j = {{"ok", nExit == EXIT_OK},
                        {"file", path},
                        {"summary",
                         {{"services", results.size()},
                          {"ok", nCount[4]},
                          {"changed", nCount[0]},
                          {"no_form", nCount[1]},
                          {"not_html", nCount[2]},
                          {"unreachable", nCount[3]}}}};
    nlohmann::json list = nlohmann::json::array();
    for (const CProbeResult& r : results) list.push_back(JsonOf(r));
    j["services"] = list;
    std::string doc;
    // With the replace handler a byte that is not valid UTF-8 becomes U+FFFD instead of making
    // dump throw.
    try {
      doc = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } catch (...) {
      return Fail(o, {EXIT_FILES, "out-of-memory", "out of memory while writing the report"});
    }
    return WriteOut(doc, stdout) ? nExit : OutputFailed();
  }

  // Problems first (changed, no form, not HTML, unreachable), each in the
  // order of the knowledge base; then the services that are fine.
  CText t;
  // One pass over the results for each rank keeps the order within a rank without sorting, which
  // would break the match of index between results and services.
  for (int rank = 0; rank < 5; ++rank) {
    for (size_t i = 0; i < results.size(); ++i) {
      const CProbeResult& r = results[i];
      if (Rank(r.status) != rank) continue;
      const CWIDLService& s = *services[i];
      t << Pad(Label(r.status), 12) << KeyText(s.m_strName, s.m_strExtend, s.m_strProvider) << "  " << s.m_strUrl
        << "\n";
      if (r.status == ProbeStatus::Changed) {
        t << "  missing: ";
        for (size_t k = 0; k < r.missing.size(); ++k) t << (k ? ", " : "") << FromPage(r.missing[k]);
        t << "\n";
        if (!r.extra.empty()) {
          t << "  the nearest form (" << r.nForm + 1 << " of " << r.nForms << ") also has: ";
          for (size_t k = 0; k < r.extra.size(); ++k)
            t << (k ? ", " : "") << FromPage(r.extra[k].strName) << (r.extra[k].IsHidden() ? " (hidden)" : "");
          t << "\n";
        }
      } else if (r.status == ProbeStatus::NoForm) {
        // A service without a method is shown as get, the default of an HTML form.
        t << "  " << r.nForms << (r.nForms == 1 ? " form" : " forms") << " on the page, none with method "
          << (s.m_strMethod.IsEmpty() ? CString("get") : s.m_strMethod) << "\n";
      } else if (r.status == ProbeStatus::Unreachable || r.status == ProbeStatus::NotHTML) {
        t << "  " << FromPage(r.strReason) << "\n";
      }
      // What was not found may stand in the part that was not read; for a service that is ok the
      // cut makes no difference to the reader.
      if (r.bCut && IsProblem(r.status)) t << "  (only the start of the page was read)\n";
    }
  }
  t << results.size() << (results.size() == 1 ? " service probed: " : " services probed: ") << nCount[4] << " ok, "
    << nCount[0] << " changed, " << nCount[1] << " no form, " << nCount[2] << " not HTML, " << nCount[3]
    << " unreachable\n";
  // A failure to print outranks the outcome of the probe in the exit status.
  const int nPrinted = PrintText(o, t, stdout, {{path, &kb}});
  return nPrinted != EXIT_OK ? nPrinted : nExit;
}

}  // namespace tarvik_cli
