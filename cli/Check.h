// What the library would trip on in a knowledge-base file, found by reading
// the file's lines with the library's own rules.
#pragma once

#include <string>
#include <vector>

#include "linedoc/XMLDoc.h"
#include "platform/platform.h"

namespace tarvik_cli {

// One finding: the physical line of the file (0 when none applies), a
// short kind for JSON and a sentence in code page 936.
struct CProblem {
  int nLine = 0;
  std::string strKind;
  std::string strText;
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
// later services are lost to it), services with the same key, binding
// lines with the same name, bindings without a closing line. Appends to
// problems; when pListed is given, appends the keys the reader lists
// (lower-cased, as the reader holds them).
void CheckWidl(const CXMLDoc& doc, std::vector<CProblem>& problems, std::vector<CKeyAt>* pListed);

// Checks a loaded UKDL index: no `ukdl` root at line 0, no `auth` line
// (the opening fails), an `input` line without a closing line, `service`
// lines with the same key. Appends to problems; when pEntries is given,
// appends the key of every `service` line, as the index holds it.
void CheckUkdl(const CXMLDoc& doc, std::vector<CProblem>& problems, std::vector<CKeyAt>* pEntries);

// The place where the WIDL reader stops (no root, or the first service that
// names a missing binding); false when it reads every service.
bool FindReaderStop(const CXMLDoc& doc, CProblem& stop);

// The kind of a loaded document by its first element line: "ukdl", "widl"
// or "" for neither.
std::string DocumentKind(const CXMLDoc& doc);

}  // namespace tarvik_cli
