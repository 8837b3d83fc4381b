// "-" where a command takes a file: standard input where it reads one,
// standard output where it writes one, as other tools have it. Reading
// standard input keeps the document size limit of a file.
#pragma once

#include <string>

#include "cli/Failure.h"
#include "linedoc/XMLDoc.h"

namespace tarvik_cli {

// True for "-".
bool IsStdStream(const std::string& strPath);

// strPath as messages name it, in code page 936: "standard input" (or
// "standard output" when !bInput) for "-".
std::string PathText(const std::string& strPath, bool bInput = true);

// The bytes of the file strPath, or of standard input for "-", at most
// CXMLDoc::GetMaxDocumentSize(). false with failure set (exit 3) when they
// cannot be read or are more.
bool ReadInput(const std::string& strPath, CString& strBytes, CFailure& failure);

// Loads the file strPath, or standard input for "-", into doc. false with
// failure set (exit 3) when it does not load, with the reason and line.
bool LoadInput(const std::string& strPath, CXMLDoc& doc, CFailure& failure);

// Writes the n bytes at p to standard output unconverted. false when not
// all were written.
bool WriteStdout(const char* p, size_t n);

// Writes doc as the library writes it: to standard output for "-", else
// saved atomically as strPath. false with failure set (exit 3, the reason;
// a file that was there is as it was) when that fails.
bool WriteDocument(CXMLDoc& doc, const std::string& strPath, CFailure& failure);

}  // namespace tarvik_cli
