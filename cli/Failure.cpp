/*
 * Turns the failure state kept by a CXMLDoc or CAtomicFile into sentences in code page 936, and
 * holds the table that gives each exit status its meaning. Paths and system texts arrive in the
 * locale's encoding and pass through NativeToCP936 before they are joined to the fixed wording.
 * The functions read the state of the object they are given, so call them before that object is
 * used for another load or save.
 */
#include "cli/Failure.h"

#include "cli/Output.h"
#include "platform/files.h"

namespace tarvik_cli {

namespace {

// A text of the system (in the locale's encoding) in code page 936.
std::string SystemText(const CString& s) { return NativeToCP936(ToStdString(s)); }

}  // namespace

const std::vector<CExitStatus>& ExitStatuses() {
  // Built on the first call and shared afterwards, so the reference stays good for later callers.
  // A new status needs a row here, or ExitMeaning answers with an empty text for it.
  static const std::vector<CExitStatus> kStatuses = {
      {EXIT_OK, "success"},
      {EXIT_NOT_FOUND, "not supported, not found, refused, or problems found"},
      {EXIT_USAGE, "bad usage, or a text that does not convert"},
      {EXIT_FILES,
       "a file does not load or save, the knowledge base's lock or the web\n"
       "knowledge base was not had in time, or memory ran out"},
      {EXIT_NETWORK, "a network error (refused, timed out, an HTTP status)"},
      {EXIT_UNAVAILABLE, "not available in this build (it was built without the library needed)"},
  };
  return kStatuses;
}

// Returns a pointer to a string literal, which the caller must not free. An unknown status gives
// "" and not null, so the result can be appended without a test.
const char* ExitMeaning(int nExit) {
  for (const CExitStatus& s : ExitStatuses())
    if (s.nExit == nExit) return s.pszMeaning;
  return "";
}

CFailure WithBuildStatus(CFailure failure) {
  // The kind decides, not the status: {EXIT_FILES, "not-available"} comes out with status 5
  // instead of 3.
  if (failure.strKind == "not-available") failure.nExit = EXIT_UNAVAILABLE;
  return failure;
}

std::string SystemErrorText(unsigned nError) {
  return nError == 0 ? std::string() : SystemText(tarvik_file::ErrorText(nError));
}

std::string LoadFailureReason(const CXMLDoc& doc) {
  // The system's part of the reason ("not a regular file") comes in the
  // locale's encoding.
  const CString reason = doc.GetLoadFailText();
  const char* code = XMLDocLoadCodeText(doc.m_nLoadError);
  // Three sources in falling order of detail: the document's own text, the text for its load code,
  // and "unknown reason" when that lookup gives null. The number is appended in each case.
  return (!reason.IsEmpty() ? SystemText(reason) : std::string(code ? code : "unknown reason")) + " (code " +
         std::to_string(doc.m_nLoadError) + ")";
}

std::string LoadFailureText(const char* pszRole, const std::string& strPath, const CXMLDoc& doc) {
  std::string text = std::string("cannot load the ") + pszRole + " " + NativeToCP936(strPath) + ": " +
                     LoadFailureReason(doc);
  // A line of 0 or less means that no line is known, and the sentence ends without one.
  if (doc.m_nLoadErrorLine > 0) text += " at line " + std::to_string(doc.m_nLoadErrorLine);
  return text;
}

std::string ReadFailureText(const std::string& strPath, const CXMLDoc& reader, int nCode) {
  const char* code = XMLDocLoadCodeText(nCode);
  std::string text = "cannot read " + NativeToCP936(strPath) + ": " + (code ? code : "unknown reason");
  // The step holds one value, so at most one of these two additions applies; the system's error
  // text is added independently, after either.
  if (reader.GetLoadFailStep() == XMLDOC_STEP_NOT_A_FILE) text += ": not a regular file";
  if (reader.GetLoadFailStep() == XMLDOC_STEP_MEMORY) text += ": out of memory";
  if (reader.GetLoadFailError() != 0) text += ": " + SystemErrorText(static_cast<unsigned>(reader.GetLoadFailError()));
  return text;
}

std::string SaveFailureReason(const CXMLDoc& doc) { return SystemText(doc.GetSaveFailText()); }

std::string WriteFailureReason(const CAtomicFile& file) { return SystemText(file.GetFailText()); }

std::string WriteFailureText(const std::string& strPath, const CAtomicFile& file) {
  // With an empty reason the colon goes too, leaving just "cannot write <path>".
  const std::string reason = WriteFailureReason(file);
  return "cannot write " + NativeToCP936(strPath) + (reason.empty() ? std::string() : ": " + reason);
}

std::string WriteFailureText(const std::string& strPath, const CXMLDoc& doc) {
  const std::string reason = SaveFailureReason(doc);
  return "cannot write " + NativeToCP936(strPath) + (reason.empty() ? std::string() : ": " + reason);
}

}  // namespace tarvik_cli
