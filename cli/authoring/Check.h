// What the library would trip on in a knowledge-base file, found by reading
// the file's lines with the library's own rules.
#pragma once

#include <string>
#include <vector>

#include "linedoc/XMLDoc.h"
#include "platform/platform.h"

namespace tarvik_cli {

// One finding: the physical line of the file (0 when none applies), a
// short kind for JSON, a sentence in code page 936 and its severity:
// "error" (what the library trips on: exit status 1), "warning" (a risk
// or a doubt: exit status 1 only with --strict) or "note".
struct CProblem {
  int nLine = 0;
  std::string strKind;
  std::string strText;
  std::string strSeverity = "error";
};

// A service key with the physical line of the service line that holds it.
struct CKeyAt {
  CString strName, strExtend, strProvider;
  int nLine = 0;
};

// "name (extend, provider)", for messages.
CString KeyText(const CString& name, const CString& extend, const CString& provider);

// Checks a loaded WIDL document: a missing `widl` root, services naming a
// binding no binding line carries (the first one stops the reader, so all
// later services are lost to it), the service at which the variables the
// reader copies would pass its copy limit (CWIDLDoc::GetMaxVariableCopies;
// it stops there too), services with the same key, binding lines with the
// same name, bindings without a closing line. Its cost grows with the
// document's lines, however many services share a binding. Appends to
// problems; when pListed is given, appends the keys the reader lists
// (lower-cased, as the reader holds them).
void CheckWidl(const CXMLDoc& doc, std::vector<CProblem>& problems, std::vector<CKeyAt>* pListed);

// Checks a loaded UKDL index: no `ukdl` root at line 0, no `auth` line
// (the opening fails), an `input` line without a closing line, `service`
// lines with the same key. Appends to problems; when pEntries is given,
// appends the key of every `service` line, as the index holds it.
void CheckUkdl(const CXMLDoc& doc, std::vector<CProblem>& problems, std::vector<CKeyAt>* pEntries);

// Where and why the WIDL reader stopped, from what the reader kept: its
// WIDL_INIT_ code (nStop), the index of the service line it did not read
// (nIndex, -1 for none) and the copy limit it applied (nLimit). The finding
// is the one CheckWidl makes there, found without reading the document
// again: no more than a walk of its lines, holding nothing.
void ReaderStopAt(const CXMLDoc& doc, int nStop, int nIndex, size_t nLimit, CProblem& stop);

// The kind of a loaded document by its first element line: "ukdl", "widl"
// or "" for neither.
std::string DocumentKind(const CXMLDoc& doc);

// True for a document in the upper-case WIDL dialect (WIDL, SERVICE,
// BINDING, VARIABLE), which the library does not read.
bool IsUpperCaseDialect(const CXMLDoc& doc);

// Elements and attributes that the format of kind ("widl" or "ukdl") does
// not have, each with its line and the nearest known name when one is
// near: an error when it is near (a misspelling the library drops without
// a word), a warning otherwise.
void CheckNames(const CXMLDoc& doc, const std::string& kind, std::vector<CProblem>& problems);

// The encoding of a file's bytes: a byte-order mark, an XML declaration
// naming an encoding other than code page 936, text that reads as UTF-8 and
// is improbable as code page 936 (all errors: "looks like UTF-8: convert it
// with tarvik convert --from utf-8"), and byte sequences that are not code
// page 936, with their lines.
void CheckEncoding(const std::string& strFile, std::vector<CProblem>& problems);

// Bindings that several service lines name (notes, with the services).
void CheckSharedBindings(const CXMLDoc& doc, std::vector<CProblem>& problems);

// Definitions that put users at risk (warnings): a service with a
// PASSWORD variable whose url is not https, a stored value for a PASSWORD
// variable, a url whose host lies outside the provider's domain.
void CheckRisks(const CXMLDoc& doc, std::vector<CProblem>& problems);

// What a loaded document of kind ("widl" or "ukdl") has against the format,
// beyond what CheckWidl and CheckUkdl find: the upper-case dialect (then
// nothing else), unknown names, and for a knowledge base shared bindings
// and risky definitions.
void CheckFormat(const CXMLDoc& doc, const std::string& kind, std::vector<CProblem>& problems);

// The edit distance between two names, ASCII letters folded.
size_t NameDistance(const std::string& a, const std::string& b);

}  // namespace tarvik_cli
