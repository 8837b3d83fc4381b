// Text encodings of knowledge-base files: code page 936 (the files' own),
// UTF-8 (JSON, and files saved by editors that know no other), telling the
// two apart, and a lossless mapping of code-page-936 bytes into UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvik_cli {

// ---- Lossless text ---------------------------------------------------------------
// A code-page-936 text as UTF-8. When every character converts and converts
// back to the same bytes, strUTF8 is the plain conversion and bEscaped is
// false. Otherwise bEscaped is true and strUTF8 is the escaped form: every
// byte that does not convert is written "\xNN" (two upper-case hexadecimal
// digits), every backslash "\\", and the rest converted.
struct CExportedText {
  std::string strUTF8;
  bool bEscaped = false;
};
CExportedText ExportText(const std::string& strCP936);

// The reverse of ExportText: strUTF8 (plain, or the escaped form when
// bEscaped) to code page 936. false when a character has no code-page-936
// form or an escape is not "\xNN" or "\\": strProblem then says which, in
// ASCII ("the character U+00E9", "the escape \"\\q\"").
bool ImportText(const std::string& strUTF8, bool bEscaped, std::string& strCP936, std::string& strProblem);

// ---- UTF-8 -------------------------------------------------------------------------
// Length of the well-formed UTF-8 sequence at p[0..n) (1 for ASCII), or 0
// when it is malformed (overlong forms, surrogates, beyond U+10FFFF, cut
// short). *pCode receives the code point.
size_t Utf8Sequence(const unsigned char* p, size_t n, unsigned* pCode);
// "the character U+00E9" for the character at the start of strUTF8 (ASCII,
// so that it can stand in any message).
std::string DescribeChar(const std::string& strUTF8);

// ---- Telling UTF-8 from code page 936 ------------------------------------------------
enum class TextGuess {
  kAscii,  // no byte above 0x7F: the same in both
  kCP936,  // plausible as code page 936
  kUTF8,   // well-formed UTF-8 with multi-byte characters, improbable as code page 936
};
// What a run of bytes most likely is. Text that is well-formed UTF-8 with at
// least one multi-byte character counts as UTF-8 unless, read as code page
// 936, it is made of whole double-byte characters of which most are common
// (GB2312 Hanzi and punctuation) ones; Chinese UTF-8 text read as code page
// 936 breaks up into rare and undefined characters.
TextGuess GuessEncoding(const char* p, size_t n);

// The byte-order mark at the start of a file: "UTF-8", "UTF-16LE",
// "UTF-16BE", or "" for none; *pLength receives its length.
std::string ByteOrderMark(const std::string& strFile, size_t* pLength);

// The encoding named by an XML declaration at the start of the text (after
// any byte-order mark and white space): its value, or "" when there is no
// declaration or it names none. *pBegin and *pEnd (when given) receive the
// offsets of the value inside strFile.
std::string DeclaredEncoding(const std::string& strFile, size_t* pBegin = nullptr, size_t* pEnd = nullptr);
// True for the names under which code page 936 is declared: GBK, GB2312,
// CP936 (letter case ignored).
bool IsCP936Name(const std::string& strName);

// ---- Code-page-936 sequences ------------------------------------------------------------
// A run of bytes that is not code page 936: its physical line (1-based), the
// column of its first byte (1-based, in bytes) and the bytes.
struct CBadBytes {
  int nLine = 0;
  int nColumn = 0;
  std::string strBytes;
};
// Every byte of strFile that does not start a code-page-936 character (or
// starts one that the code page does not define); at most nMax are kept.
std::vector<CBadBytes> FindInvalidCP936(const std::string& strFile, size_t nMax);

// s with every byte that starts no code-page-936 character written as
// \xNN, so that a message holding text of a file always converts.
std::string EscapeInvalidCP936(const std::string& s);

// "\\x81\\x20" for messages.
std::string HexBytes(const std::string& s);

}  // namespace tarvik_cli
