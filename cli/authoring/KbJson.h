// A knowledge base or an index as JSON, and back: every line in document
// order with every attribute in its order, so that a file the library wrote
// comes back byte for byte. The format is described in docs/kb-json.md.
#pragma once

#include <string>
#include <vector>

#include "linedoc/XMLDoc.h"

namespace tarvik_cli {

// The version written into "version"; ImportJson reads this one only.
constexpr int kKbJsonVersion = 1;

// The document as JSON text (UTF-8, indented, ending in a line break). kind
// is "widl" or "ukdl" (written into "kind"). Blocks nest 64 deep at most;
// deeper ones are written line by line ("open" and "close" entries).
std::string ExportJson(const CXMLDoc& doc, const std::string& strKind);

// Builds the lines that strJson describes into doc (which must hold no
// lines). true when they are built and, written and read back by the line
// document, are the same lines again. false otherwise, with doc left
// without lines and strError saying where (a path such as
// "lines[2].lines[0].variable.nullock") and why, in ASCII but for names
// taken from the JSON (UTF-8). strKind receives the document's "kind".
// *pEncoding (when given) is set true when the failure is a text that code
// page 936 cannot hold, false for any other.
bool ImportJson(const std::string& strJson, CXMLDoc& doc, std::string& strKind, std::string& strError,
                bool* pEncoding = nullptr);

// For every line, the index of the line that closes it (counting nested
// lines of the same element, as CXMLDoc::GetMatchTagLine does), or -1.
std::vector<int> PairLines(const CXMLDoc& doc);

}  // namespace tarvik_cli
