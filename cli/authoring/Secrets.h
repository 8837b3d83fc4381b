// What counts as a secret, for every output of every command: a service
// line's authuser and authpass, and the value of a variable whose usage is
// PASSWORD in any letter case (as the application takes it). A secret's
// value is shown as kMaskedSecret unless the user asks for secrets; no
// message quotes one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "linedoc/XMLDoc.h"
#include "platform/platform.h"

namespace tarvik_cli {

// What a masked secret is shown as.
inline constexpr char kMaskedSecret[] = "********";

// True for a usage that makes a variable's value secret: "PASSWORD", ASCII
// letters in any case.
inline bool IsPasswordUsage(const CString& usage) { return usage.CompareNoCase("PASSWORD") == 0; }

// True for the name of a service line's attribute that holds a secret.
inline bool IsSecretServiceAttr(const CString& name) { return name == "authuser" || name == "authpass"; }

// True for a variable line whose value is secret: its (first) usage is a
// password's. False for a null line.
inline bool IsSecretVariable(const CXMLLine* p) {
  if (!p || !p->IsElementOK("variable")) return false;
  const CString* usage = p->FindAttrValue("usage");
  return usage && IsPasswordUsage(*usage);
}

// True when the attribute named name of line holds a secret: authuser or
// authpass of a service line, the value of a secret variable.
inline bool IsSecretAttr(const CXMLLine& line, const CString& name) {
  if (line.IsElementOK("service")) return IsSecretServiceAttr(name);
  return name == "value" && IsSecretVariable(&line);
}

// True when byte nAt of strLine, a physical line of a file not yet read as
// a document (UTF-8 or code page 936: the markup is ASCII in both), lies
// inside the value of a secret attribute: authuser or authpass, or the
// value of a tag whose usage is a password's; a value whose tag began on an
// earlier line counts as secret when it is a "value" (its usage may stand
// there). For messages about such bytes, which must not show them.
inline bool InSecretValue(const std::string& strLine, size_t nAt) {
  struct CAttr {
    std::string name;
    size_t begin, end;  // the value's bytes
    size_t tag;         // the tag it belongs to
  };
  std::vector<CAttr> attrs;
  std::vector<bool> opened{false};  // tag 0: one begun on an earlier line
  size_t tag = 0;
  bool inTag = true;
  const std::string& s = strLine;
  const size_t n = s.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  for (size_t i = 0; i < n;) {
    const char c = s[i];
    if (c == '<') {  // a tag and its name
      tag = opened.size();
      opened.push_back(true);
      inTag = true;
      ++i;
      if (i < n && s[i] == '/') ++i;
      while (i < n && !space(s[i]) && s[i] != '>' && s[i] != '/') ++i;
      continue;
    }
    if (c == '>') {
      inTag = false;
      ++i;
      continue;
    }
    if (!inTag || space(c) || c == '/' || c == '?') {
      ++i;
      continue;
    }
    // name = "value" or 'value'
    const size_t b = i;
    while (i < n && !space(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '<' && s[i] != '/') ++i;
    if (i == b) {
      ++i;
      continue;
    }
    const std::string name = s.substr(b, i - b);
    size_t j = i;
    while (j < n && space(s[j])) ++j;
    if (j >= n || s[j] != '=') continue;
    ++j;
    while (j < n && space(s[j])) ++j;
    if (j >= n || (s[j] != '"' && s[j] != '\'')) {
      i = j;
      continue;
    }
    const char quote = s[j++];
    size_t e = s.find(quote, j);
    if (e == std::string::npos) e = n;
    attrs.push_back({name, j, e, tag});
    i = e < n ? e + 1 : n;
  }
  for (const CAttr& a : attrs) {
    if (nAt < a.begin || nAt >= a.end) continue;
    if (IsSecretServiceAttr(CString(a.name.c_str()))) return true;
    if (a.name != "value") return false;
    if (!opened[a.tag]) return true;  // its usage may stand on an earlier line
    for (const CAttr& u : attrs) {
      if (u.tag != a.tag || u.name != "usage") continue;
      const std::string v = s.substr(u.begin, u.end - u.begin);
      return IsPasswordUsage(CString(v.data(), static_cast<int>(v.size())));  // the first usage counts
    }
    return false;
  }
  return false;
}

}  // namespace tarvik_cli
