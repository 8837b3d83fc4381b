/*
 * Compares two loaded line documents and can raise the version of services that changed without a
 * new one. DiffDocuments wraps both documents in CDocLines, pairs their services by key in
 * document order, and compares attributes and, for WIDL, the input and output bindings with their
 * variables. BumpVersions runs that diff and writes new versions into the new document, using the
 * line indexes the diff recorded. The helpers hold pointers into the documents' lines, so both
 * documents must stay loaded and unaltered while a diff runs.
 */
#include "cli/authoring/Diff.h"

#include <cstdio>
#include <deque>
#include <map>
#include <new>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "cli/authoring/KbJson.h"
#include "cli/authoring/Secrets.h"
#include "widl/WIDLNames.h"
#include "widl/WIDLWalk.h"

namespace tarvik_cli {

namespace {

std::string S(const CString& s) { return ToStdString(s); }
const CXMLLine* LineAt(const CXMLDoc& doc, int i) { return static_cast<const CXMLLine*>(doc.m_arrLines.GetAt(i)); }

CString Lowered(CString s) {
  s.MakeLower();  // ASCII letters only: trail bytes stay
  return s;
}

// The value of the first attribute of each name on a line (null line: none).
std::unordered_map<std::string, const CString*> FirstValues(const CXMLLine* p) {
  std::unordered_map<std::string, const CString*> r;
  if (!p) return r;
  r.reserve(static_cast<size_t>(p->GetAttrCount()));
  // emplace leaves an existing entry alone, which is what makes the first attribute of a name win.
  // The map stores addresses of the line's own values, so it must not outlive the line or a change
  // to it.
  for (int k = 0; k < p->GetAttrCount(); ++k) r.emplace(S(p->GetAttrName(k)), &p->GetAttrValueAt(k));
  return r;
}

// The attributes of a and b that differ, by name (the first of a name
// counts, as for the line's look-ups), in a's order and then b's; names in
// skip are left out. A null line has no attributes.
std::vector<CFieldChange> CompareAttrs(const CXMLLine* a, const CXMLLine* b, const std::set<std::string>& skip = {}) {
  std::vector<CFieldChange> r;
  const auto va = FirstValues(a), vb = FirstValues(b);
  std::unordered_set<std::string> seen;
  auto visit = [&](const CXMLLine* from) {
    if (!from) return;
    for (int k = 0; k < from->GetAttrCount(); ++k) {
      const CString& name = from->GetAttrName(k);
      std::string key = S(name);
      // Names met while visiting a are already in seen when b is visited, so the second visit adds
      // just the names that b alone has.
      if (skip.count(key) || !seen.insert(key).second) continue;
      auto ia = va.find(key), ib = vb.find(key);
      const CString* pOld = ia == va.end() ? nullptr : ia->second;
      const CString* pNew = ib == vb.end() ? nullptr : ib->second;
      // An attribute that is absent differs from one that is present but empty: the pointers tell
      // them apart here, and bOld and bNew carry the distinction to the caller.
      if (pOld && pNew && *pOld == *pNew) continue;
      CFieldChange c;
      c.strName = name;
      if (pOld) c.strOld = *pOld, c.bOld = true;
      if (pNew) c.strNew = *pNew, c.bNew = true;
      r.push_back(c);
    }
  };
  visit(a);
  visit(b);
  return r;
}

// Variables matched by name, those of one name in order.
std::vector<CVariableChange> CompareVariables(const std::vector<const CXMLLine*>& a,
                                              const std::vector<const CXMLLine*>& b, bool* pReordered) {
  std::vector<CVariableChange> r;
  // partner[i]: the variable of b that a[i] pairs with, -1 for none; the
  // variables of one name pair in order. owner[j] the other way round.
  std::vector<int> partner(a.size(), -1), owner(b.size(), -1);
  // A queue per name pairs duplicates first with first, second with second. With two variables
  // called x in a and one in b, the first x is paired and the second counts as removed.
  std::unordered_map<std::string, std::deque<int>> byName;
  for (size_t j = 0; j < b.size(); ++j) byName[S(b[j]->GetAttrValue("name"))].push_back(static_cast<int>(j));
  for (size_t i = 0; i < a.size(); ++i) {
    auto it = byName.find(S(a[i]->GetAttrValue("name")));
    if (it == byName.end() || it->second.empty()) continue;
    partner[i] = it->second.front();
    owner[static_cast<size_t>(partner[i])] = static_cast<int>(i);
    it->second.pop_front();
  }
  int last = -1;
  bool bReordered = false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (partner[i] < 0) continue;
    // Partners must rise along a for the order to be kept. Unpaired variables are skipped, so
    // adding or removing one is no reordering by itself. Old A, B, C against new C, A gives
    // partners 1, -1, 0: the 0 after 1 sets the flag.
    if (partner[i] < last) bReordered = true;
    last = partner[i];
  }
  if (pReordered) *pReordered = bReordered;
  // In the new order, removed ones where they stood in the old.
  size_t nextOld = 0;
  // Emits the unpaired old variables before upTo. nextOld never moves back, so each is emitted
  // once even when reordering makes later calls pass a smaller upTo. For old A, B, C and new C, A,
  // reaching C flushes up to 2 and reports B; the call for A then does nothing.
  auto flushRemoved = [&](size_t upTo) {
    for (; nextOld < upTo; ++nextOld) {
      if (partner[nextOld] >= 0) continue;
      CVariableChange c;
      c.strChange = "removed";
      c.strName = a[nextOld]->GetAttrValue("name");
      c.nOldLine = a[nextOld]->GetSourceLine();
      c.fields = CompareAttrs(a[nextOld], nullptr);
      c.bPassword = IsSecretVariable(a[nextOld]);
      r.push_back(c);
    }
  };
  for (size_t j = 0; j < b.size(); ++j) {
    const int i = owner[j];
    if (i >= 0) flushRemoved(static_cast<size_t>(i));
    CVariableChange c;
    c.strName = b[j]->GetAttrValue("name");
    c.nNewLine = b[j]->GetSourceLine();
    // Either side being secret marks the pair, so a variable that stops or starts being secret
    // still has its other value flagged.
    c.bPassword = IsSecretVariable(b[j]) || (i >= 0 && IsSecretVariable(a[static_cast<size_t>(i)]));
    if (i < 0) {
      c.strChange = "added";
      c.fields = CompareAttrs(nullptr, b[j]);
    } else {
      c.strChange = "changed";
      c.nOldLine = a[static_cast<size_t>(i)]->GetSourceLine();
      c.fields = CompareAttrs(a[static_cast<size_t>(i)], b[j]);
      // An unchanged pair yields no entry, but it has already done its part above by flushing the
      // removed variables that stood before it.
      if (c.fields.empty()) continue;
    }
    r.push_back(c);
  }
  flushRemoved(a.size());
  return r;
}

// The lines of one document the diff reads.
class CDocLines {
 public:
  // The binding a service line names in a role, as the reader finds it.
  struct CNamed {
    int nFirst = -1;  // its first binding line; -1 when no binding line carries the name
    std::vector<const CXMLLine*> variables;
  };

  // bWidl: a WIDL document, whose services' bindings the walk finds.
  CDocLines(const CXMLDoc& doc, bool bWidl) : m_doc(doc), m_match(PairLines(doc)) {
    if (!bWidl) return;
    struct CFinder : CWIDLWalkHandler {
      CDocLines& lines;
      explicit CFinder(CDocLines& l) : lines(l) {}
      bool Binding(int nService, int nRole, const CString&, const CWIDLBindingAt& at, bool) override {
        CNamed& named = lines.m_named[Slot(nService, nRole)];
        named.nFirst = at.nFirst;
        for (int k = 0; k < at.nVariables; ++k) named.variables.push_back(LineAt(lines.m_doc, at.pVariables[k]));
        return true;
      }
    } finder(*this);
    // Running out of memory would leave m_named partly filled, and bindings that exist would then
    // look missing, so it is raised as an exception. Other results pass, and a slot the walk did
    // not report reads as nFirst -1 in BindingOf.
    if (WalkWidlDoc(doc, finder) == WIDL_INIT_NO_MEMORY) throw std::bad_alloc();
  }
  // The first line of element e, or null.
  const CXMLLine* First(const char* e) const {
    const int i = m_doc.GetTagLine(0, e);
    return i < 0 ? nullptr : LineAt(m_doc, i);
  }
  // The variable lines inside the block opened at line i.
  std::vector<const CXMLLine*> Variables(int i) const {
    std::vector<const CXMLLine*> r;
    if (i < 0) return r;
    // The matching line is an exclusive end. A value not above i makes the loop empty, so such a
    // block yields no variables.
    const int end = m_match[static_cast<size_t>(i)];
    for (int k = i + 1; k < end; ++k)
      if (LineAt(m_doc, k)->IsElementOK("variable")) r.push_back(LineAt(m_doc, k));
    return r;
  }
  // The binding service line nService names in nRole (WIDL_ROLE_); nFirst
  // -1 when it names none or one no binding line carries.
  const CNamed& BindingOf(int nService, int nRole) const {
    // Shared empty result, static so that the returned reference stays valid after the call.
    static const CNamed none;
    auto it = m_named.find(Slot(nService, nRole));
    return it == m_named.end() ? none : it->second;
  }
  const CXMLLine* Line(int i) const { return i < 0 ? nullptr : LineAt(m_doc, i); }
  // The indexes of the service lines.
  std::vector<int> Services() const {
    std::vector<int> r;
    for (int i = 0; i < m_doc.GetLineCount(); ++i)
      if (LineAt(m_doc, i)->IsElementOK("service")) r.push_back(i);
    return r;
  }
  int Index(const char* e) const { return m_doc.GetTagLine(0, e); }

 private:
  // Gives a service two neighbouring slots: service 7 has 14 and 15. Slots stay distinct only
  // while nRole is 0 or 1. The widening comes before the multiplication so that a large index
  // cannot overflow int.
  static long long Slot(int nService, int nRole) { return static_cast<long long>(nService) * 2 + nRole; }

  const CXMLDoc& m_doc;
  std::vector<int> m_match;
  std::map<long long, CNamed> m_named;  // by Slot
};

const char* RoleAttr(int nRole) { return nRole == WIDL_ROLE_INPUT ? tarvik_widl::kAttrInput : tarvik_widl::kAttrOutput; }

// nRole's bindings of the old service line at index sa and the new one at sb.
CBindingChange CompareBinding(int nRole, const CDocLines& a, int sa, const CDocLines& b, int sb) {
  CBindingChange c;
  c.strRole = RoleAttr(nRole);
  const CString na = a.Line(sa)->GetAttrValue(c.strRole.c_str()), nb = b.Line(sb)->GetAttrValue(c.strRole.c_str());
  // Neither service names a binding in this role: strChange stays empty, which Differs takes as no
  // change.
  if (na.IsEmpty() && nb.IsEmpty()) return c;
  const CDocLines::CNamed& ba = a.BindingOf(sa, nRole);
  const CDocLines::CNamed& bb = b.BindingOf(sb, nRole);
  c.bMissingOld = !na.IsEmpty() && ba.nFirst < 0;
  c.bMissingNew = !nb.IsEmpty() && bb.nFirst < 0;
  // Chosen from the presence of the names alone, so "changed" is provisional: two identical
  // bindings get it too, and Differs sorts them out afterwards.
  c.strChange = na.IsEmpty() ? "added" : nb.IsEmpty() ? "removed" : "changed";
  // The binding's own name is left out, so renaming a binding without altering its content is no
  // binding change. The rename still shows among the service line's fields, through its input or
  // output attribute.
  c.fields = CompareAttrs(a.Line(ba.nFirst), b.Line(bb.nFirst), {tarvik_widl::kAttrName});
  c.variables = CompareVariables(ba.variables, bb.variables, &c.bReordered);
  return c;
}

bool Differs(const CBindingChange& c) {
  if (c.strChange.empty()) return false;
  if (c.strChange != "changed") return true;
  return c.bMissingOld != c.bMissingNew || !c.fields.empty() || !c.variables.empty() || c.bReordered;
}

struct CKeyed {
  CString name, extend, provider;
  const CXMLLine* pLine;
  int nIndex;
};

// With bFold, services whose keys differ in ASCII case alone still pair up, and the diff reports
// the lowered key. pLine keeps the original spelling, so the case change itself appears as a field
// change.
std::vector<CKeyed> Keyed(const CDocLines& d, bool bFold) {
  std::vector<CKeyed> r;
  for (int i : d.Services()) {
    const CXMLLine* p = d.Line(i);
    CKeyed k{p->GetAttrValue("name"), p->GetAttrValue("extend"), p->GetAttrValue("provider"), p, i};
    if (bFold) {
      k.name = Lowered(k.name);
      k.extend = Lowered(k.extend);
      k.provider = Lowered(k.provider);
    }
    r.push_back(k);
  }
  return r;
}

// The "0000" default applies to the WIDL attribute alone; an index entry without a version keeps
// an empty string. A service going from no ver to "0000" therefore counts as having the same
// version.
CString Version(const CXMLLine* p, const char* attr) {
  CString v = p->GetAttrValue(attr);
  return v.IsEmpty() && std::string(attr) == tarvik_widl::kAttrVer ? CString("0000") : v;
}

}  // namespace

CDocumentDiff DiffDocuments(const CXMLDoc& oldDoc, const CXMLDoc& newDoc, const std::string& kind) {
  CDocumentDiff d;
  d.strKind = kind;
  const bool bWidl = kind == tarvik_widl::kTagWidl;
  const CDocLines a(oldDoc, bWidl), b(newDoc, bWidl);
  d.root = CompareAttrs(a.First(kind.c_str()), b.First(kind.c_str()));
  if (!bWidl) {
    d.auth = CompareAttrs(a.First("auth"), b.First("auth"));
    d.query = CompareVariables(a.Variables(a.Index("input")), b.Variables(b.Index("input")), nullptr);
  }
  const char* verAttr = bWidl ? tarvik_widl::kAttrVer : "version";

  std::vector<CKeyed> ka = Keyed(a, bWidl), kb = Keyed(b, bWidl);
  // Old services by key; those of one key are paired in order.
  std::map<std::string, std::deque<size_t>> byKey;
  // The separator keeps different keys from running together: without it, name "ab" with extend
  // "c" would equal name "a" with extend "bc".
  auto keyOf = [](const CKeyed& k) { return S(k.name) + '\x01' + S(k.extend) + '\x01' + S(k.provider); };
  for (size_t i = 0; i < ka.size(); ++i) byKey[keyOf(ka[i])].push_back(i);
  std::vector<bool> used(ka.size(), false);
  for (const CKeyed& n : kb) {
    int match = -1;
    auto it = byKey.find(keyOf(n));
    if (it != byKey.end() && !it->second.empty()) {
      match = static_cast<int>(it->second.front());
      it->second.pop_front();
      used[static_cast<size_t>(match)] = true;
    }
    CServiceChange c;
    c.strName = n.name;
    c.strExtend = n.extend;
    c.strProvider = n.provider;
    c.strNewVersion = Version(n.pLine, verAttr);
    c.nNewLine = n.pLine->GetSourceLine();
    c.nNewIndex = n.nIndex;
    if (match < 0) {
      c.strChange = "added";
      c.fields = CompareAttrs(nullptr, n.pLine);
      if (bWidl) {
        for (int role = WIDL_ROLE_INPUT; role <= WIDL_ROLE_OUTPUT; ++role) {
          CBindingChange bc;
          bc.strRole = RoleAttr(role);
          // A role the added service does not name gets no entry, whereas a name without a binding
          // line gets one with bMissingNew set.
          if (n.pLine->GetAttrValue(bc.strRole.c_str()).IsEmpty()) continue;
          const CDocLines::CNamed& bb = b.BindingOf(n.nIndex, role);
          bc.strChange = "added";
          bc.bMissingNew = bb.nFirst < 0;
          bc.fields = CompareAttrs(nullptr, b.Line(bb.nFirst), {tarvik_widl::kAttrName});
          bc.variables = CompareVariables({}, bb.variables, nullptr);
          c.bindings.push_back(bc);
        }
      }
      d.services.push_back(c);
      continue;
    }
    const CKeyed& o = ka[static_cast<size_t>(match)];
    c.strChange = "changed";
    c.strOldVersion = Version(o.pLine, verAttr);
    c.nOldLine = o.pLine->GetSourceLine();
    c.fields = CompareAttrs(o.pLine, n.pLine);
    if (bWidl) {
      for (int role = WIDL_ROLE_INPUT; role <= WIDL_ROLE_OUTPUT; ++role) {
        CBindingChange bc = CompareBinding(role, a, o.nIndex, b, n.nIndex);
        if (Differs(bc)) c.bindings.push_back(bc);
      }
    }
    // Pairs without any difference are dropped here, before the version test, so bVersionUnchanged
    // is set only on services that did change.
    if (c.fields.empty() && c.bindings.empty()) continue;
    c.bVersionUnchanged = bWidl && c.strOldVersion == c.strNewVersion;
    d.services.push_back(c);
  }
  // Whatever no new service claimed was removed; these follow the added and changed services, in
  // old document order.
  for (size_t i = 0; i < ka.size(); ++i) {
    if (used[i]) continue;
    CServiceChange c;
    c.strChange = "removed";
    c.strName = ka[i].name;
    c.strExtend = ka[i].extend;
    c.strProvider = ka[i].provider;
    c.strOldVersion = Version(ka[i].pLine, verAttr);
    c.nOldLine = ka[i].pLine->GetSourceLine();
    d.services.push_back(c);
  }
  return d;
}

// Accepts an empty version or exactly four digits and keeps the zero padding: "0009" becomes
// "0010". "12", "00a1" and "9999" return false, the last because its successor needs five digits,
// and next is then left as it was.
bool NextVersion(const CString& v, CString& next) {
  if (v.IsEmpty()) {
    next = "0001";
    return true;
  }
  if (v.GetLength() != 4) return false;
  int number = 0;
  for (int i = 0; i < 4; ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    number = number * 10 + (v[i] - '0');
  }
  if (number >= 9999) return false;
  char text[16];
  snprintf(text, sizeof text, "%04d", number + 1);
  next = text;
  return true;
}

// Works in two passes so that it is all or nothing: one version that cannot be raised returns
// false before newDoc is touched. bumps is filled even then, and an empty strNew marks the
// services that stood in the way.
bool BumpVersions(const CXMLDoc& oldDoc, CXMLDoc& newDoc, std::vector<CVersionBump>& bumps) {
  bumps.clear();
  const CDocumentDiff d = DiffDocuments(oldDoc, newDoc, tarvik_widl::kTagWidl);
  bool bAll = true;
  for (const CServiceChange& s : d.services) {
    if (!s.bVersionUnchanged) continue;
    CVersionBump b{s.strName, s.strExtend, s.strProvider, CString(), CString(), s.nNewLine};
    const CString* pVer = LineAt(newDoc, s.nNewIndex)->FindAttrValue(tarvik_widl::kAttrVer);
    b.strOld = pVer ? *pVer : CString();
    if (!NextVersion(b.strOld, b.strNew)) {
      b.strNew = CString();
      bAll = false;
    }
    if (b.strOld.IsEmpty()) b.strOld = s.strOldVersion;  // an absent ver reads as "0000"
    bumps.push_back(b);
  }
  if (!bAll) return false;
  // k advances in step with the first pass because both loops apply the same filter to the same
  // list. The indexes stay good since setting an attribute does not move lines.
  size_t k = 0;
  for (const CServiceChange& s : d.services) {
    if (!s.bVersionUnchanged) continue;
    CXMLLine* p = static_cast<CXMLLine*>(newDoc.m_arrLines.GetAt(s.nNewIndex));
    p->SetAttrValue(tarvik_widl::kAttrVer, bumps[k++].strNew);  // appended when absent
  }
  return true;
}

}  // namespace tarvik_cli
