/*
 * Finds errors, doubtful names and risks in WIDL and ukdl documents and appends them as CProblem
 * entries to the caller's list. The checks of services and bindings each pass a handler to
 * WalkWidlDoc: its Service callback records the current service, and the later callbacks for that
 * service build their findings on it. CheckUkdl and CheckNames loop over the parsed lines
 * themselves, and CheckEncoding works on the raw bytes of the file. CheckFormat chooses the checks
 * that fit a document's kind, and ReaderStopAt turns a reader's stop code into a single problem. A
 * walk that runs out of memory ends in std::bad_alloc, so a partial result is not taken for a full
 * one.
 */
#include "cli/authoring/Check.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <new>
#include <set>

#include "cli/authoring/Encoding.h"
#include "cli/authoring/KbJson.h"
#include "cli/authoring/Secrets.h"
#include "widl/WIDLDoc.h"
#include "widl/WIDLNames.h"
#include "widl/WIDLWalk.h"

namespace tarvik_cli {

namespace {

// Takes an index into m_arrLines, which is not the line number in the source; GetSourceLine gives
// that one. The index is not checked here, so callers must keep it in range.
CXMLLine* LineAt(const CXMLDoc& doc, int i) { return static_cast<CXMLLine*>(doc.m_arrLines.GetAt(i)); }

// Builds the map key of a service. The separator byte keeps the parts apart: without it ("ab",
// "c") and ("a", "bc") would both give "abc". Keys are compared byte by byte, so a caller that
// wants case ignored lowers the parts first.
std::string Join(const CString& a, const CString& b, const CString& c) {
  std::string k(a.GetString(), a.GetLength());
  k += '\x01';
  k.append(b.GetString(), b.GetLength());
  k += '\x01';
  k.append(c.GetString(), c.GetLength());
  return k;
}

CString Lowered(CString s) {
  s.MakeLower();
  return s;
}

std::string Str(const CString& s) { return ToStdString(s); }

}  // namespace

// The key as messages show it, for example "quote (x, y)". Maps use Join instead, since names that
// hold commas or brackets could make two keys look alike here.
CString KeyText(const CString& name, const CString& extend, const CString& provider) {
  return name + " (" + extend + ", " + provider + ")";
}

// The first opening or self-closed element line decides. Lines of other types before it are passed
// over, and an unknown root gives "" at once, without a look at the elements below it.
std::string DocumentKind(const CXMLDoc& doc) {
  for (int i = 0; i < doc.m_arrLines.GetSize(); ++i) {
    CXMLLine* p = LineAt(doc, i);
    int t = p->GetType();
    if (t != XMLLINE_OPEN && t != XMLLINE_CLOSED) continue;
    if (p->GetElement() == "ukdl") return "ukdl";
    if (p->GetElement() == tarvik_widl::kTagWidl) return tarvik_widl::kTagWidl;
    return "";
  }
  return "";
}

namespace {

std::string CopyLimitText(size_t nLimit) {
  return "reading this service would take the copies of binding variables that the services read past the limit of " +
         std::to_string(nLimit) +
         " (each service reads its own copy; a binding of many variables is named by many services)";
}

// nLater leaves out the service where reading stops. Only the value 1 takes the singular, so 0
// reads "0 later services".
std::string LostText(size_t nLater) {
  return "reading stops here, so this service and the " + std::to_string(nLater) + " later service" +
         (nLater == 1 ? "" : "s") + " are lost to the reader";
}

std::string MissingBindingText(const CString& key, const char* pszRole, const CString& ref) {
  return "service " + Str(key) + " names " + pszRole + " binding \"" + Str(ref) + "\", which no binding line carries";
}

std::string NoRootText() { return "there is no widl root line: the library reads no service from this file"; }

// The attribute that names a binding of the role (WIDL_ROLE_).
const char* RoleName(int nRole) { return nRole == WIDL_ROLE_INPUT ? tarvik_widl::kAttrInput : tarvik_widl::kAttrOutput; }

}  // namespace

namespace {

// CheckWidl's handler of the walk: each finding as a problem, in the walk's
// order. "Reading stops here" texts name the later services, known once the
// walk is done.
class CWidlChecker : public CWIDLWalkHandler {
 public:
  // Keeps references to doc and problems, so both must outlive the checker. pListed may be null
  // when the caller wants no list of services.
  CWidlChecker(const CXMLDoc& doc, std::vector<CProblem>& problems, std::vector<CKeyAt>* pListed)
      : m_doc(doc), m_problems(problems), m_pListed(pListed) {}

  bool Root(int nLine) override {
    if (nLine < 0) m_problems.push_back({0, "no-root", NoRootText()});
    return true;
  }
  bool WantsBindingLines() const override { return true; }
  // Both arguments are indexes into the document's lines; they go through LineAt and GetSourceLine
  // before they reach a problem or its text.
  void DuplicateBinding(int nLine, int nFirst) override {
    m_problems.push_back({LineAt(m_doc, nLine)->GetSourceLine(), "duplicate-binding",
                          "binding \"" + Str(LineAt(m_doc, nLine)->GetAttrValue(tarvik_widl::kAttrName)) +
                              "\" is also named at line " + std::to_string(LineAt(m_doc, nFirst)->GetSourceLine()) +
                              ": the library uses only the first"});
  }
  void UnclosedBinding(int nLine) override {
    const CXMLLine* p = LineAt(m_doc, nLine);
    m_problems.push_back({p->GetSourceLine(), "unclosed-binding",
                          "binding \"" + Str(p->GetAttrValue(tarvik_widl::kAttrName)) +
                              "\" has no closing line: the library reads it with no variables"});
  }
  // Sets the name, key and source line that MissingBinding, ReaderStop and ServiceEnd use for this
  // service. The key parts are lowered, so "Quote" and "QUOTE" collide. m_keys keeps the line of
  // the first service of a key, so a third one is also reported against the first and not the
  // second.
  bool Service(int nLine) override {
    const CXMLLine* p = LineAt(m_doc, nLine);
    m_name = Lowered(p->GetAttrValue(tarvik_widl::kAttrName));
    m_extend = Lowered(p->GetAttrValue(tarvik_widl::kAttrExtend));
    m_provider = Lowered(p->GetAttrValue(tarvik_widl::kAttrProvider));
    m_nLine = p->GetSourceLine();
    m_key = KeyText(m_name, m_extend, m_provider);
    ++m_nServices;
    auto it = m_keys.find(Join(m_name, m_extend, m_provider));
    if (it != m_keys.end()) {
      m_problems.push_back({m_nLine, "duplicate-service",
                            "service " + Str(m_key) + " has the same key as the service at line " +
                                std::to_string(it->second) + ": the library finds only the first"});
    } else {
      m_keys.emplace(Join(m_name, m_extend, m_provider), m_nLine);
    }
    return true;
  }
  bool MissingBinding(int, int nRole, const CString& name) override {
    m_problems.push_back({m_nLine, "missing-binding", MissingBindingText(m_key, RoleName(nRole), name)});
    return true;
  }
  // For a missing binding nothing is added here: MissingBinding must already have pushed its
  // problem, as the last entry is taken for the stop. The position is stored, not a pointer,
  // because later findings can make the vector reallocate.
  bool ReaderStop(int, int nStop, size_t nLimit) override {
    if (nStop == WIDL_INIT_COPY_LIMIT) m_problems.push_back({m_nLine, "copy-limit", CopyLimitText(nLimit)});
    // The problem just pushed (the missing binding or the limit) is where
    // reading stops.
    m_stop = m_problems.size() - 1;
    m_nStopService = m_nServices;
    return true;
  }
  // Lists the services the reader gets to read, with lowered key parts. A service with a duplicate
  // key is listed too when bRead is set.
  bool ServiceEnd(int, bool bRead) override {
    if (bRead && m_pListed) m_pListed->push_back({m_name, m_extend, m_provider, m_nLine});
    return true;
  }

  // Completes the text of the problem where reading stops.
  void Finish() {
    // Must run once, after the walk, when m_nServices has its final value. With 7 service lines
    // and the stop at the third, 7 - 3 = 4 later services are reported as lost. A second call
    // would append the text again.
    if (m_nStopService > 0) m_problems[m_stop].strText += ": " + LostText(m_nServices - m_nStopService);
  }

 private:
  const CXMLDoc& m_doc;
  std::vector<CProblem>& m_problems;
  std::vector<CKeyAt>* m_pListed;
  std::map<std::string, int> m_keys;  // lowered key -> source line of the first
  CString m_name, m_extend, m_provider, m_key;  // of the service line walked
  int m_nLine = 0;                              // its source line
  size_t m_nServices = 0;                       // service lines walked
  // Has a meaning only while m_nStopService is above 0, since 0 is itself a valid position in the
  // list.
  size_t m_stop = 0;                            // the problem where reading stops
  size_t m_nStopService = 0;                    // and its service's ordinal (1-based; 0: none)
};

}  // namespace

// Appends to problems and to *pListed without clearing them. Of the walk's results only a lack of
// memory is acted on here; the other stops have already reached the checker through ReaderStop.
void CheckWidl(const CXMLDoc& doc, std::vector<CProblem>& problems, std::vector<CKeyAt>* pListed) {
  CWidlChecker checker(doc, problems, pListed);
  if (WalkWidlDoc(doc, checker) == WIDL_INIT_NO_MEMORY) throw std::bad_alloc();
  checker.Finish();
}

// Goes on after each problem, so one call reports a missing root, a missing auth line, an unclosed
// input and the duplicate entries together. pEntries, when given, receives all service entries in
// file order, duplicates included.
void CheckUkdl(const CXMLDoc& doc, std::vector<CProblem>& problems, std::vector<CKeyAt>* pEntries) {
  const int n = doc.m_arrLines.GetSize();
  if (n == 0 || !LineAt(doc, 0)->IsElementOK("ukdl")) {
    problems.push_back({n ? LineAt(doc, 0)->GetSourceLine() : 0, "no-root",
                        "the first line is not the ukdl root: the library reads no query form"});
  }
  if (doc.GetTagLine(0, "auth") == -1) {
    problems.push_back({0, "no-auth", "there is no auth line: the library refuses to open this index"});
  }
  int input = doc.GetTagLine(0, "input");
  if (input != -1 && doc.GetMatchTagLine(input) == -1) {
    problems.push_back({LineAt(doc, input)->GetSourceLine(), "unclosed-input",
                        "the input line has no closing line: the library reads no query-form variables"});
  }
  // The entries of each key, in order. A lookup scans the entries from the
  // end and takes the last of the key; a refresh replaces the first.
  std::map<std::string, std::vector<size_t>> byKey;  // key -> positions in entries
  std::vector<CKeyAt> entries;
  for (int i = 0; i < n; ++i) {
    CXMLLine* p = LineAt(doc, i);
    if (!p->IsElementOK("service")) continue;
    entries.push_back({p->GetAttrValue("name"), p->GetAttrValue("extend"), p->GetAttrValue("provider"),
                       p->GetSourceLine()});
    const CKeyAt& e = entries.back();
    // The parts are joined as they are spelled, not lowered as in CheckWidl, so entries that
    // differ only in case count as different keys. Positions are stored because entries may
    // reallocate as it grows; for the same reason e is not used beyond this pass.
    byKey[Join(e.strName, e.strExtend, e.strProvider)].push_back(entries.size() - 1);
  }
  // One text for each entry, empty when it is no duplicate. byKey runs in key order, so the texts
  // are parked here and pushed by the last loop, which puts the problems in file order.
  std::vector<std::string> duplicates(entries.size());
  for (const auto& key : byKey) {
    const std::vector<size_t>& at = key.second;
    if (at.size() < 2) continue;
    const int first = entries[at.front()].nLine, taken = entries[at.back()].nLine;
    for (size_t k = 1; k < at.size(); ++k) {
      const CKeyAt& e = entries[at[k]];
      std::string text = "entry " + Str(KeyText(e.strName, e.strExtend, e.strProvider)) +
                         " has the same key as the entry at line " + std::to_string(first) + ": ";
      if (k + 1 == at.size())
        text += "lookups take this one, a refresh replaces only the first";
      else
        text += "lookups take the one at line " + std::to_string(taken) +
                ", so this one is shadowed, and a refresh replaces only the first";
      duplicates[at[k]] = text;
    }
  }
  for (size_t k = 0; k < entries.size(); ++k) {
    if (!duplicates[k].empty()) problems.push_back({entries[k].nLine, "duplicate-entry", duplicates[k]});
    if (pEntries) pEntries->push_back(entries[k]);
  }
}

// Describes one stop with the same kinds and texts as CheckWidl, for a caller that has only the
// stop code and the line index. stop is reset first, so nothing of its old content remains. An
// nIndex outside the document is allowed: the line is then left at its default and the count of
// lost services is not given.
void ReaderStopAt(const CXMLDoc& doc, int nStop, int nIndex, size_t nLimit, CProblem& stop) {
  stop = CProblem();
  const CXMLLine* p = nIndex >= 0 && nIndex < doc.GetLineCount() ? LineAt(doc, nIndex) : nullptr;
  if (p) stop.nLine = p->GetSourceLine();
  size_t later = 0;
  if (p)
    for (int i = nIndex + 1; i < doc.GetLineCount(); ++i)
      if (LineAt(doc, i)->IsElementOK(tarvik_widl::kTagService)) ++later;
  switch (nStop) {
    case WIDL_INIT_NO_ROOT:
      stop.strKind = "no-root";
      stop.strText = NoRootText();
      return;
    case WIDL_INIT_COPY_LIMIT:
      stop.strKind = "copy-limit";
      stop.strText = CopyLimitText(nLimit);
      if (p) stop.strText += ": " + LostText(later);
      return;
    case WIDL_INIT_MISSING_BINDING:
      stop.strKind = "missing-binding";
      // The stop code does not say which binding is missing, so the document is walked again to
      // find its role and name. The key is lowered to read the same as in CheckWidl's problems.
      if (p) {
        const CString key = KeyText(Lowered(p->GetAttrValue(tarvik_widl::kAttrName)),
                                    Lowered(p->GetAttrValue(tarvik_widl::kAttrExtend)),
                                    Lowered(p->GetAttrValue(tarvik_widl::kAttrProvider)));
        // The first of input and output that no binding line carries.
        struct CFirstMissing : CWIDLWalkHandler {
          int nService = -1, nRole = -1;
          CString name;
          // Returns false for a service line after the one sought, as nothing beyond it matters. A
          // missing binding of an earlier service is passed over by the line test in
          // MissingBinding.
          bool Service(int nLine) override { return nLine <= nService; }
          bool MissingBinding(int nLine, int nMissingRole, const CString& missing) override {
            if (nLine != nService) return true;
            nRole = nMissingRole;
            name = missing;
            return false;
          }
        } first;
        first.nService = nIndex;
        if (WalkWidlDoc(doc, first) == WIDL_INIT_NO_MEMORY) throw std::bad_alloc();
        // nRole is still -1 when the walk found no missing binding at this service. The case then
        // ends in the general text below, with the kind already set to missing-binding.
        if (first.nRole >= 0) {
          stop.strText = MissingBindingText(key, RoleName(first.nRole), first.name) + ": " + LostText(later);
          return;
        }
      }
      break;
    case WIDL_INIT_NO_MEMORY:
      stop.strKind = "no-memory";
      stop.strText = p ? "memory ran out while reading this service: " + LostText(later)
                       : std::string("memory ran out while reading the services");
      return;
    default:
      break;
  }
  // Reached by stop codes without a case of their own and by a missing binding that could not be
  // named. A null text gets a fixed wording, because a std::string must not be assigned from a
  // null pointer.
  const char* text = WIDLDocInitStopText(nStop);
  stop.strText = text ? text : "unknown reason";
}

}  // namespace tarvik_cli

// ---- The format ------------------------------------------------------------------------

namespace tarvik_cli {

namespace {

using CFormat = std::map<std::string, std::vector<std::string>>;

// Any kind other than "ukdl" gets the WIDL table. The tables are built on first use and last until
// the program ends, so callers may hold the reference and iterators into it. The map sorts the
// elements, which is also their order in messages; attributes keep the order written here.
const CFormat& FormatOf(const std::string& kind) {
  static const CFormat kWidl = {
      {tarvik_widl::kTagWidl, {std::begin(tarvik_widl::kWidlAttrs), std::end(tarvik_widl::kWidlAttrs)}},
      {tarvik_widl::kTagService, {std::begin(tarvik_widl::kServiceAttrs), std::end(tarvik_widl::kServiceAttrs)}},
      {tarvik_widl::kTagBinding, {std::begin(tarvik_widl::kBindingAttrs), std::end(tarvik_widl::kBindingAttrs)}},
      {tarvik_widl::kTagVariable, {std::begin(tarvik_widl::kVariableAttrs), std::end(tarvik_widl::kVariableAttrs)}},
  };
  static const CFormat kUkdl = {
      {"ukdl", {"url", "method"}},
      {"auth", {"name", "id", "date"}},
      {"service", {"name", "extend", "provider", "version", "position"}},
      {"input", {}},
      {"variable", {"name", "formname"}},
  };
  return kind == "ukdl" ? kUkdl : kWidl;
}

// Folds A to Z by value, whatever the locale, and leaves bytes above ASCII alone.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The nearest of names to s, when it is near enough to be a misspelling:
// one edit, or two in names of five letters or more.
std::string Nearest(const std::string& s, const std::vector<std::string>& names) {
  std::string best;
  // Starting at 3 lets in only distances up to 2, and the strict comparison below keeps the first
  // of equally near names.
  size_t bestDistance = 3;
  for (const std::string& n : names) {
    const size_t d = NameDistance(s, n);
    if (d < bestDistance) {
      bestDistance = d;
      best = n;
    }
  }
  if (best.empty()) return "";
  // Callers ask only about names not in the list, so distance 0 means a difference in case alone,
  // as "Name" for "name". "vairabel" is two edits from "variable" and long enough to be suggested;
  // "date" is two from "name" but has only four letters, so it is not.
  if (bestDistance <= 1 || (s.size() >= 5 && best.size() >= 5)) return best;
  return "";
}

std::string Names(const std::vector<std::string>& names) {
  std::string r;
  for (const std::string& n : names) r += (r.empty() ? "" : ", ") + n;
  return r;
}

// Scheme and host of a url ("" when it has no scheme).
void SplitUrl(const std::string& url, std::string& scheme, std::string& host) {
  // Cleared before the early return, so that a url without a scheme leaves both empty. CRisks
  // takes an empty scheme as its cue to put the base url in front.
  scheme.clear();
  host.clear();
  const size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return;
  // Lowered as the library lowers: ASCII letters, never a trail byte.
  CString lowered(url.substr(0, colon).c_str());
  lowered.MakeLower();
  scheme = Str(lowered);
  // The path, query and fragment are cut off before the search for "@", or an "@" in a query would
  // be taken for the end of the user part. For example "u@Host.:8443/a?b@c" becomes
  // "u@Host.:8443", then "Host.:8443", and in the end the host "host".
  std::string rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  // A bracketed host contains colons of its own, so it ends at the bracket and not at the first
  // colon: "[a:b]:80" gives "[a:b]". Without a closing bracket, npos + 1 wraps to 0 and the host
  // is empty.
  if (!rest.empty() && rest[0] == '[') {
    host = rest.substr(0, rest.find(']') + 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  CString h(host.c_str());
  h.MakeLower();
  host = Str(h);
  // Drops one final dot, so that "host." and "host" compare equal. CRisks does the same to the
  // provider's domain.
  if (!host.empty() && host.back() == '.') host.pop_back();
}

}  // namespace

// Compares bytes with ASCII case ignored, so a change to a character of two bytes can count as two
// edits.
size_t NameDistance(const std::string& a, const std::string& b) {
  // Levenshtein distance with adjacent transpositions.
  const size_t n = a.size(), m = b.size();
  // d[i][j] is the distance between the first i bytes of a and the first j of b; row 0 and column
  // 0 are pure insertions or deletions. The whole table is kept because a transposition reads two
  // rows back. For "ulr" and "url" d[3][3] is d[1][1] + 1 = 1, where substitutions alone would
  // give 2.
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = Fold(a[i - 1]) == Fold(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && Fold(a[i - 1]) == Fold(b[j - 2]) && Fold(a[i - 2]) == Fold(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

// One such element anywhere is enough, not only as the root. CheckFormat then reports the dialect
// and runs none of its other checks.
bool IsUpperCaseDialect(const CXMLDoc& doc) {
  for (int i = 0; i < doc.GetLineCount(); ++i) {
    const CXMLLine* p = LineAt(doc, i);
    if (p->GetType() != XMLLINE_OPEN && p->GetType() != XMLLINE_CLOSED) continue;
    const CString& e = p->GetElement();
    if (e == "WIDL" || e == "SERVICE" || e == "BINDING" || e == "VARIABLE") return true;
  }
  return false;
}

// The dialect is the whole answer when found, since CheckNames would otherwise report its elements
// line by line as unknown. Sharing and risks are checked for WIDL only, as they depend on
// WalkWidlDoc.
void CheckFormat(const CXMLDoc& doc, const std::string& kind, std::vector<CProblem>& problems) {
  if (IsUpperCaseDialect(doc)) {
    problems.push_back({0, "upper-case-dialect",
                        "this file is in the upper-case WIDL dialect (WIDL, SERVICE, BINDING, VARIABLE): tarvik does "
                        "not read that dialect, so the library reads no service from it"});
    return;
  }
  if (kind == tarvik_widl::kTagWidl) {
    CheckSharedBindings(doc, problems);
    CheckRisks(doc, problems);
  }
  CheckNames(doc, kind, problems);
}

// Makes two passes. The first collects the elements that are opened anywhere, so that the second
// can judge a closing line even when it stands before the line that opens its element. Names are
// matched with exact case; one that differs only in case is unknown and gets the right spelling as
// its suggestion.
void CheckNames(const CXMLDoc& doc, const std::string& kind, std::vector<CProblem>& problems) {
  const CFormat& format = FormatOf(kind);
  std::vector<std::string> elements;
  for (const auto& e : format) elements.push_back(e.first);
  std::set<std::string> opened;
  for (int i = 0; i < doc.GetLineCount(); ++i) {
    const CXMLLine* p = LineAt(doc, i);
    if (p->GetType() == XMLLINE_OPEN || p->GetType() == XMLLINE_CLOSED) opened.insert(Str(p->GetElement()));
  }
  // A name the format lacks is reported on its first lines only, then
  // counted.
  const size_t kPerName = 5;
  std::map<std::string, std::pair<size_t, std::string>> counts;  // name -> lines, severity
  std::vector<std::string> countOrder;
  // Has a side effect, so it must be called just once for each line that carries the name. It
  // returns true from the sixth line on: a name on 8 lines gives 5 problems, and the closing loop
  // reports the other 3.
  auto limited = [&](const std::string& name) {
    auto& c = counts[name];
    if (++c.first == 1) countOrder.push_back(name);
    return c.first > kPerName;
  };
  for (int i = 0; i < doc.GetLineCount(); ++i) {
    const CXMLLine* p = LineAt(doc, i);
    const int type = p->GetType();
    if (type == XMLLINE_RAW) continue;
    const std::string e = Str(p->GetElement());
    auto it = format.find(e);
    if (it == format.end()) {
      // A closing line is reported only when no line opens its element.
      if (type == XMLLINE_CLOSE && opened.count(e)) continue;
      const std::string counted = "element " + e;
      if (limited(counted)) continue;
      const std::string suggestion = Nearest(e, elements);
      if (!suggestion.empty()) {
        problems.push_back({p->GetSourceLine(), "unknown-element",
                            e + ": did you mean " + suggestion + "? (the library reads no " + e + " line)"});
      } else {
        problems.push_back({p->GetSourceLine(), "unknown-element",
                            "element " + e + " is not in the " + kind + " format (" + Names(elements) +
                                "): the library skips this line",
                            "warning"});
      }
      // Remembers the severity for the summary at the end; it must directly follow the push, as it
      // reads the last problem. The suggestion depends only on the name and the format, so the
      // severity is the same on each line.
      counts[counted].second = problems.back().strSeverity;
      // The attributes of an unknown element are not looked at, because the format has no list to
      // hold them against.
      continue;
    }
    if (type == XMLLINE_CLOSE) continue;
    std::set<std::string> seen;
    for (int k = 0; k < p->GetAttrCount(); ++k) {
      const std::string a = Str(p->GetAttrName(k));
      // Tested before the format, so an unknown attribute repeated on one line adds only once to
      // its count. That makes the count one of lines, as the summary's text says.
      if (!seen.insert(a).second) {
        problems.push_back({p->GetSourceLine(), "repeated-attribute",
                            a + " is given twice on this " + e + " line: the library reads only the first",
                            "warning"});
        continue;
      }
      if (std::find(it->second.begin(), it->second.end(), a) != it->second.end()) continue;
      const std::string counted = "attribute " + a + " on " + e;
      if (limited(counted)) continue;
      const std::string suggestion = Nearest(a, it->second);
      if (!suggestion.empty()) {
        problems.push_back({p->GetSourceLine(), "unknown-attribute",
                            a + ": did you mean " + suggestion + "? (the library does not read " + a + " on a " + e +
                                " line)"});
      } else {
        problems.push_back({p->GetSourceLine(), "unknown-attribute",
                            "attribute " + a + " is not in the format of a " + e + " line: the library does not read it",
                            "warning"});
      }
      counts[counted].second = problems.back().strSeverity;
    }
  }
  for (const std::string& name : countOrder) {
    const size_t n = counts[name].first;
    if (n > kPerName)
      problems.push_back({0, "unknown-name",
                          name + " is not in the format and stands on " + std::to_string(n - kPerName) +
                              " more lines than those reported",
                          counts[name].second});
  }
}

// Weighs three signs in turn: the byte-order mark, a guess for each line, and the XML declaration.
// bUTF8 records that the file as a whole was already reported as UTF-8, so the later signs do not
// repeat that report, and the search for invalid bytes is then left out.
void CheckEncoding(const std::string& f, std::vector<CProblem>& problems) {
  static const std::string kConvert = "looks like UTF-8: convert it with tarvik convert --from utf-8";
  bool bUTF8 = false;  // the whole file is reported as UTF-8
  size_t bom = 0;
  const std::string mark = ByteOrderMark(f, &bom);
  if (mark == "UTF-8") {
    problems.push_back({1, "utf-8", kConvert + " (it starts with a UTF-8 byte-order mark)"});
    bUTF8 = true;
  } else if (!mark.empty()) {
    problems.push_back({1, "encoding", "the file starts with a " + mark +
                                           " byte-order mark: the library reads code page 936 only"});
    return;
  }

  // Line by line: which lines read as UTF-8, which as code page 936.
  std::vector<int> utf8Lines;
  bool bCP936 = false;
  int line = 1;
  // A file that ends in a newline leaves start at f.size(), so no empty last line is counted.
  // Without a final newline end is f.size() and start passes it, which also ends the loop.
  for (size_t start = 0; start < f.size(); ++line) {
    size_t end = f.find('\n', start);
    if (end == std::string::npos) end = f.size();
    const TextGuess g = GuessEncoding(f.data() + start, end - start);
    // A line with neither guess counts for neither side. A single line guessed as code page 936 is
    // enough to treat the file as mixed rather than as UTF-8.
    if (g == TextGuess::kUTF8) utf8Lines.push_back(line);
    if (g == TextGuess::kCP936) bCP936 = true;
    start = end + 1;
  }

  const std::string declared = DeclaredEncoding(f);
  std::string folded;
  for (char c : declared) folded += Fold(c);
  if (!declared.empty() && !IsCP936Name(declared)) {
    // A declaration of UTF-8 is believed unless some line reads as code page 936. So even a file
    // in which no line was guessed to be UTF-8 is reported here.
    if ((folded == "utf-8" || folded == "utf8") && !bCP936) {
      if (!bUTF8) problems.push_back({1, "utf-8", kConvert + " (its XML declaration names " + declared + ")"});
      bUTF8 = true;
    } else if (folded == "utf-8" || folded == "utf8") {
      problems.push_back({1, "declared-encoding",
                          "the XML declaration names " + declared +
                              " but the text is code page 936: the library reads it as code page 936; declare "
                              "GBK"});
    } else {
      problems.push_back({1, "declared-encoding",
                          "the XML declaration names the encoding " + declared +
                              ": the library reads every file as code page 936 (GBK)"});
    }
  }
  // Holds all the lines that read as UTF-8, including those past the twentieth, which get no
  // problem of their own. The search for invalid bytes below passes over them.
  std::set<int> skip(utf8Lines.begin(), utf8Lines.end());
  if (!utf8Lines.empty() && !bCP936) {
    if (!bUTF8)
      problems.push_back({utf8Lines[0], "utf-8",
                          kConvert + " (its text reads as UTF-8, from line " + std::to_string(utf8Lines[0]) +
                              "; as code page 936 its names match nothing)"});
    bUTF8 = true;
  } else if (!utf8Lines.empty()) {
    for (size_t k = 0; k < utf8Lines.size() && k < 20; ++k)
      problems.push_back({utf8Lines[k], "utf-8-line",
                          "this line reads as UTF-8 in a file that is otherwise code page 936: its text matches "
                          "nothing typed; write it in code page 936"});
  }
  if (bUTF8) return;  // invalid sequences would only repeat it
  // Where each line starts, to tell bytes inside a secret's value (never
  // shown) from others.
  std::vector<size_t> lineStart{0};
  for (size_t k = 0; k < f.size(); ++k)
    if (f[k] == '\n') lineStart.push_back(k + 1);
  for (const CBadBytes& b : FindInvalidCP936(f, 50)) {
    if (skip.count(b.nLine)) continue;
    const size_t from = lineStart[static_cast<size_t>(b.nLine - 1)];
    const size_t to = static_cast<size_t>(b.nLine) < lineStart.size() ? lineStart[static_cast<size_t>(b.nLine)] : f.size();
    // Decided before the text is built, so that bytes inside a secret's value never enter the
    // message; the column is still given.
    const bool bSecret = InSecretValue(f.substr(from, to - from), static_cast<size_t>(b.nColumn - 1));
    problems.push_back({b.nLine, "invalid-cp936",
                        (bSecret ? std::string("bytes of a secret (not shown)") : "the bytes " + HexBytes(b.strBytes)) +
                            " at column " + std::to_string(b.nColumn) +
                            " are not code page 936: the library keeps them, but they show as escapes and match "
                            "nothing typed"});
  }
}

// Collects during the walk who names which binding, then reports each name with two or more
// services as a note. order is needed beside the maps because they sort by name, while the notes
// follow the order in which names were first met.
void CheckSharedBindings(const CXMLDoc& doc, std::vector<CProblem>& problems) {
  // binding name -> the services naming it, in order, and the first binding
  // line of the name (-1 when none carries it)
  struct CShared : CWIDLWalkHandler {
    const CXMLDoc& doc;
    std::map<std::string, std::vector<std::pair<std::string, int>>> users;
    std::map<std::string, int> first;
    std::vector<std::string> order;
    std::string key;  // of the service line walked
    int nLine = 0;    // its source line
    CString input;    // its input's name
    explicit CShared(const CXMLDoc& d) : doc(d) {}
    // The input's name is stored here because Named compares the output with it, so this must run
    // before the service's bindings are seen. The key keeps its spelling, as it is only shown.
    bool Service(int nService) override {
      const CXMLLine* p = LineAt(doc, nService);
      key = Str(KeyText(p->GetAttrValue(tarvik_widl::kAttrName), p->GetAttrValue(tarvik_widl::kAttrExtend),
                        p->GetAttrValue(tarvik_widl::kAttrProvider)));
      nLine = p->GetSourceLine();
      input = p->GetAttrValue(tarvik_widl::kAttrInput);
      return true;
    }
    void Named(int nRole, const CString& name, int nFirst) {
      if (nRole == WIDL_ROLE_OUTPUT && name == input) return;  // one binding named both ways counts once
      auto& list = users[Str(name)];
      if (list.empty()) {
        order.push_back(Str(name));
        first[Str(name)] = nFirst;
      }
      list.push_back({key, nLine});
    }
    bool Binding(int, int nRole, const CString& name, const CWIDLBindingAt& at, bool) override {
      Named(nRole, name, at.nFirst);
      return true;
    }
    // A name that no binding line carries can still be shared, so it is counted like the others,
    // with -1 for its line.
    bool MissingBinding(int, int nRole, const CString& name) override {
      Named(nRole, name, -1);
      return true;
    }
  } shared(doc);
  if (WalkWidlDoc(doc, shared) == WIDL_INIT_NO_MEMORY) throw std::bad_alloc();
  for (const std::string& name : shared.order) {
    const auto& list = shared.users[name];
    if (list.size() < 2) continue;
    const int nFirst = shared.first[name];
    // The note points at the first binding line of the name, or at the first service naming it
    // when there is no such line.
    const int line = nFirst < 0 ? list[0].second : LineAt(doc, nFirst)->GetSourceLine();
    std::string text = "binding \"" + name + "\" is shared by " + std::to_string(list.size()) + " services: ";
    // The first ones by name, the rest counted.
    const size_t kNamed = 10;
    for (size_t k = 0; k < list.size() && k < kNamed; ++k)
      text += (k ? ", " : "") + list[k].first + " (line " + std::to_string(list[k].second) + ")";
    // With 13 services the text names 10 and ends in "and 3 more", which bounds its length for a
    // binding used everywhere.
    if (list.size() > kNamed) text += " and " + std::to_string(list.size() - kNamed) + " more";
    text += "; a change to it changes them all";
    problems.push_back({line, "shared-binding", text, "note"});
  }
}

// Reports stored passwords, passwords sent without https, and hosts outside the provider's domain,
// all as warnings. The messages name the variable or service but leave out the stored value.
void CheckRisks(const CXMLDoc& doc, std::vector<CProblem>& problems) {
  struct CRisks : CWIDLWalkHandler {
    const CXMLDoc& doc;
    std::vector<CProblem>& problems;
    CString baseUrl;
    std::set<const CXMLLine*> valued;                  // PASSWORD variables already reported
    // A null value says that the binding was examined and has no PASSWORD variable. Whether it was
    // examined at all is told by the key's presence, so test with find and not by the pointer.
    std::map<std::string, const CXMLLine*> passwords;  // binding name -> its first PASSWORD variable (or null)
    // Of the service line walked:
    const CXMLLine* p = nullptr;
    std::string url, scheme, host;
    const CXMLLine* password = nullptr;  // the first PASSWORD variable it sends

    CRisks(const CXMLDoc& d, std::vector<CProblem>& pr) : doc(d), problems(pr) {}
    bool Root(int nLine) override {
      if (nLine >= 0) baseUrl = LineAt(doc, nLine)->GetAttrValue(tarvik_widl::kAttrBaseUrl);
      return true;
    }
    bool Service(int nLine) override {
      p = LineAt(doc, nLine);
      url = Str(p->GetAttrValue(tarvik_widl::kAttrUrl));
      SplitUrl(url, scheme, host);
      // The base url is put in front as plain text, with no slash added or removed. If there is
      // still no scheme, the host stays empty: the domain test is skipped, but a password is still
      // reported as not sent over https.
      if (scheme.empty() && !baseUrl.IsEmpty()) {
        url = Str(baseUrl) + url;
        SplitUrl(url, scheme, host);
      }
      // Without this reset a password found for one service would be reported for the next one
      // too.
      password = nullptr;
      return true;
    }
    // A binding's variables are looked at once, when a service first names
    // it: its first PASSWORD variable, and those storing a value.
    bool Binding(int, int, const CString& name, const CWIDLBindingAt& at, bool) override {
      auto it = passwords.find(Str(name));
      if (it == passwords.end()) {
        it = passwords.emplace(Str(name), nullptr).first;
        for (int k = 0; k < at.nVariables; ++k) {
          const CXMLLine* v = LineAt(doc, at.pVariables[k]);
          if (!IsSecretVariable(v)) continue;
          // Keeps the first PASSWORD variable for the binding, but the loop goes on, since the
          // later ones may store values as well. valued is filled only for variables that have a
          // value, because the || stops before the insert otherwise.
          if (!it->second) it->second = v;
          if (v->GetAttrValue(tarvik_widl::kAttrValue).IsEmpty() || !valued.insert(v).second) continue;
          problems.push_back({v->GetSourceLine(), "stored-password",
                              "variable " + Str(v->GetAttrValue(tarvik_widl::kAttrName)) +
                                  " of usage PASSWORD stores a value (not shown): whoever reads the file reads it",
                              "warning"});
        }
      }
      // Keeps the first one over all bindings of the service. It is taken from the map, so a
      // binding examined for an earlier service still counts for this one.
      if (!password) password = it->second;
      return true;
    }
    bool ServiceEnd(int, bool) override {
      const CString name = KeyText(p->GetAttrValue(tarvik_widl::kAttrName), p->GetAttrValue(tarvik_widl::kAttrExtend),
                                   p->GetAttrValue(tarvik_widl::kAttrProvider));
      if (!p->GetAttrValue(tarvik_widl::kAttrAuthPass).IsEmpty())
        problems.push_back({p->GetSourceLine(), "stored-authpass",
                            "service " + Str(name) +
                                " stores its authpass (not shown): whoever reads the file reads the password",
                            "warning"});
      // Runs after the service's bindings, when password is settled. SplitUrl has lowered the
      // scheme, so "HTTPS" passes this comparison.
      if (password && scheme != "https") {
        problems.push_back({p->GetSourceLine(), "password-not-https",
                            "service " + Str(name) + " sends a PASSWORD variable (" +
                                Str(password->GetAttrValue(tarvik_widl::kAttrName)) + ") to a url that is not https: \"" +
                                url + "\"",
                            "warning"});
      }
      // Brought to the form SplitUrl gives the host, lower case and without a final dot, so that
      // the two can be compared byte by byte.
      CString provider = p->GetAttrValue(tarvik_widl::kAttrProvider);
      provider.MakeLower();
      std::string domain = Str(provider);
      if (!domain.empty() && domain.back() == '.') domain.pop_back();
      // A provider without a dot is not taken for a domain, so there is nothing to compare the
      // host with.
      if (host.empty() || domain.find('.') == std::string::npos) return true;
      // The host must be the domain or end in a dot and the domain. With the domain "b.c", "a.b.c"
      // is inside; "ab.c" ends in the same bytes, but the one before them is "a" and not a dot.
      // The size test comes first and keeps both offsets from wrapping.
      const bool bInside =
          host == domain || (host.size() > domain.size() &&
                             host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                             host[host.size() - domain.size() - 1] == '.');
      if (!bInside)
        problems.push_back({p->GetSourceLine(), "foreign-host",
                            "service " + Str(name) + " sends to the host " + host +
                                ", which lies outside its provider's domain " + domain,
                            "warning"});
      return true;
    }
  } risks(doc, problems);
  if (WalkWidlDoc(doc, risks) == WIDL_INIT_NO_MEMORY) throw std::bad_alloc();
}

}  // namespace tarvik_cli
