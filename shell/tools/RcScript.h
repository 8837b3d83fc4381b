// Reader of the resource-script subset that the module's script uses, and
// the writer of the C++ resource table built from it (host build tool).
//
// Understood: // and /* */ comments; #include "file" (relative to the
// including file), #define NAME value, #undef, #ifdef, #ifndef, #else,
// #endif, #pragma code_page(936), #pragma once; LANGUAGE; STRINGTABLE;
// DIALOG and DIALOGEX with STYLE, EXSTYLE, CAPTION, FONT, LANGUAGE and the
// controls DEFPUSHBUTTON, PUSHBUTTON and CONTROL; memory flags (ignored);
// numbers, names of the usual window, dialog, button and language constants,
// names from #define, '|', '+', '-' and parentheses; strings with "" and the
// backslash escapes \n \t \r \a \\ \" \ooo \xhh. Strings are code page 936
// bytes: the trail byte of a double-byte character is never read as a quote
// or an escape. Everything else is an error, so that a script the tool does
// not understand fails the build instead of yielding a wrong table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rc2table {

struct RcString {
  unsigned nId = 0;
  unsigned short wLanguage = 0;
  std::string strText;  // bytes as stored, escapes resolved
};

struct RcControl {
  unsigned nId = 0;
  std::string strClass;  // "BUTTON", ...
  std::string strText;
  uint32_t dwStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
};

struct RcDialog {
  unsigned nId = 0;
  unsigned short wLanguage = 0;
  uint32_t dwStyle = 0;
  uint32_t dwExStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string strCaption;
  unsigned short wPointSize = 0;
  std::string strFaceName;
  std::vector<RcControl> controls;
};

struct RcScript {
  std::vector<RcString> strings;
  std::vector<RcDialog> dialogs;
};

// Parses the script text read from strPath (used for messages and to find
// included files). Returns true and fills *pScript on success; on failure
// returns false, *pError holds "path:line: message" and *pScript is
// unspecified. The name TARVIK_RC2TABLE is defined while reading.
bool ParseRcText(const std::string& strText, const std::string& strPath, RcScript* pScript, std::string* pError);
// As ParseRcText on the contents of the file strPath.
bool ParseRcFile(const std::string& strPath, RcScript* pScript, std::string* pError);

// C++ source that defines `const TARVIK_RESOURCE_TABLE <strSymbol>` (with
// external linkage, constant-initialised) holding the script's resources.
std::string EmitResourceTable(const RcScript& script, const std::string& strSymbol, const std::string& strSourceName);

}  // namespace rc2table
