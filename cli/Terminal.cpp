#include "cli/Terminal.h"

#include <cerrno>
#include <clocale>
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

namespace tarvik_cli {

namespace {
std::string g_codeset = "ANSI_X3.4-1968";
}

void InitTerminal() {
  std::setlocale(LC_ALL, "");
  const char* cs = nl_langinfo(CODESET);
  if (cs && *cs) g_codeset = cs;
}

const std::string& TerminalCodeset() { return g_codeset; }

bool ConvertText(const char* pszFrom, const char* pszTo, const std::string& in, std::string& out,
                 size_t* pBadOffset) {
  out.clear();
  if (pBadOffset) *pBadOffset = 0;
  iconv_t cd = iconv_open(pszTo, pszFrom);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  std::string buf(in.size() * 4 + 16, '\0');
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
  if (!ok) {
    if (pBadOffset) *pBadOffset = static_cast<size_t>(src - in.data());
    out.clear();
  }
  return ok;
}

bool TerminalToCP936(const std::string& in, std::string& out, size_t* pBadOffset) {
  return ConvertText(g_codeset.c_str(), "CP936", in, out, pBadOffset);
}
bool CP936ToTerminal(const std::string& in, std::string& out, size_t* pBadOffset) {
  return ConvertText("CP936", g_codeset.c_str(), in, out, pBadOffset);
}
bool CP936ToUTF8(const std::string& in, std::string& out, size_t* pBadOffset) {
  return ConvertText("CP936", "UTF-8", in, out, pBadOffset);
}
bool TerminalToUTF8(const std::string& in, std::string& out, size_t* pBadOffset) {
  return ConvertText(g_codeset.c_str(), "UTF-8", in, out, pBadOffset);
}

bool StderrIsTerminal() { return isatty(2) == 1; }

}  // namespace tarvik_cli
