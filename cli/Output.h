// Output of the command: text for a person (composed in code page 936, as
// the library's strings are, and converted to the terminal's encoding as a
// whole before anything is written) and JSON (always UTF-8).
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace tarvik_cli {

// Text in code page 936. ASCII is the same in both encodings, so labels are
// appended as they are; paths come from the command line in the terminal's
// encoding and are converted on the way in.
class CText {
 public:
  CText& operator<<(const char* pszAscii) { m_str += pszAscii; return *this; }
  CText& operator<<(const CString& strCP936) { m_str.append(strCP936.GetString(), strCP936.GetLength()); return *this; }
  CText& operator<<(const std::string& strCP936) { m_str += strCP936; return *this; }
  CText& operator<<(long long n) { m_str += std::to_string(n); return *this; }
  CText& operator<<(int n) { m_str += std::to_string(n); return *this; }
  CText& operator<<(size_t n) { m_str += std::to_string(n); return *this; }
  // A path or other text in the terminal's encoding.
  CText& Native(const std::string& strText);
  // A string in double quotes.
  CText& Quoted(const CString& strCP936) { return *this << "\"" << strCP936 << "\""; }
  const std::string& Bytes() const { return m_str; }
  bool IsEmpty() const { return m_str.empty(); }

 private:
  std::string m_str;
};

// A JSON writer. Strings are converted to UTF-8 as they are written; the
// first one that does not convert is kept (Failed(), FailedText()) and the
// document must then not be printed.
class CJson {
 public:
  CJson& BeginObject();
  CJson& EndObject();
  CJson& BeginArray();
  CJson& EndArray();
  CJson& Key(const char* pszKey);
  CJson& Str(const CString& strCP936);
  CJson& Str(const std::string& strCP936) { return Str(CString(strCP936.data(), static_cast<int>(strCP936.size()))); }
  CJson& Native(const std::string& strText);  // terminal encoding
  CJson& Ascii(const char* psz);
  CJson& Int(long long n);
  CJson& Bool(bool b);
  CJson& Null();
  // Key and value together.
  CJson& Field(const char* pszKey, const CString& strCP936) { return Key(pszKey).Str(strCP936); }
  bool Failed() const { return m_bFailed; }
  const std::string& FailedText() const { return m_strFailed; }
  const std::string& Document() const { return m_str; }

 private:
  void Separate();
  void PutUTF8(const std::string& s);
  std::string m_str;
  std::vector<bool> m_stack;  // per open container: an element was written
  bool m_bAfterKey = false;
  bool m_bFailed = false;
  std::string m_strFailed;
};

// A text in the terminal's encoding (a path, an argument) in code page
// 936; its bytes escaped as EscapeBytes does when it does not convert.
std::string NativeToCP936(const std::string& strText);

// The bytes of s with every byte outside printable ASCII written as \xNN,
// for messages about texts that do not convert.
std::string EscapeBytes(const std::string& s);

}  // namespace tarvik_cli
