// Knowledge bases and indexes saved as UTF-8, rewritten in code page 936.
#pragma once

#include <string>
#include <vector>

#include "linedoc/XMLDoc.h"

namespace tarvik_cli {

// A character of the UTF-8 file that stops the conversion: its physical
// line and column (1-based, in characters) and what it is, in ASCII ("the
// character U+1F600", "the bytes \\xC3 (not UTF-8)").
struct CConvertProblem {
  int nLine = 0;
  int nColumn = 0;
  std::string strWhat;
};

enum class ConvertResult {
  kOK,
  kNotUTF8,       // bytes that are not UTF-8 (problems say where), or a UTF-16 file
  kUnmappable,    // characters code page 936 lacks (problems say where; at most 20)
  kMalformed,     // converted, the text is not a line document (doc's load error says where)
};

// Converts strFile (UTF-8, with or without a byte-order mark) into the lines
// of doc (which must hold none): the same lines in code page 936, with the
// encoding named by an XML declaration, if any, changed to GBK. On any
// result but kOK doc is left without lines.
ConvertResult ConvertFromUTF8(const std::string& strFile, CXMLDoc& doc, std::vector<CConvertProblem>& problems);

}  // namespace tarvik_cli
