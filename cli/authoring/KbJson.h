// A knowledge base or an index as JSON, and back: every line in document
// order with every attribute in its order, so that a file the library wrote
// comes back byte for byte. The format is described in docs/kb-json.md.
// Both directions stream: the export writes its text piece by piece as it
// walks the lines, the import builds lines as it reads the text, and
// neither holds a tree of the whole JSON document.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "linedoc/XMLDoc.h"

namespace tarvik_cli {

// The version written into "version"; ImportJson reads this one only.
constexpr int kKbJsonVersion = 1;

// Receives the JSON text in pieces, in order; returns false to stop the
// export (a write failed).
using JsonSink = std::function<bool(const char* p, size_t n)>;

// Writes the document as JSON text (UTF-8, indented, ending in a line
// break) to sink. kind is "widl" or "ukdl" (written into "kind"). Blocks
// nest 64 deep at most; deeper ones are written line by line ("open" and
// "close" entries). With bMaskSecrets every secret value (Secrets.h) is
// written as "********", so that the text no longer imports as the same
// document. false when the sink refused a piece (the text is then cut
// short); true otherwise.
bool WriteJson(const CXMLDoc& doc, const std::string& strKind, const JsonSink& sink, bool bMaskSecrets = false);

// WriteJson into a string.
std::string ExportJson(const CXMLDoc& doc, const std::string& strKind, bool bMaskSecrets = false);

// Builds the lines that the JSON text p[0..n) describes into doc (which
// must hold no lines). true when they are built and, each written and read
// back by the line document, are the same lines again. false otherwise,
// with doc left without lines and strError saying where (a path such as
// "lines[2].lines[0].variable.nullock", and for text that is not JSON the
// line and column too) and why, in ASCII but for names taken from the JSON
// (UTF-8); it never quotes a value of the JSON. strKind receives the
// document's "kind". *pEncoding (when given) is set true when the failure
// is a text that code page 936 cannot hold, false for any other.
bool ImportJson(const char* p, size_t n, CXMLDoc& doc, std::string& strKind, std::string& strError,
                bool* pEncoding = nullptr);
inline bool ImportJson(const std::string& strJson, CXMLDoc& doc, std::string& strKind, std::string& strError,
                       bool* pEncoding = nullptr) {
  return ImportJson(strJson.data(), strJson.size(), doc, strKind, strError, pEncoding);
}

// ImportJson of the text read from f to its end. A text of more than nMax
// bytes is refused (*pTooLarge set, when given) once that many are read; a
// failed read is refused too, and neither fault is the JSON's.
bool ImportJson(std::FILE* f, size_t nMax, CXMLDoc& doc, std::string& strKind, std::string& strError,
                bool* pEncoding = nullptr, bool* pTooLarge = nullptr);

// For every line, the index of the line that closes it (counting nested
// lines of the same element, as CXMLDoc::GetMatchTagLine does), or -1.
std::vector<int> PairLines(const CXMLDoc& doc);

}  // namespace tarvik_cli
