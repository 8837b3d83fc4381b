/*
 * Builds the program's output as plain text in code page 936 or as JSON in UTF-8. Text for either
 * form may arrive in code page 936 or in the terminal's encoding, and is converted on the way in;
 * what cannot be converted is written as escaped bytes instead of failing. Control characters are
 * escaped in both forms. The JSON writer appends straight to one string, so calls must come in
 * document order, with a Key before each value in an object and an End for each Begin.
 */
#include "cli/Output.h"

#include <cstdio>

#include "cli/Terminal.h"

namespace tarvik_cli {

namespace {

// Keeps no more of them than a warning names.
const size_t kMaxEscapedKept = 20;

// Works byte by byte without splitting a two-byte character, since no byte of one in code page 936
// is below 0x40 or equal to 0x7F. An escape byte 0x1B comes out as the four characters \x1B.
void AppendShown(std::string& out, const char* p, size_t n, bool bKeepNewlines) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if ((c < 0x20 || c == 0x7F) && !(bKeepNewlines && c == '\n')) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

std::string ShownText(const CString& s) {
  std::string r;
  AppendShown(r, s.GetString(), static_cast<size_t>(s.GetLength()), false);
  return r;
}

std::string ShownText(const std::string& s) {
  std::string r;
  AppendShown(r, s.data(), s.size(), false);
  return r;
}

// Line breaks are kept here because messages and tables carry their own; ShownText turns them into
// \x0A, so its result stays on one line.
CText& CText::operator<<(const std::string& strCP936) {
  AppendShown(m_str, strCP936.data(), strCP936.size(), true);
  return *this;
}

std::string NativeToCP936(const std::string& strText) {
  std::string cp;
  if (ConvertShown(ArgumentCodeset().c_str(), "CP936", strText, cp)) return cp;
  return EscapeBytes(strText);
}

CText& CText::Native(const std::string& strText) {
  m_str += NativeToCP936(strText);
  return *this;
}

// Each open object or array has a flag on the stack, true once it holds an item. For
// {"a":1,"b":2}, Key "a" sets the flag and writes no comma, the value 1 only clears m_bAfterKey,
// and Key "b" finds the flag set and writes the comma.
void CJson::Separate() {
  if (m_bAfterKey) { m_bAfterKey = false; return; }
  if (!m_stack.empty()) {
    if (m_stack.back()) m_str += ',';
    m_stack.back() = true;
  }
}

// Separate must run before the push, so that the comma and the flag belong to the enclosing
// container.
CJson& CJson::BeginObject() { Separate(); m_str += '{'; m_stack.push_back(false); return *this; }
CJson& CJson::EndObject() { m_str += '}'; m_stack.pop_back(); return *this; }
CJson& CJson::BeginArray() { Separate(); m_str += '['; m_stack.push_back(false); return *this; }
CJson& CJson::EndArray() { m_str += ']'; m_stack.pop_back(); return *this; }

CJson& CJson::Key(const char* pszKey) {
  Separate();
  PutUTF8(pszKey);
  m_str += ':';
  m_bAfterKey = true;
  return *this;
}

// Bytes from 0x80 up pass unchanged, so the text must already be UTF-8.
void CJson::PutUTF8(const std::string& s) {
  m_str += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': m_str += "\\\""; break;
      case '\\': m_str += "\\\\"; break;
      case '\n': m_str += "\\n"; break;
      case '\r': m_str += "\\r"; break;
      case '\t': m_str += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          m_str += buf;
        } else {
          m_str += static_cast<char>(c);
        }
    }
  }
  m_str += '"';
}

CJson& CJson::Str(const CString& strCP936) {
  Separate();
  std::string in(strCP936.GetString(), strCP936.GetLength()), out;
  std::vector<size_t> escaped;
  // UTF-8 has a form for every character, so only bad bytes are escaped.
  if (!ConvertShown("CP936", "UTF-8", in, out, &escaped)) out = EscapeBytes(in);
  // Records the whole text, in shown form, when some of its bytes had to be escaped, and stops
  // collecting at kMaxEscapedKept.
  if (!escaped.empty() && m_escaped.size() < kMaxEscapedKept) m_escaped.push_back(ShownText(in));
  PutUTF8(out);
  return *this;
}

CJson& CJson::Native(const std::string& strText) {
  Separate();
  std::string out;
  if (!ConvertShown(ArgumentCodeset().c_str(), "UTF-8", strText, out, nullptr, true)) out = EscapeBytes(strText);
  PutUTF8(out);
  return *this;
}

CJson& CJson::Ascii(const char* psz) { Separate(); PutUTF8(psz); return *this; }
CJson& CJson::Int(long long n) { Separate(); m_str += std::to_string(n); return *this; }
CJson& CJson::Bool(bool b) { Separate(); m_str += b ? "true" : "false"; return *this; }
CJson& CJson::Null() { Separate(); m_str += "null"; return *this; }

// The result is pure ASCII, so it fits code page 936 and UTF-8 alike, which makes it a fallback
// for both.
std::string EscapeBytes(const std::string& s) {
  std::string r;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      r += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      r += buf;
    }
  }
  return r;
}

}  // namespace tarvik_cli
