// How a command reports: its result on standard output (text converted to
// the terminal's encoding as a whole, or one JSON document), notes and
// warnings on standard error, and failures (a sentence on standard error,
// or a JSON document with "ok":false on standard output).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Host.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/Record.h"
#include "linedoc/XMLDoc.h"

namespace tarvik_cli {

// A file whose texts a result shows, for the warning about bytes that are
// not valid code page 936: its path (terminal encoding) and its lines.
struct CSource {
  std::string strPath;
  const CXMLDoc* pDoc;
};

// Writes text already in the terminal's encoding; false when not all of it
// was written (the system's error then in tarvik_file::LastError()).
bool WriteOut(const std::string& s, FILE* f);

// Says on standard error that standard output could not be written, with
// the system's reason ("No space left on device"); returns 3 (EXIT_FILES).
// A result that did not reach its reader is a failure, not a success.
int OutputFailed();

// Prints a failure as o asks (text or JSON). Returns its exit status.
int Fail(const COptions& o, const CFailure& failure);
// The same; in JSON with the fields of extra after "ok", "error" and
// "message" (the text shows only the sentence).
int Fail(const COptions& o, const CFailure& failure, const CRecord& extra);

// Warns on standard error, once for each source, when its texts look like
// UTF-8 rather than code page 936 (shown, they would be mojibake), with the
// command that converts it.
void WarnUTF8Sources(const std::vector<CSource>& sources);

// The failure for output the terminal's encoding cannot show (exit 2).
CFailure EncodingFailure(const std::string& strCP936);

// Prints text composed in code page 936 on f, converted as a whole first.
// Bytes that are not valid code page 936 are shown as \xNN, with a warning
// on standard error naming the lines of sources that hold them. When a
// character has no form in the terminal's encoding, prints the failure for
// the line that holds it instead and returns its status.
int PrintText(const COptions& o, const CText& text, FILE* f = stdout, const std::vector<CSource>& sources = {});

// Prints a JSON document on standard output; bytes it had to escape are
// warned about on standard error as for PrintText.
int PrintJson(const CJson& j, const std::vector<CSource>& sources = {});

// Ends the process at once with status nExit, after flushing standard
// output and standard error, running no destructor: for a command that
// must stop while the web knowledge base's loader still runs (destroying
// the document would wait for the loader, and nothing may be saved after
// the report). The knowledge base's lock ends with the process.
[[noreturn]] void QuitNow(int nExit);

// Prints a confirmation of what the command did ("wrote X", "removed Y")
// as PrintText does; nothing with --quiet.
int PrintDone(const COptions& o, const CText& text, FILE* f = stdout, const std::vector<CSource>& sources = {});

// A note on standard error: what happened on the way (text mode only, JSON
// carries it; nothing with --quiet).
void Note(const COptions& o, const CText& text);
// A warning on standard error (text mode only; JSON carries it), also with
// --quiet.
void Warn(const COptions& o, const CText& text);

// Warns, after kb's InitWidlDoc returned 0, where and why the library stops
// reading path: "tarvik: warning: the library stops reading PATH at line
// L: REASON" and pszAfter ("" for nothing more).
void WarnReaderStop(const COptions& o, const CWIDLDoc& kb, const std::string& path, const char* pszAfter = "");

}  // namespace tarvik_cli
