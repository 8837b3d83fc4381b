// Output of the command: text for a person (composed in code page 936, as
// the library's strings are, and converted to the terminal's encoding as a
// whole before anything is written) and JSON (always UTF-8).
//
// Texts of the knowledge base reach neither raw: in text, control
// characters are shown as \xNN (an escape sequence in a url would
// otherwise act on the terminal); in both, a byte that is not valid code
// page 936 is shown as \xNN, and the command warns naming the file and
// line (Report.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tarvik_cli {

// s (code page 936) with every control character (below 0x20, and 0x7F)
// written as \xNN. No byte of a double-byte character is one.
std::string ShownText(const CString& s);
std::string ShownText(const std::string& s);

// Text in code page 936. ASCII is the same in both encodings, so labels are
// appended as they are; paths come from the command line in the terminal's
// encoding and are converted on the way in.
class CText {
 public:
  // A label of our own (ASCII), as it is.
  CText& operator<<(const char* pszAscii) { m_str += pszAscii; return *this; }
  // A text of the knowledge base: its control characters escaped.
  CText& operator<<(const CString& strCP936) { m_str += ShownText(strCP936); return *this; }
  // A composed text that may hold texts of the knowledge base: its control
  // characters escaped except the newlines between its lines.
  CText& operator<<(const std::string& strCP936);
  CText& operator<<(long long n) { m_str += std::to_string(n); return *this; }
  CText& operator<<(int n) { m_str += std::to_string(n); return *this; }
  CText& operator<<(size_t n) { m_str += std::to_string(n); return *this; }
  // A path or other text in the terminal's encoding.
  CText& Native(const std::string& strText);
  const std::string& Bytes() const { return m_str; }
  bool IsEmpty() const { return m_str.empty(); }

 private:
  std::string m_str;
};

// A JSON document, built in order and written by nlohmann's writer (as the
// authoring code's documents are). Strings are converted to UTF-8 as they
// are added (the writer escapes control characters). A byte that does not
// convert is written as the text \xNN (see ConvertShown); in a path, a
// backslash then as \x5C. The code-page-936 texts that held such bytes are
// kept (Escaped()) for the warning.
class CJson {
 public:
  CJson();
  ~CJson();
  CJson(const CJson&) = delete;
  CJson& operator=(const CJson&) = delete;
  CJson& BeginObject();
  CJson& EndObject();
  CJson& BeginArray();
  CJson& EndArray();
  // The key of the next value in the open object.
  CJson& Key(const char* pszKey);
  CJson& Str(const CString& strCP936);
  CJson& Str(const std::string& strCP936) { return Str(ToCString(strCP936)); }
  CJson& Native(const std::string& strText);  // terminal encoding
  CJson& Ascii(const char* psz);
  CJson& Int(long long n);
  CJson& Bool(bool b);
  CJson& Null();
  // Key and value together.
  CJson& Field(const char* pszKey, const CString& strCP936) { return Key(pszKey).Str(strCP936); }
  const std::vector<std::string>& Escaped() const { return m_escaped; }
  // The document, compact, on one line.
  std::string Document() const;

 private:
  class CTree;
  void PutUTF8(const std::string& s);
  std::unique_ptr<CTree> m_pTree;
  std::vector<std::string> m_escaped;
};

// A text in the terminal's encoding (a path, an argument) in code page
// 936: bytes that are not valid in that encoding written as \xNN; when a
// character has no form in code page 936, every byte outside printable
// ASCII escaped (EscapeBytes).
std::string NativeToCP936(const std::string& strText);

// The bytes of s with every byte outside printable ASCII written as \xNN,
// for messages about texts that do not convert.
std::string EscapeBytes(const std::string& s);

}  // namespace tarvik_cli
