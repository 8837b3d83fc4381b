// What the command needs of the terminal and the C library's code
// conversion: the locale's encoding, conversion between it, UTF-8 and code
// page 936, and whether standard error is a terminal. This is the only file
// of the command that reaches system headers.
#pragma once

#include <cstddef>
#include <string>

namespace tarvik_cli {

// Sets the locale from the environment (setlocale(LC_ALL, "")) and
// remembers its codeset (nl_langinfo(CODESET)). Call once, first.
void InitTerminal();
// The codeset of the locale, e.g. "UTF-8"; "ANSI_X3.4-1968" in the C locale.
const std::string& TerminalCodeset();

// Converts in from encoding pszFrom to pszTo (iconv names). Returns true
// with the result in out; false when in holds a sequence that pszFrom does
// not define or that pszTo cannot represent, or when the conversion is not
// available: out is then empty and *pBadOffset (when given) holds the
// offset in `in` of the first byte that did not convert. Never substitutes.
bool ConvertText(const char* pszFrom, const char* pszTo, const std::string& in, std::string& out,
                 size_t* pBadOffset = nullptr);

// The three conversions the command makes; same results as ConvertText.
bool TerminalToCP936(const std::string& in, std::string& out, size_t* pBadOffset = nullptr);
bool CP936ToTerminal(const std::string& in, std::string& out, size_t* pBadOffset = nullptr);
bool CP936ToUTF8(const std::string& in, std::string& out, size_t* pBadOffset = nullptr);
bool TerminalToUTF8(const std::string& in, std::string& out, size_t* pBadOffset = nullptr);

// True when standard error is a terminal (progress is shown only then).
bool StderrIsTerminal();

}  // namespace tarvik_cli
