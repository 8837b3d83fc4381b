#include "cli/Terminal.h"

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
  g_strArgument = tarvik_terminal::ArgumentEncoding();
}

const std::string& TerminalCodeset() { return g_strTerminal; }
const std::string& ArgumentCodeset() { return g_strArgument; }

bool ConvertText(const char* pszFrom, const char* pszTo, const std::string& in, std::string& out,
                 size_t* pBadOffset) {
  CString str;
  const bool bOK = tarvik_terminal::ConvertText(pszFrom, pszTo, in.data(), in.size(), str, pBadOffset);
  out.assign(str.GetString(), static_cast<size_t>(str.GetLength()));
  return bOK;
}

bool TerminalToCP936(const std::string& in, std::string& out, size_t* pBadOffset) {
  return ConvertText(g_strArgument.c_str(), "CP936", in, out, pBadOffset);
}
bool TerminalToUTF8(const std::string& in, std::string& out, size_t* pBadOffset) {
  return ConvertText(g_strArgument.c_str(), "UTF-8", in, out, pBadOffset);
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
