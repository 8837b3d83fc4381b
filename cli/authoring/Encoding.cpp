/*
 * Converts text between code page 936 and UTF-8, tells the two apart from their bytes, and reports
 * bytes that do not convert. Most functions return early for ASCII, which is the same in both, or
 * try the whole text at once and go character by character only when that fails. ExportText and
 * ImportText are a pair: the bEscaped flag from the first must reach the second, or backslashes
 * are misread. Nothing is kept between calls.
 */
#include "cli/authoring/Encoding.h"

#include <cstdio>

#include "platform/terminal.h"

namespace tarvik_cli {

namespace {

// out is assigned even when the conversion fails, so callers must test the result before using it.
// pBad, when given, receives the byte offset in the input where conversion stopped.
bool Convert(const char* pszFrom, const char* pszTo, const std::string& in, std::string& out, size_t* pBad = nullptr) {
  CString str;
  const bool bOK = tarvik_terminal::ConvertText(pszFrom, pszTo, in.data(), in.size(), str, pBad);
  out = ToStdString(str);
  return bOK;
}
bool CP936ToUTF8(const std::string& in, std::string& out) { return Convert("CP936", "UTF-8", in, out); }

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// A trail byte may be an ASCII value, the backslash 0x5C among them, so code that scans such text
// has to step by whole characters.
bool IsTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// Length of the code-page-936 character at s[i]: 2 for a lead byte with a
// trail byte after it, else 1.
size_t CharLength(const std::string& s, size_t i) {
  return IsLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() &&
                 IsTrail(static_cast<unsigned char>(s[i + 1]))
             ? 2
             : 1;
}

// The character converts to UTF-8 and back to the same bytes.
bool ConvertChar(const std::string& ch, std::string& utf8) {
  std::string back;
  return CP936ToUTF8(ch, utf8) && Convert("UTF-8", "CP936", utf8, back) && back == ch;
}

void AppendEscape(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", c);
  out += buf;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Converts a UTF-8 run to code page 936, naming the first character that
// does not convert.
bool FromUTF8(const std::string& utf8, std::string& out, std::string& problem) {
  // This also covers the empty run that ImportText passes when two escapes are adjacent or one
  // ends the text.
  if (IsAscii(utf8)) {
    out += utf8;
    return true;
  }
  std::string cp;
  size_t bad = 0;
  if (!Convert("UTF-8", "CP936", utf8, cp, &bad)) {
    // substr throws when its start lies past the end, so an offset outside the text falls back to
    // the first character.
    problem = DescribeChar(utf8.substr(bad < utf8.size() ? bad : 0));
    return false;
  }
  out += cp;
  return true;
}

}  // namespace

// ---- Lossless text ---------------------------------------------------------------

CExportedText ExportText(const std::string& s) {
  CExportedText r;
  // Backslashes stay single here: with bEscaped false, ImportText does not look for escapes.
  if (IsAscii(s)) {
    r.strUTF8 = s;
    return r;
  }
  std::string utf8, back;
  // Converting alone is not enough: two byte sequences may map to one character, and import could
  // then restore only one of them.
  if (CP936ToUTF8(s, utf8) && Convert("UTF-8", "CP936", utf8, back) && back == s) {
    r.strUTF8 = std::move(utf8);
    return r;
  }
  r.bEscaped = true;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Doubled so that a backslash followed by x41 in the text itself is not taken for an escaped
      // byte on import.
      if (c == '\\') r.strUTF8 += "\\\\";
      else r.strUTF8 += static_cast<char>(c);
      ++i;
      continue;
    }
    // For the bytes 81 20, 20 is no trail byte, so 81 is tried alone and the space is copied on
    // the next round.
    const size_t n = CharLength(s, i);
    std::string ch = s.substr(i, n), u;
    if (ConvertChar(ch, u)) {
      r.strUTF8 += u;
      i += n;
    } else {
      // Only the first byte is kept as an escape: its would-be trail byte
      // may start a character of its own.
      AppendEscape(r.strUTF8, c);
      ++i;
    }
  }
  return r;
}

bool ImportText(const std::string& u, bool bEscaped, std::string& cp, std::string& problem) {
  cp.clear();
  if (!bEscaped) return FromUTF8(u, cp, problem);
  // Plain text gathers in run and is converted before each escape is handled, which keeps the
  // output in order. Escaped bytes go straight to cp, since they have no UTF-8 form to convert
  // from.
  std::string run;
  for (size_t i = 0; i < u.size(); ++i) {
    if (u[i] != '\\') {
      run += u[i];
      continue;
    }
    if (!FromUTF8(run, cp, problem)) return false;
    run.clear();
    if (i + 1 < u.size() && u[i + 1] == '\\') {
      cp += '\\';
      ++i;
      continue;
    }
    int hi = -1, lo = -1;
    // All four characters of the escape must be present; a cut or misspelt one leaves hi or lo at
    // -1 and ends in the error below.
    if (i + 3 < u.size() && u[i + 1] == 'x') {
      hi = HexDigit(u[i + 2]);
      lo = HexDigit(u[i + 3]);
    }
    if (hi < 0 || lo < 0) {
      problem = "the escape \"" + u.substr(i, 4) + "\" (an escaped text holds only \\xNN and \\\\)";
      return false;
    }
    cp += static_cast<char>(hi * 16 + lo);
    // With the loop's own increment this passes the four characters of the escape.
    i += 3;
  }
  return FromUTF8(run, cp, problem);
}

// ---- UTF-8 -------------------------------------------------------------------------

size_t Utf8Sequence(const unsigned char* p, size_t n, unsigned* pCode) {
  if (n == 0) return 0;
  const unsigned char c = p[0];
  unsigned code;
  size_t len;
  // The smallest code point that needs this length. E0 9F BF decodes to 0x7FF, below 0x800, and is
  // refused as overlong.
  unsigned min;
  if (c < 0x80) {
    if (pCode) *pCode = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2, code = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, code = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, code = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E4 B8 AD gives 4, then 0x138, then 0x4E2D.
    code = (code << 6) | (p[k] & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (pCode) *pCode = code;
  return len;
}

std::string DescribeChar(const std::string& s) {
  unsigned code = 0;
  size_t n = Utf8Sequence(reinterpret_cast<const unsigned char*>(s.data()), s.size(), &code);
  if (n == 0) return "the bytes " + HexBytes(s.substr(0, 1)) + " (not UTF-8)";
  char buf[32];
  std::snprintf(buf, sizeof buf, "the character U+%04X", code);
  return buf;
}

// ---- Telling UTF-8 from code page 936 ------------------------------------------------

TextGuess GuessEncoding(const char* pText, size_t n) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pText);
  bool bAscii = true, bUTF8 = true;
  size_t nMulti = 0;
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    bAscii = false;
    size_t len = Utf8Sequence(p + i, n - i, nullptr);
    if (len == 0) {
      bUTF8 = false;
      break;
    }
    ++nMulti;
    i += len;
  }
  if (bAscii) return TextGuess::kAscii;
  // Text that is not UTF-8 is answered as code page 936 without checking that its bytes are valid
  // there.
  if (!bUTF8 || nMulti == 0) return TextGuess::kCP936;
  // Well-formed UTF-8: is it also sound code page 936?
  size_t nPairs = 0, nCommon = 0;
  // At least one non-ASCII byte is present, so nPairs is not zero at the end. The test asks for
  // three common pairs in four: 3 of 4 gives 12 >= 12 and code page 936, 2 of 4 gives 8 >= 12 and
  // UTF-8. Very short text can satisfy both encodings: C4 A3 is one UTF-8 character and also one
  // common pair, and counts as code page 936.
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (!IsLead(c) || i + 1 >= n || !IsTrail(p[i + 1])) return TextGuess::kUTF8;  // broken as CP936
    const unsigned char t = p[i + 1];
    ++nPairs;
    // GB2312 punctuation and symbols (rows A1-A3) and Hanzi (rows B0-F7),
    // both with trail bytes A1-FE: the characters real text is made of.
    if (t >= 0xA1 && t <= 0xFE && ((c >= 0xA1 && c <= 0xA3) || (c >= 0xB0 && c <= 0xF7))) ++nCommon;
    i += 2;
  }
  // Chinese UTF-8 read as code page 936 has, by measurement, at most about
  // half of its pairs in these rows; real GBK text nearly all of them.
  return nCommon * 4 >= nPairs * 3 ? TextGuess::kCP936 : TextGuess::kUTF8;
}

std::string ByteOrderMark(const std::string& f, size_t* pLength) {
  *pLength = 0;
  // compare clips to the file's length, so a file shorter than the mark simply does not match.
  if (f.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    *pLength = 3;
    return "UTF-8";
  }
  if (f.compare(0, 2, "\xFF\xFE") == 0) {
    *pLength = 2;
    return "UTF-16LE";
  }
  if (f.compare(0, 2, "\xFE\xFF") == 0) {
    *pLength = 2;
    return "UTF-16BE";
  }
  return "";
}

std::string DeclaredEncoding(const std::string& f, size_t* pBegin, size_t* pEnd) {
  size_t bom = 0;
  ByteOrderMark(f, &bom);
  size_t i = bom;
  while (i < f.size() && (f[i] == ' ' || f[i] == '\t' || f[i] == '\r' || f[i] == '\n')) ++i;
  if (f.compare(i, 5, "<?xml") != 0) return "";
  const size_t end = f.find("?>", i);
  if (end == std::string::npos) return "";
  const std::string decl = f.substr(i, end - i);
  size_t k = decl.find("encoding");
  while (k != std::string::npos) {
    size_t j = k + 8;
    while (j < decl.size() && (decl[j] == ' ' || decl[j] == '\t' || decl[j] == '\r' || decl[j] == '\n')) ++j;
    if (j < decl.size() && decl[j] == '=') {
      ++j;
      while (j < decl.size() && (decl[j] == ' ' || decl[j] == '\t' || decl[j] == '\r' || decl[j] == '\n')) ++j;
      if (j < decl.size() && (decl[j] == '"' || decl[j] == '\'')) {
        const size_t close = decl.find(decl[j], j + 1);
        if (close == std::string::npos) return "";
        // j and close count from the start of the declaration, so i is added to give file offsets.
        // In <?xml encoding="GBK"?> at offset 0 the value runs from 16 to 19, the end exclusive.
        // Returns without a value leave both outputs untouched.
        if (pBegin) *pBegin = i + j + 1;
        if (pEnd) *pEnd = i + close;
        return decl.substr(j + 1, close - j - 1);
      }
    }
    // The word was not followed by an equals sign and a quote, so the search goes on behind it.
    k = decl.find("encoding", k + 8);
  }
  return "";
}

bool IsCP936Name(const std::string& name) {
  std::string u;
  // Folds ASCII letters by hand, so the result does not depend on the locale.
  for (char c : name) u += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return u == "GBK" || u == "GB2312" || u == "CP936";
}

// ---- Code-page-936 sequences ------------------------------------------------------------

std::vector<CBadBytes> FindInvalidCP936(const std::string& f, size_t nMax) {
  std::vector<CBadBytes> r;
  int line = 1;
  for (size_t start = 0; start < f.size() && r.size() < nMax; ++line) {
    // A line feed is below 0x40 and can't be a trail byte, so splitting here never cuts a
    // character in two.
    size_t end = f.find('\n', start);
    if (end == std::string::npos) end = f.size();
    const std::string text = f.substr(start, end - start);
    std::string u;
    if (!IsAscii(text) && !CP936ToUTF8(text, u)) {
      // Character by character, only on a line that does not convert.
      for (size_t i = 0; i < text.size() && r.size() < nMax;) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
          ++i;
          continue;
        }
        const size_t n = CharLength(text, i);
        const std::string ch = text.substr(i, n);
        // The finding is extended when it ends exactly where this character starts: column 3 with
        // 2 bytes ends at index 4, so a bad character at i = 4 joins it.
        if (!CP936ToUTF8(ch, u)) {
          // A run of bad bytes is one finding.
          if (!r.empty() && r.back().nLine == line &&
              static_cast<size_t>(r.back().nColumn) - 1 + r.back().strBytes.size() == i)
            r.back().strBytes += ch;
          else
            r.push_back({line, static_cast<int>(i + 1), ch});
        }
        // A bad pair is passed as a whole, whereas ExportText and EscapeInvalidCP936 pass only its
        // first byte.
        i += n;
      }
    }
    start = end + 1;
  }
  return r;
}

std::string EscapeInvalidCP936(const std::string& s) {
  std::string u;
  // Backslashes are not doubled in this function, so its result is for reading and cannot be
  // turned back into the original bytes.
  if (IsAscii(s) || CP936ToUTF8(s, u)) return s;
  std::string r;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      r += s[i++];
      continue;
    }
    const size_t n = CharLength(s, i);
    const std::string ch = s.substr(i, n);
    // Converting one way is enough here, without the round trip that ExportText demands.
    if (CP936ToUTF8(ch, u)) {
      r += ch;
      i += n;
    } else {
      AppendEscape(r, static_cast<unsigned char>(s[i]));
      ++i;
    }
  }
  return r;
}

std::string HexBytes(const std::string& s) {
  std::string r;
  // ASCII bytes are escaped too: "A" becomes \x41.
  for (unsigned char c : s) AppendEscape(r, c);
  return r;
}

}  // namespace tarvik_cli
