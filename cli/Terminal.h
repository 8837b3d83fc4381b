// What the command needs of the terminal: the encodings of its arguments
// and of what it prints, conversion between them, UTF-8 and code page 936,
// and whether standard error is a terminal. A thin layer over the platform
// library's platform/terminal.h, in the strings the command works with.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace tarvik_cli {

// Sets the locale from the environment and records the encodings below.
// Call once, first.
void InitTerminal();
// The encoding of what the command prints, e.g. "UTF-8"; "ANSI_X3.4-1968"
// in the C locale. On Windows "UTF-8" when standard output or standard
// error is a console (shown there as wide characters, written to a file or
// pipe in the console's code page), else the ANSI code page.
const std::string& TerminalCodeset();
// The encoding of the arguments and paths the command is given: the
// locale's codeset on POSIX; code page 936 on Windows, where main converts
// the wide command line.
const std::string& ArgumentCodeset();

// Converts in from encoding pszFrom to pszTo (iconv names). Returns true
// with the result in out; false when in holds a sequence that pszFrom does
// not define or that pszTo cannot represent, or when the conversion is not
// available: out is then empty and *pBadOffset (when given) holds the
// offset in `in` of the first byte that did not convert. Never substitutes.
bool ConvertText(const char* pszFrom, const char* pszTo, const std::string& in, std::string& out,
                 size_t* pBadOffset = nullptr);

// As ConvertText, except for bytes of in where pszFrom defines no
// character (a byte that is not valid code page 936, say): each is written
// as the four characters \xNN, *pEscapedAt (when given) gets its offset in
// `in`, and the conversion goes on after it. With bEscapeBackslash, and
// only when some byte was escaped, every backslash that converted is
// written as \x5C too, so that the escapes can be told from the text
// (pszTo must then be ASCII-compatible in every byte, as UTF-8 is). Returns
// false (out empty, *pBadOffset set) only when a character that pszFrom
// defines has no form in pszTo, or a conversion is not available.
bool ConvertShown(const char* pszFrom, const char* pszTo, const std::string& in, std::string& out,
                  std::vector<size_t>* pEscapedAt = nullptr, bool bEscapeBackslash = false,
                  size_t* pBadOffset = nullptr);

// The conversions the command makes; same results as ConvertText.
// An argument or path to code page 936:
bool TerminalToCP936(const std::string& in, std::string& out, size_t* pBadOffset = nullptr);
// Text of the library to what the command prints, and to UTF-8:
bool CP936ToTerminal(const std::string& in, std::string& out, size_t* pBadOffset = nullptr);
bool CP936ToUTF8(const std::string& in, std::string& out, size_t* pBadOffset = nullptr);

// Writes s, text in the terminal's encoding, to f (standard output or
// standard error) and flushes it; false when not all of it was written.
bool WriteTerminal(FILE* f, const std::string& s);

// True when standard error is a terminal (progress is shown only then).
bool StderrIsTerminal();

}  // namespace tarvik_cli
