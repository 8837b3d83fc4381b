// Failures of the command, in one place: the failure record every command
// returns, the exit statuses with what each means, and the sentences that
// say why a file did not load, read or save.
#pragma once

#include <string>
#include <vector>

#include "linedoc/XMLDoc.h"
#include "platform/AtomicFile.h"

namespace tarvik_cli {

// A failure of the command: exit status, a short kind for JSON and a
// sentence in code page 936.
struct CFailure {
  int nExit = 0;
  std::string strKind;
  std::string strText;
};

// Exit statuses.
enum {
  EXIT_OK = 0,
  EXIT_NOT_FOUND = 1,    // not supported, not found, refused, or problems found
  EXIT_USAGE = 2,        // bad options or arguments, text that does not convert
  EXIT_FILES = 3,        // a file did not load or save, the lock or the web KB was not had in time, no memory
  EXIT_NETWORK = 4,      // the network: refused, timed out, an HTTP status
  EXIT_UNAVAILABLE = 5,  // not available in this build (a library it was built without)
};

// One exit status and what it means in general, for the usage text, each
// command's help and the manual page.
struct CExitStatus {
  int nExit;
  const char* pszMeaning;
};
// Every exit status, in order.
const std::vector<CExitStatus>& ExitStatuses();
// The general meaning of nExit ("" for a status the table lacks).
const char* ExitMeaning(int nExit);

// The failure for a kind that means "not available in this build"
// ("not-available"), whatever status the failure came with; other failures
// as they are.
CFailure WithBuildStatus(CFailure failure);

// The system's text for the error code nError (errno on POSIX,
// GetLastError on Windows), in code page 936; "" for 0.
std::string SystemErrorText(unsigned nError);

// The sentence for a document that failed to load: "cannot load the
// <role> <path>: <reason> (code N) at line L".
std::string LoadFailureText(const char* pszRole, const std::string& strPath, const CXMLDoc& doc);
// Its reason alone: "<reason> (code N)", the system's part included.
std::string LoadFailureReason(const CXMLDoc& doc);

// The sentence for a file ReadFromFile could not read (nCode, its result):
// "cannot read <path>: cannot open the file: not a regular file".
std::string ReadFailureText(const std::string& strPath, const CXMLDoc& reader, int nCode);

// Why the document's last save failed, in code page 936: "cannot write the
// temporary file: File too large", "the file is read-only"; "" when its
// last save succeeded.
std::string SaveFailureReason(const CXMLDoc& doc);

// "cannot write <path>: <why the document's last save failed>".
std::string WriteFailureText(const std::string& strPath, const CXMLDoc& doc);
// Why a write through file failed, in code page 936 ("cannot write the
// temporary file: File too large"), and the sentence "cannot write <path>:
// <why>".
std::string WriteFailureReason(const CAtomicFile& file);
std::string WriteFailureText(const std::string& strPath, const CAtomicFile& file);

}  // namespace tarvik_cli
