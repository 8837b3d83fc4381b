/*
 * Lets commands treat "-" and a file path alike when reading, loading and writing documents. Each
 * function tests the path with IsStdStream, then takes either the document class's own file
 * routine or a stream. LoadInput builds on ReadInput for standard input, and WriteDocument on
 * WriteStdout for standard output.
 */
#include "cli/StdStreams.h"

#include <cstdio>

#include "cli/Host.h"
#include "cli/Output.h"
#include "platform/terminal.h"

namespace tarvik_cli {

// Only the exact string matches, so a file really named "-" can still be reached as "./-".
bool IsStdStream(const std::string& strPath) { return strPath == "-"; }

std::string PathText(const std::string& strPath, bool bInput) {
  if (IsStdStream(strPath)) return bInput ? "standard input" : "standard output";
  return NativeToCP936(strPath);
}

bool ReadInput(const std::string& strPath, CString& strBytes, CFailure& failure) {
  if (!IsStdStream(strPath)) {
    // The reader outlives the call because ReadFailureText takes it to explain the failure.
    CXMLDoc reader;
    const int nRead = reader.ReadFromFile(strPath.c_str(), strBytes);
    if (nRead == XMLDOC_LOAD_OK) return true;
    failure = {EXIT_FILES, "load-failed", ReadFailureText(strPath, reader, nRead)};
    return false;
  }
  const size_t nMax = CXMLDoc::GetMaxDocumentSize();
  // 1 means success, a negative result means the input passed nMax, and anything else is a failed
  // read.
  const int nRead = tarvik_terminal::ReadStandardInput(nMax, strBytes);
  if (nRead == 1) return true;
  failure = {EXIT_FILES, "load-failed",
             nRead < 0 ? "cannot read standard input: it holds more than the document size limit (" +
                             std::to_string(nMax) + " bytes)"
                       : std::string("cannot read standard input: a read failed")};
  return false;
}

bool LoadInput(const std::string& strPath, CXMLDoc& doc, CFailure& failure) {
  if (!IsStdStream(strPath)) {
    if (doc.LoadXMLDoc(strPath.c_str()) == XMLDOC_LOAD_OK) return true;
    failure = {EXIT_FILES, "load-failed", LoadFailureText("file", strPath, doc)};
    return false;
  }
  CString bytes;
  if (!ReadInput(strPath, bytes, failure)) return false;
  // Parsed from memory, so the message is built here from the load code, with the line added only
  // when it is above 0.
  if (doc.SetXMLDoc(bytes) == XMLDOC_LOAD_OK) return true;
  std::string text = std::string("cannot load standard input: ") + XMLDocLoadCodeText(doc.m_nLoadError) + " (code " +
                     std::to_string(doc.m_nLoadError) + ")";
  if (doc.m_nLoadErrorLine > 0) text += " at line " + std::to_string(doc.m_nLoadErrorLine);
  failure = {EXIT_FILES, "load-failed", text};
  return false;
}

bool WriteStdout(const char* p, size_t n) {
  const bool bWritten = std::fwrite(p, 1, n, stdout) == n;
  // The flush comes first in the condition so that it runs even after a short write; buffered
  // bytes may fail only at this point.
  return std::fflush(stdout) == 0 && bWritten;
}

bool WriteDocument(CXMLDoc& doc, const std::string& strPath, CFailure& failure) {
  if (IsStdStream(strPath)) {
    const CString xml = doc.GetXMLDoc();
    // Bytes already sent to a stream cannot be taken back, so this message, unlike the one for a
    // file, does not promise an unchanged target.
    if (WriteStdout(xml.GetString(), static_cast<size_t>(xml.GetLength()))) return true;
    failure = {EXIT_FILES, "write-failed", "cannot write the document to standard output"};
    return false;
  }
  if (doc.SaveXMLDocAs(strPath.c_str())) return true;
  failure = {EXIT_FILES, "save-failed", WriteFailureText(strPath, doc) + "; it is as it was"};
  return false;
}

}  // namespace tarvik_cli
