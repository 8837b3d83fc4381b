// What counts as a secret, for every output of every command: a service
// line's authuser and authpass, and the value of a variable whose usage is
// PASSWORD in any letter case (as the application takes it). A secret's
// value is shown as kMaskedSecret unless the user asks for secrets; no
// message quotes one.
#pragma once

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

}  // namespace tarvik_cli
