// POSIX backend of platform/terminal.h: the C library's locale, iconv and
// isatty.
#include "platform/terminal.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <string>

#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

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

bool ConvertText(const char* pszFrom, const char* pszTo, const char* pIn, size_t nIn, CString& strOut,
                 size_t* pBadOffset) {
  strOut.Empty();
  if (pBadOffset) *pBadOffset = 0;
  if (nIn > 0 && !pIn) return false;
  iconv_t cd = iconv_open(pszTo, pszFrom);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(pIn);
  size_t srcLeft = nIn;
  std::string out;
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
  if (ok && out.size() > static_cast<size_t>(INT_MAX)) ok = false;
  if (!ok) {
    if (pBadOffset) *pBadOffset = static_cast<size_t>(src - pIn);
    return false;
  }
  strOut = CString(out.data(), static_cast<int>(out.size()));
  return true;
}

bool WriteText(std::FILE* f, const char* p, size_t n) {
  if (!f || (n > 0 && !p)) return false;
  const bool bWritten = std::fwrite(p, 1, n, f) == n;
  return std::fflush(f) == 0 && bWritten;
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

}  // namespace tarvik_terminal
