#include "cli/Report.h"

#include <cstdlib>

#include "cli/Terminal.h"

namespace tarvik_cli {

void WriteOut(const std::string& s, FILE* f) { WriteTerminal(f, s); }

int Fail(const COptions& o, const CFailure& failure) {
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(false).Key("error").Ascii(failure.strKind.c_str());
    j.Key("message").Str(failure.strText);
    j.EndObject();
    if (!j.Failed()) {
      WriteOut(j.Document() + "\n", stdout);
      return failure.nExit;
    }
    std::string esc = "{\"ok\":false,\"error\":\"" + failure.strKind + "\",\"message\":\"";
    for (char c : EscapeBytes(failure.strText)) esc += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    WriteOut(esc + "\"}\n", stdout);
    return failure.nExit;
  }
  std::string out;
  if (!CP936ToTerminal(failure.strText, out)) out = EscapeBytes(failure.strText);
  WriteOut("tarvik: " + out + "\n", stderr);
  return failure.nExit;
}

CFailure EncodingFailure(const std::string& strCP936) {
  return {EXIT_USAGE, "encoding",
          "the output holds text that the terminal's encoding (" + TerminalCodeset() +
              ") cannot show: \"" + EscapeBytes(strCP936) +
              "\"; run with a UTF-8 locale (for example LC_ALL=C.UTF-8) or use --json"};
}

int PrintText(const COptions& o, const CText& text, FILE* f) {
  std::string out;
  size_t bad = 0;
  if (!CP936ToTerminal(text.Bytes(), out, &bad)) {
    const std::string& s = text.Bytes();
    size_t from = s.rfind('\n', bad);
    from = from == std::string::npos ? 0 : from + 1;
    size_t to = s.find('\n', bad);
    return Fail(o, EncodingFailure(s.substr(from, to == std::string::npos ? std::string::npos : to - from)));
  }
  WriteOut(out, f);
  return EXIT_OK;
}

int PrintJson(const CJson& j) {
  if (j.Failed()) {
    COptions json;
    json.bJson = true;
    return Fail(json, {EXIT_FILES, "encoding",
                       "a text of the knowledge base is not valid code page 936 and cannot be written as UTF-8: \"" +
                           EscapeBytes(j.FailedText()) + "\""});
  }
  WriteOut(j.Document() + "\n", stdout);
  return EXIT_OK;
}

void QuitNow(int nExit) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(nExit);
}

void Note(const COptions& o, const CText& text) {
  if (o.bJson) return;
  std::string out;
  if (!CP936ToTerminal(text.Bytes(), out)) out = EscapeBytes(text.Bytes());
  WriteOut(out, stderr);
}

}  // namespace tarvik_cli
