#include "cli/Terminal.h"

#include <cstdio>

#include "platform/terminal.h"

namespace tarvik_cli {

namespace {
// ASCII, the encoding of the C locale, until InitTerminal.
std::string g_strTerminal = "ANSI_X3.4-1968";
std::string g_strArgument = "ANSI_X3.4-1968";
}  // namespace

void InitTerminal() {
  tarvik_terminal::InitTerminal();
  g_strTerminal = tarvik_terminal::TerminalEncoding();
#if defined(_WIN32)
  // main reads the command line as wide characters and hands the command
  // its arguments in code page 936, whatever the system's code page.
  g_strArgument = "CP936";
#else
  g_strArgument = tarvik_terminal::ArgumentEncoding();
#endif
}

const std::string& TerminalCodeset() { return g_strTerminal; }
const std::string& ArgumentCodeset() { return g_strArgument; }

bool ConvertText(const char* pszFrom, const char* pszTo, const std::string& in, std::string& out,
                 size_t* pBadOffset) {
  CString str;
  const bool bOK = tarvik_terminal::ConvertText(pszFrom, pszTo, in.data(), in.size(), str, pBadOffset);
  out = ToStdString(str);
  return bOK;
}

namespace {

// True when the n bytes at p are whole characters of pszFrom.
bool Decodes(const char* pszFrom, const char* p, size_t n) {
  // UTF-8 is the target because it has a form for every character, so a character missing from the
  // real target encoding does not count against the bytes here.
  CString str;
  return tarvik_terminal::ConvertText(pszFrom, "UTF-8", p, n, str);
}

void AppendConverted(std::string& out, const std::string& piece, bool bEscapeBackslash) {
  if (!bEscapeBackslash) {
    out += piece;
    return;
  }
  for (char c : piece) {
    if (c == '\\') out += "\\x5C";
    else out += c;
  }
}

// Where the piece converted at once ends: at the first newline (a byte that
// is never part of a longer character) some way past from, or at the end.
// Pieces keep the work after a bad byte small.
size_t PieceEnd(const std::string& in, size_t from) {
  // With 5000 bytes left and a newline 4500 bytes on, the piece is 4501 bytes, newline included.
  // Without a newline past the first 4096 bytes, it runs to the end.
  const size_t kPiece = 4096;
  if (in.size() - from <= kPiece) return in.size();
  const size_t nl = in.find('\n', from + kPiece);
  return nl == std::string::npos ? in.size() : nl + 1;
}

bool ConvertPieces(const char* pszFrom, const char* pszTo, const std::string& in, std::string& out,
                   std::vector<size_t>* pEscapedAt, bool bEscapeBackslash, size_t* pBadOffset) {
  out.clear();
  size_t pos = 0;
  while (pos < in.size()) {
    const size_t end = PieceEnd(in, pos);
    std::string piece;
    size_t bad = 0;
    if (ConvertText(pszFrom, pszTo, in.substr(pos, end - pos), piece, &bad)) {
      AppendConverted(out, piece, bEscapeBackslash);
      pos = end;
      continue;
    }
    // The failed call left no output, so the good bytes before the bad one are converted again by
    // themselves.
    if (bad > 0) {
      if (!ConvertText(pszFrom, pszTo, in.substr(pos, bad), piece)) break;
      AppendConverted(out, piece, bEscapeBackslash);
    }
    const size_t at = pos + bad;
    bool bDefined = false;
    // Finds out which side failed. If 1 to 4 bytes here decode, the character exists and pszTo
    // lacks it: D6 D0 from CP936 to ASCII decodes at n = 2, so the whole conversion fails. A byte
    // FF in UTF-8 text never decodes, so it is written as \xFF and the loop goes on one byte
    // later.
    for (size_t n = 1; n <= 4 && at + n <= in.size() && !bDefined; ++n) bDefined = Decodes(pszFrom, in.data() + at, n);
    if (bDefined) {
      out.clear();
      if (pBadOffset) *pBadOffset = at;
      return false;
    }
    char szEscape[8];
    std::snprintf(szEscape, sizeof szEscape, "\\x%02X", static_cast<unsigned char>(in[at]));
    out += szEscape;
    if (pEscapedAt) pEscapedAt->push_back(at);
    pos = at + 1;
  }
  if (pos < in.size()) {  // a conversion that is not available
    out.clear();
    if (pBadOffset) *pBadOffset = pos;
    return false;
  }
  return true;
}

}  // namespace

bool ConvertShown(const char* pszFrom, const char* pszTo, const std::string& in, std::string& out,
                  std::vector<size_t>* pEscapedAt, bool bEscapeBackslash, size_t* pBadOffset) {
  if (pBadOffset) *pBadOffset = 0;
  std::vector<size_t> escaped;
  if (!ConvertPieces(pszFrom, pszTo, in, out, &escaped, false, pBadOffset)) return false;
  // Whether backslashes need escaping is known only after the whole text has been seen, hence a
  // second pass. It takes the same steps over the same input as the first, which succeeded.
  if (!escaped.empty() && bEscapeBackslash) ConvertPieces(pszFrom, pszTo, in, out, nullptr, true, pBadOffset);
  // Offsets are added after what the caller's vector already holds, and only on success.
  if (pEscapedAt) pEscapedAt->insert(pEscapedAt->end(), escaped.begin(), escaped.end());
  return true;
}

bool TerminalToCP936(const std::string& in, std::string& out, size_t* pBadOffset) {
  return ConvertText(g_strArgument.c_str(), "CP936", in, out, pBadOffset);
}
bool CP936ToTerminal(const std::string& in, std::string& out, size_t* pBadOffset) {
  return ConvertText("CP936", g_strTerminal.c_str(), in, out, pBadOffset);
}
bool CP936ToUTF8(const std::string& in, std::string& out, size_t* pBadOffset) {
  return ConvertText("CP936", "UTF-8", in, out, pBadOffset);
}

bool WriteTerminal(FILE* f, const std::string& s) { return tarvik_terminal::WriteText(f, s.data(), s.size()); }

bool StderrIsTerminal() { return tarvik_terminal::IsTerminal(2); }

}  // namespace tarvik_cli
