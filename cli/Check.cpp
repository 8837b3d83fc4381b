/*
 * Finds, in a line document already loaded, what would make the library lose or confuse services,
 * and appends each finding to the caller's list. DocumentKind tells from the first element which
 * check applies, CheckWidl or CheckUkdl. Both walk the lines in order and remember each service
 * key with the line where it first stood; CheckWidl first collects the bindings, since a service
 * may refer to one further down. FindReaderStop runs CheckWidl and picks out the finding that ends
 * the reading.
 */
#include "cli/Check.h"

#include <map>

namespace tarvik_cli {

namespace {

CXMLLine* LineAt(const CXMLDoc& doc, int i) { return static_cast<CXMLLine*>(doc.m_arrLines.GetAt(i)); }

// The \x01 between the parts keeps different keys apart: "ab", "c" and "a", "bc" would otherwise
// give the same string.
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

std::string Str(const CString& s) { return std::string(s.GetString(), s.GetLength()); }

}  // namespace

CString KeyText(const CString& name, const CString& extend, const CString& provider) {
  return name + " (" + extend + ", " + provider + ")";
}

std::string DocumentKind(const CXMLDoc& doc) {
  for (int i = 0; i < doc.m_arrLines.GetSize(); ++i) {
    CXMLLine* p = LineAt(doc, i);
    int t = p->GetType();
    // Lines of other types before the root are skipped. The first element decides alone: when it
    // is neither ukdl nor widl, the search ends with "".
    if (t != XMLLINE_OPEN && t != XMLLINE_CLOSED) continue;
    if (p->GetElement() == "ukdl") return "ukdl";
    if (p->GetElement() == "widl") return "widl";
    return "";
  }
  return "";
}

void CheckWidl(const CXMLDoc& doc, std::vector<CProblem>& problems, std::vector<CKeyAt>* pListed) {
  const int n = doc.m_arrLines.GetSize();
  const bool bRoot = doc.GetTagLine(0, "widl") != -1;
  if (!bRoot) {
    problems.push_back({0, "no-root",
                        "there is no widl root line: the library reads no service from this file"});
  }

  // Binding lines by name (the first one counts) and their closing lines,
  // matched as the line document matches them: per name, nested ones count.
  std::map<std::string, int> bindings;  // name -> line index of the first binding line
  // Works as a stack: a closing line takes off the binding opened last. With A opened, B opened
  // and one closing line, B is closed and A is reported.
  std::vector<int> open;                // indexes of binding lines not yet closed
  for (int i = 0; i < n; ++i) {
    CXMLLine* p = LineAt(doc, i);
    if (p->GetType() == XMLLINE_CLOSE && p->GetElement() == "binding") {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (!p->IsElementOK("binding")) continue;
    std::string name = Str(p->GetAttrValue("name"));
    auto it = bindings.find(name);
    // The map keeps the first line index, so a third binding of the same name also points to the
    // first.
    if (it != bindings.end()) {
      problems.push_back({p->GetSourceLine(), "duplicate-binding",
                          "binding \"" + name + "\" is also named at line " +
                              std::to_string(LineAt(doc, it->second)->GetSourceLine()) +
                              ": the library uses only the first"});
    } else {
      bindings.emplace(name, i);
    }
    // A binding line that closes itself never waits for a closing line.
    if (p->GetType() == XMLLINE_OPEN) open.push_back(i);
  }
  for (int i : open) {
    CXMLLine* p = LineAt(doc, i);
    problems.push_back({p->GetSourceLine(), "unclosed-binding",
                        "binding \"" + Str(p->GetAttrValue("name")) +
                            "\" has no closing line: the library reads it with no variables"});
  }

  // Service lines in document order.
  std::vector<int> services;
  for (int i = 0; i < n; ++i)
    if (LineAt(doc, i)->IsElementOK("service")) services.push_back(i);

  // Keys are lowered before they are compared, so services that differ only in letter case count
  // as duplicates here.
  std::map<std::string, int> keys;  // lowered key -> source line of the first
  // Without a root nothing is read from the start, so no service is listed and no missing binding
  // is said to be the stopping place.
  bool bStopped = !bRoot;
  for (size_t k = 0; k < services.size(); ++k) {
    CXMLLine* p = LineAt(doc, services[k]);
    CString name = Lowered(p->GetAttrValue("name"));
    CString extend = Lowered(p->GetAttrValue("extend"));
    CString provider = Lowered(p->GetAttrValue("provider"));
    const int line = p->GetSourceLine();
    CString key = KeyText(name, extend, provider);

    auto it = keys.find(Join(name, extend, provider));
    if (it != keys.end()) {
      problems.push_back({line, "duplicate-service",
                          "service " + Str(key) + " has the same key as the service at line " +
                              std::to_string(it->second) + ": the library finds only the first"});
    } else {
      keys.emplace(Join(name, extend, provider), line);
    }

    bool bMissing = false;
    const char* roles[2] = {"input", "output"};
    for (const char* role : roles) {
      CString ref = p->GetAttrValue(role);
      // An empty or absent role is no error. Binding names are compared as written, not lowered
      // like the key.
      if (ref.IsEmpty() || bindings.count(Str(ref))) continue;
      std::string text = "service " + Str(key) + " names " + role + " binding \"" + Str(ref) +
                         "\", which no binding line carries";
      if (!bStopped && !bMissing) {
        // With 5 services and the missing binding at k = 1, later is 5 - 1 - 1 = 3. The sentence
        // is added once per document: a second missing role or a later service gets the short
        // text.
        size_t later = services.size() - k - 1;
        text += ": reading stops here, so this service and the " + std::to_string(later) + " later service" +
                (later == 1 ? "" : "s") + " are lost to the reader";
      }
      problems.push_back({line, "missing-binding", text});
      bMissing = true;
    }
    // Set after both roles are checked and before the listing below, so the service that stops the
    // reader is itself not listed.
    if (bMissing) bStopped = true;
    if (!bStopped && pListed) pListed->push_back({name, extend, provider, line});
  }
}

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
  std::map<std::string, int> keys;
  for (int i = 0; i < n; ++i) {
    CXMLLine* p = LineAt(doc, i);
    if (!p->IsElementOK("service")) continue;
    CString name = p->GetAttrValue("name"), extend = p->GetAttrValue("extend"),
            provider = p->GetAttrValue("provider");
    const int line = p->GetSourceLine();
    // Index keys are compared as written, unlike in CheckWidl: entries that differ in letter case
    // are two entries.
    auto it = keys.find(Join(name, extend, provider));
    if (it != keys.end()) {
      problems.push_back({line, "duplicate-entry",
                          "entry " + Str(KeyText(name, extend, provider)) + " has the same key as the entry at line " +
                              std::to_string(it->second) +
                              ": lookups take this one, a refresh replaces only the first"});
    } else {
      keys.emplace(Join(name, extend, provider), line);
    }
    if (pEntries) pEntries->push_back({name, extend, provider, line});
  }
}

bool FindReaderStop(const CXMLDoc& doc, CProblem& stop) {
  std::vector<CProblem> all;
  CheckWidl(doc, all, nullptr);
  for (const CProblem& p : all) {
    // Depends on the words "reading stops here" in the message built by CheckWidl; change them in
    // both places. At most one finding fits, since a missing root keeps those words out of the
    // later messages. When none fits, stop is left as it was.
    if (p.strKind == "no-root" || (p.strKind == "missing-binding" &&
                                   p.strText.find("reading stops here") != std::string::npos)) {
      stop = p;
      return true;
    }
  }
  return false;
}

}  // namespace tarvik_cli
