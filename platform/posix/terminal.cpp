// POSIX backend of platform/terminal.h: the C library's locale, iconv and
// isatty. The user-defined areas of code page 936, which the C library
// leaves undefined, are converted here as Windows converts them
// (platform/cp936_user_areas.h).
#include "platform/terminal.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <string>

#include <strings.h>

#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include "platform/cp936_user_areas.h"

namespace tarvik_terminal {

namespace {
std::string g_strCodeset = "ANSI_X3.4-1968";
}

void InitTerminal() {
  std::setlocale(LC_ALL, "");
  const char* cs = nl_langinfo(CODESET);
  if (cs && *cs) g_strCodeset = cs;
}

const char* TerminalEncoding() { return g_strCodeset.c_str(); }

const char* ArgumentEncoding() { return g_strCodeset.c_str(); }

namespace {

// iconv alone: appends the conversion of the nIn bytes at pIn to out.
// false with *pBad the offset of the first byte that did not convert (0
// for an unknown encoding).
bool Iconv(const char* pszFrom, const char* pszTo, const char* pIn, size_t nIn, std::string& out, size_t* pBad) {
  *pBad = 0;
  iconv_t cd = iconv_open(pszTo, pszFrom);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(pIn);
  size_t srcLeft = nIn;
  std::string buf(nIn * 4 + 16, '\0');
  bool ok = true;
  for (;;) {
    char* dst = &buf[0];
    size_t dstLeft = buf.size();
    size_t r = srcLeft ? iconv(cd, &src, &srcLeft, &dst, &dstLeft) : iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf.data(), buf.size() - dstLeft);
    if (r != static_cast<size_t>(-1)) {
      if (srcLeft == 0) {
        // Flush any shift state of the target (once, after the input).
        char* d2 = &buf[0];
        size_t l2 = buf.size();
        iconv(cd, nullptr, nullptr, &d2, &l2);
        out.append(buf.data(), buf.size() - l2);
        break;
      }
      continue;
    }
    if (errno == E2BIG) continue;
    ok = false;  // EILSEQ (undefined or unrepresentable) or EINVAL (cut short)
    break;
  }
  iconv_close(cd);
  if (!ok) *pBad = static_cast<size_t>(src - pIn);
  return ok;
}

bool IsCP936(const char* pszName) {
  return strcasecmp(pszName, "CP936") == 0 || strcasecmp(pszName, "GBK") == 0;
}

void AppendUTF8(std::string& out, unsigned ch) {  // ch below 0x10000
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

// From code page 936: runs between codes of the user-defined areas go to
// iconv, the codes become their private-use characters.
bool FromCP936(const char* pszTo, const char* p, size_t n, std::string& out, size_t* pBad) {
  const bool bSame = IsCP936(pszTo);
  size_t run = 0, i = 0;
  while (i < n) {
    const unsigned char lead = static_cast<unsigned char>(p[i]);
    if (lead < 0x81 || lead > 0xFE || i + 1 >= n) {
      ++i;
      continue;
    }
    const unsigned ch = CP936UserAreaChar(lead, static_cast<unsigned char>(p[i + 1]));
    if (ch) {
      size_t bad = 0;
      if (i > run && !Iconv("CP936", pszTo, p + run, i - run, out, &bad)) {
        *pBad = run + bad;
        return false;
      }
      if (bSame) {
        out.append(p + i, 2);
      } else {
        std::string utf8;
        AppendUTF8(utf8, ch);
        if (!Iconv("UTF-8", pszTo, utf8.data(), utf8.size(), out, &bad)) {
          *pBad = i;
          return false;
        }
      }
      run = i + 2;
    }
    i += 2;  // a lead byte and the byte after it (iconv judges the pair)
  }
  size_t bad = 0;
  if (!Iconv("CP936", pszTo, p + run, n - run, out, &bad)) {
    *pBad = run + bad;
    return false;
  }
  return true;
}

// UTF-8 to code page 936: runs between private-use characters of the
// user-defined areas go to iconv, those characters become their codes.
bool UTF8ToCP936(const char* p, size_t n, std::string& out, size_t* pBad) {
  size_t run = 0;
  for (size_t i = 0; i + 2 < n; ++i) {
    const unsigned char b0 = static_cast<unsigned char>(p[i]), b1 = static_cast<unsigned char>(p[i + 1]),
                        b2 = static_cast<unsigned char>(p[i + 2]);
    if (b0 != 0xEE || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) continue;
    unsigned char lead = 0, trail = 0;
    if (!CP936UserAreaCode(0xE000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu), lead, trail)) continue;
    size_t bad = 0;
    if (i > run && !Iconv("UTF-8", "CP936", p + run, i - run, out, &bad)) {
      *pBad = run + bad;
      return false;
    }
    out += static_cast<char>(lead);
    out += static_cast<char>(trail);
    i += 2;
    run = i + 1;
  }
  size_t bad = 0;
  if (!Iconv("UTF-8", "CP936", p + run, n - run, out, &bad)) {
    *pBad = run + bad;
    return false;
  }
  return true;
}

// The offset in p of the start of character number nChar of encoding
// pszFrom (each character the shortest run of bytes that converts).
size_t OffsetOfChar(const char* pszFrom, const char* p, size_t n, size_t nChar) {
  size_t pos = 0;
  for (size_t c = 0; c < nChar && pos < n; ++c) {
    size_t len = 1;
    for (; len <= 4 && pos + len <= n; ++len) {
      std::string ignored;
      size_t bad = 0;
      if (Iconv(pszFrom, "UTF-8", p + pos, len, ignored, &bad)) break;
    }
    pos += len > 4 ? 1 : len;
  }
  return pos;
}

// From another encoding to code page 936, through UTF-8 when the text holds
// private-use characters of the user-defined areas.
bool ToCP936(const char* pszFrom, const char* p, size_t n, std::string& out, size_t* pBad) {
  if (strcasecmp(pszFrom, "UTF-8") == 0 || strcasecmp(pszFrom, "UTF8") == 0) return UTF8ToCP936(p, n, out, pBad);
  std::string utf8;
  if (!Iconv(pszFrom, "UTF-8", p, n, utf8, pBad)) return false;
  bool bUserArea = false;
  for (size_t i = 0; i + 2 < utf8.size() && !bUserArea; ++i) {
    unsigned char lead = 0, trail = 0;
    bUserArea = static_cast<unsigned char>(utf8[i]) == 0xEE &&
                CP936UserAreaCode(0xE000u | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                                      (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu),
                                  lead, trail);
  }
  if (!bUserArea) return Iconv(pszFrom, "CP936", p, n, out, pBad);
  size_t bad = 0;
  if (UTF8ToCP936(utf8.data(), utf8.size(), out, &bad)) return true;
  size_t nChar = 0;
  for (size_t i = 0; i < bad; ++i) nChar += (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80;
  *pBad = OffsetOfChar(pszFrom, p, n, nChar);
  return false;
}

}  // namespace

bool ConvertText(const char* pszFrom, const char* pszTo, const char* pIn, size_t nIn, CString& strOut,
                 size_t* pBadOffset) {
  strOut.Empty();
  if (pBadOffset) *pBadOffset = 0;
  if (!pszFrom || !pszTo || (nIn > 0 && !pIn)) return false;
  std::string out;
  size_t bad = 0;
  bool ok;
  if (IsCP936(pszFrom)) ok = FromCP936(pszTo, pIn, nIn, out, &bad);
  else if (IsCP936(pszTo)) ok = ToCP936(pszFrom, pIn, nIn, out, &bad);
  else ok = Iconv(pszFrom, pszTo, pIn, nIn, out, &bad);
  if (ok && out.size() > static_cast<size_t>(INT_MAX)) ok = false;
  if (!ok) {
    if (pBadOffset) *pBadOffset = bad;
    return false;
  }
  strOut = ToCString(out);
  return true;
}

bool WriteText(std::FILE* f, const char* p, size_t n) {
  if (!f || (n > 0 && !p)) return false;
  const bool bWritten = std::fwrite(p, 1, n, f) == n;
  return std::fflush(f) == 0 && bWritten;
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

int ReadStandardInput(size_t nMax, CString& strOut) {
  strOut.Empty();
  char buf[65536];
  for (;;) {
    const ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) return 1;
    if (static_cast<size_t>(strOut.GetLength()) + static_cast<size_t>(n) > nMax) return -1;
    strOut.Append(buf, static_cast<size_t>(n));
  }
}

}  // namespace tarvik_terminal
