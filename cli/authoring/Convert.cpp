#include "cli/authoring/Convert.h"

#include "cli/authoring/Encoding.h"
#include "cli/authoring/Secrets.h"
#include "platform/terminal.h"

namespace tarvik_cli {

namespace {

const size_t kMaxProblems = 20;

// What a problem inside a secret's value says, in place of the character.
const char kSecretChar[] = "a character of a secret (not shown)";
const char kSecretBytes[] = "bytes of a secret that are not UTF-8 (not shown)";

bool ToCP936(const std::string& in, std::string& out, size_t* pBad) {
  CString s;
  const bool bOK = tarvik_terminal::ConvertText("UTF-8", "CP936", in.data(), in.size(), s, pBad);
  out = ToStdString(s);
  return bOK;
}

}  // namespace

ConvertResult ConvertFromUTF8(const std::string& strFile, CXMLDoc& doc, std::vector<CConvertProblem>& problems) {
  size_t bom = 0;
  const std::string mark = ByteOrderMark(strFile, &bom);
  if (mark == "UTF-16LE" || mark == "UTF-16BE") {
    problems.push_back({1, 1, "a " + mark + " byte-order mark: the file is UTF-16, not UTF-8"});
    return ConvertResult::kNotUTF8;
  }
  const std::string text = strFile.substr(bom);

  // Line by line, so that every character that stops the conversion is
  // found with its place; whole lines that convert are taken as they are.
  std::string out;
  out.reserve(text.size());
  bool bNotUTF8 = false;
  int line = 1;
  for (size_t start = 0; start <= text.size(); ++line) {
    size_t end = text.find('\n', start);
    const bool bLast = end == std::string::npos;
    if (bLast) end = text.size();
    const std::string s = text.substr(start, end - start);
    std::string cp;
    if (ToCP936(s, cp, nullptr)) {
      out += cp;
    } else {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
      int column = 1;
      for (size_t i = 0; i < s.size(); ++column) {
        size_t n = Utf8Sequence(p + i, s.size() - i, nullptr);
        if (n == 0) {
          bNotUTF8 = true;
          if (problems.size() < kMaxProblems)
            problems.push_back({line, column, InSecretValue(s, i) ? kSecretBytes : DescribeChar(s.substr(i, 1))});
          ++i;
          continue;
        }
        const std::string ch = s.substr(i, n);
        if (!ToCP936(ch, cp, nullptr) && problems.size() < kMaxProblems)
          problems.push_back({line, column, InSecretValue(s, i) ? kSecretChar : DescribeChar(ch)});
        i += n;
      }
    }
    if (bLast) break;
    out += '\n';
    start = end + 1;
  }
  if (!problems.empty()) return bNotUTF8 ? ConvertResult::kNotUTF8 : ConvertResult::kUnmappable;

  // The declaration, if it names an encoding, names the new one.
  size_t b = std::string::npos, e = std::string::npos;
  DeclaredEncoding(out, &b, &e);
  if (b != std::string::npos) out.replace(b, e - b, "GBK");
  if (doc.SetXMLDoc(ToCString(out)) != XMLDOC_LOAD_OK) return ConvertResult::kMalformed;
  return ConvertResult::kOK;
}

}  // namespace tarvik_cli
