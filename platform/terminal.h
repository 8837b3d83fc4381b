// The terminal a command-line host talks to: the locale, the encodings of
// its arguments and of what it prints, conversion between encodings, and
// whether a standard stream is a terminal.
//
// Encodings are named as the C library's iconv names them ("UTF-8",
// "CP936", "GBK", "ANSI_X3.4-1968", ...). On Windows the names understood
// are "UTF-8" (code page 65001), "CP936" and "GBK" (936), "CP<n>" for code
// page n, and the ASCII names (20127); the names reported are "UTF-8" and
// "CP<n>".
//
// InitTerminal is called once, first, on the main thread; the other
// functions may then be called from any thread.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/export.h"
#include "platform/strings.h"

namespace tarvik_terminal {

// Sets the C run time's locale from the environment (setlocale(LC_ALL, ""))
// and records the two encodings below. Before it is called both are ASCII,
// the encoding of the C locale. On Windows it also asks a console on
// standard output or standard error to act on terminal escape sequences.
TARVIK_PLATFORM_API void InitTerminal();

// The encoding of what the program prints. POSIX: the locale's codeset
// ("UTF-8"; "ANSI_X3.4-1968" in the C locale). Windows: "UTF-8" when
// standard output or standard error is a console (WriteText then shows it
// on the console as wide characters, whatever the console's code page, and
// writes it to a file or pipe in the console's output code page), else the
// ANSI code page. The text stays valid for the life of the process.
TARVIK_PLATFORM_API const char* TerminalEncoding();

// The encoding of the program's arguments and of the paths it is given.
// POSIX: the locale's codeset, as TerminalEncoding. Windows: the ANSI code
// page, in which the run time hands main its arguments and in which the
// file functions take paths.
TARVIK_PLATFORM_API const char* ArgumentEncoding();

// Converts the nIn bytes at pIn (which may hold NUL bytes) from encoding
// pszFrom to pszTo. Returns true with the result in strOut. Returns false
// when the input holds a sequence that pszFrom does not define, or one cut
// short at the end, or a character that pszTo cannot represent, or when
// either encoding is unknown (or the input longer than a CString holds):
// strOut is then empty and *pBadOffset (when not null) holds the offset in
// the input of the first byte that did not convert (0 for an unknown
// encoding). Nothing is ever replaced by a substitute character.
TARVIK_PLATFORM_API bool ConvertText(const char* pszFrom, const char* pszTo, const char* pIn, size_t nIn,
                                     CString& strOut, size_t* pBadOffset = nullptr);

// Writes the n bytes at p, text in TerminalEncoding, to the C stream f and
// flushes it. Returns false when not everything was written. On Windows a
// stream that is a console is flushed and then written to the console
// itself with the wide console functions (the C run time would otherwise
// translate console output by its own locale); a file or pipe beside a
// console gets the text in the console's output code page, and without a
// console the bytes as they are.
TARVIK_PLATFORM_API bool WriteText(std::FILE* f, const char* p, size_t n);

// True when the C run time's descriptor fd (0, 1, 2 for the standard
// streams) is a terminal. On Windows that is a console: a redirected stream
// or the NUL device is none.
TARVIK_PLATFORM_API bool IsTerminal(int fd);

// Reads standard input to its end, as bytes (on Windows in binary mode: no
// CRLF is translated and no Ctrl-Z ends it), into strOut. Returns 1 when it
// was read whole; -1 when it holds more than nMax bytes (reading stops
// there); 0 when a read failed. strOut is undefined after a failure.
TARVIK_PLATFORM_API int ReadStandardInput(size_t nMax, CString& strOut);

}  // namespace tarvik_terminal
