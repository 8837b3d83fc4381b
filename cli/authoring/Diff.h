// What changed between two knowledge bases, or two indexes, service by
// service: the service lines matched by their key (in a knowledge base as
// its line lookups match them, ASCII letters folded and trail bytes never;
// in an index exactly, as the index compares), then their attributes, and
// for a knowledge base the variables of the bindings each service names.
// Other lines (comments, lines the reader skips) are not compared.
#pragma once

#include <string>
#include <vector>

#include "linedoc/XMLDoc.h"
#include "platform/platform.h"

namespace tarvik_cli {

// One attribute that differs: absent on a side when its flag is false.
struct CFieldChange {
  CString strName;
  CString strOld, strNew;
  bool bOld = false, bNew = false;
};

// A variable of a binding (or of the index's query form) that was added,
// removed or changed; matched by its "name", those of one name in order.
struct CVariableChange {
  std::string strChange;  // "added", "removed", "changed"
  CString strName;
  int nOldLine = 0, nNewLine = 0;  // physical lines, 0 on the side that lacks it
  std::vector<CFieldChange> fields;  // changed: the attributes that differ; added/removed: all of them
  bool bPassword = false;            // its usage is PASSWORD on either side
};

// The binding a service names in one role ("input" or "output").
struct CBindingChange {
  std::string strRole;
  // "changed" (the same binding, or its copy under another name, with other
  // lines), "added" (only the new service names one), "removed".
  std::string strChange;
  std::vector<CFieldChange> fields;  // of the binding line, "name" aside (the service's field says it)
  std::vector<CVariableChange> variables;
  bool bReordered = false;  // the same variables in another order
  bool bMissingOld = false, bMissingNew = false;  // named, but no binding line carries that name
};

struct CServiceChange {
  std::string strChange;  // "added", "removed", "changed"
  CString strName, strExtend, strProvider;  // the key, as the reader holds it (lower case)
  CString strOldVersion, strNewVersion;       // "" on the side that lacks it
  int nOldLine = 0, nNewLine = 0;
  int nNewIndex = -1;  // the service line's index among the new document's lines, -1 for none
  std::vector<CFieldChange> fields;
  std::vector<CBindingChange> bindings;
  // A knowledge base's service that changed while its "ver" stayed: a
  // client holding that version never takes the new definition, since the
  // refresh compares versions only.
  bool bVersionUnchanged = false;
};

struct CDocumentDiff {
  std::string strKind;                   // "widl" or "ukdl"
  std::vector<CFieldChange> root;        // attributes of the root line
  std::vector<CFieldChange> auth;        // index: the auth line
  std::vector<CVariableChange> query;    // index: the query form's variables
  std::vector<CServiceChange> services;  // in the new document's order, then the removed ones
  bool Same() const { return root.empty() && auth.empty() && query.empty() && services.empty(); }
};

// Compares two loaded documents of one kind ("widl" or "ukdl").
CDocumentDiff DiffDocuments(const CXMLDoc& oldDoc, const CXMLDoc& newDoc, const std::string& strKind);

// The version after v, for raising a service's "ver": four ASCII digits
// below 9999 give the next four ("0003" -> "0004"), an empty v (read as
// "0000") gives "0001". false for anything else (9999, not four digits),
// with next untouched.
bool NextVersion(const CString& v, CString& next);

// One service whose version a bump raises, or cannot.
struct CVersionBump {
  CString strName, strExtend, strProvider;  // the key, as the reader holds it
  CString strOld, strNew;                   // strNew empty when it cannot be raised
  int nLine = 0;                            // the service line in the new file
};

// Raises, in newDoc (a WIDL knowledge base), the "ver" of every service
// that differs from oldDoc with its version unchanged. bumps receives each
// such service in the new document's order. true when every one could be
// raised (then newDoc holds the new versions; nothing to do is true with
// bumps empty); false when at least one cannot (its strNew empty), and
// then newDoc is unchanged.
bool BumpVersions(const CXMLDoc& oldDoc, CXMLDoc& newDoc, std::vector<CVersionBump>& bumps);

}  // namespace tarvik_cli
