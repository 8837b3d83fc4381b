// Generator of realistic knowledge bases for the benchmarks.
//
// Service i is a pure function of i: a key that no other index shares, a
// version, a url and header with characters that need escaping, and an input
// binding of 3 to 8 variables whose values are GBK text. Files are written by
// the library itself (lines built with CXMLLine, saved with SaveXMLDocAs), in
// the block layout that CWIDLDoc::AddService writes.
#pragma once

#include <string>
#include <vector>

#include "widl/WIDLDoc.h"

namespace kbgen {

// The key of service i, in lower case as the reader lists it.
struct Key {
  CString name, extend, provider;
};
Key KeyOf(int i);

// The version service i carries in generated files ("%04d").
CString VersionOf(int i);

// Service i as a record, with m_strInput and its binding named bindingNum.
// When zeroVersion is true m_strVer is "0000" (what AddService writes for
// a new service), otherwise VersionOf(i).
void MakeService(int i, const CString& bindingNum, bool zeroVersion, CWIDLService& out);

// Appends the lines of service i's block (service line, binding line, its
// variable lines, "</binding>") to lines, built with doc's line context.
// With zeroVersion the lines are those AddService writes (every attribute
// the reader reads); otherwise the shorter lines of a web knowledge base.
// The caller hands them to the document.
void AppendServiceBlock(const CXMLDoc& doc, int i, const CString& bindingNum, bool zeroVersion,
                        CPtrArray& lines);

// Replaces doc's content by a knowledge base holding the services listed in
// ids, in that order; the k-th block gets binding number "%04d" of k.
void BuildKB(CWIDLDoc& doc, const std::vector<int>& ids, bool zeroVersion = false);

// Knowledge bases of n services that stress the pairing of bindings with
// their closing lines; each service k names its own binding, whose opening
// line follows the service line.
// Nested: each binding opens inside the previous one; the innermost holds
// the variables of service 0 and the n closing lines come last, so every
// service reads those few variables.
bool WriteNestedKB(const std::string& path, int n);
// Open: each binding line is followed by its variables and never closed, so
// every service reads its binding with no variables.
bool WriteOpenKB(const std::string& path, int n);

// ids 0 .. n-1, and every stride-th id of 0 .. n*stride-1.
std::vector<int> Range(int n);
std::vector<int> Strided(int n, int stride);

// Writes a knowledge base of ids to path. Returns false when the save failed.
bool WriteKB(const std::string& path, const std::vector<int>& ids);

// Writes a UKDL index to path: root with the query form's url and method,
// an auth line, one service line per id (name, extend, provider, version as
// in generated knowledge bases, position localKB), the query form's input
// block, and the root's closing line. Returns false when the save failed.
bool WriteIndex(const std::string& path, const std::string& localKB, const std::vector<int>& ids);

// File size in bytes, 0 when it cannot be read.
size_t FileSize(const std::string& path);
// Whole content of a file; false when it cannot be read.
bool ReadAll(const std::string& path, std::string& out);

}  // namespace kbgen
