// Two knowledge bases (or indexes) line by line, as unified hunks with line
// numbers, the way git diff shows files: each document's lines as the
// library writes them (one tag per line), decoded to UTF-8, secrets masked.
#pragma once

#include <string>
#include <vector>

#include "linedoc/XMLDoc.h"

namespace tarvik_cli {

// The lines of doc as the library writes them (without line breaks), in
// UTF-8: bytes that are no code-page-936 text are written \xNN (and, on such
// a line, a backslash \\). Every secret value (Secrets.h) is written as
// kMaskedSecret unless bShowSecrets.
std::vector<std::string> ShownLines(const CXMLDoc& doc, bool bShowSecrets);

// The unified diff of a and b with nContext lines of context around each
// change: "--- strOldName", "+++ strNewName", then hunks headed
// "@@ -l,n +l,n @@" (",1" left out, an empty side numbered by the line
// before it), each line ending in "\n". "" when a and b are the same. The
// changes are the fewest that turn a into b, unless that search would take
// too long (many changes in large files): then a run that differs is shown
// as removed and added whole, still a correct diff. When pShownA and pShownB
// are given (as many lines as a and b), a line is compared as a or b holds
// it and written as they hold it: a line whose secret changed is shown
// removed and added, masked.
std::string UnifiedDiff(const std::vector<std::string>& a, const std::vector<std::string>& b,
                        const std::string& strOldName, const std::string& strNewName, size_t nContext = 3,
                        const std::vector<std::string>* pShownA = nullptr,
                        const std::vector<std::string>* pShownB = nullptr);

}  // namespace tarvik_cli
