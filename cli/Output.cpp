#include "cli/Output.h"

#include <cstdio>

#include <nlohmann/json.hpp>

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

// The document as nlohmann's tree, and the containers still open in it,
// innermost last (each is the last value of the one before it, which is not
// added to while it is open, so the pointers stay valid).
class CJson::CTree {
 public:
  nlohmann::ordered_json root;
  std::vector<nlohmann::ordered_json*> open;
  std::string strKey;

  // Adds v where the document stands; returns it as stored.
  nlohmann::ordered_json* Add(nlohmann::ordered_json v) {
    if (open.empty()) {
      root = std::move(v);
      return &root;
    }
    nlohmann::ordered_json& top = *open.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    nlohmann::ordered_json& slot = top[strKey];
    slot = std::move(v);
    return &slot;
  }
};

CJson::CJson() : m_pTree(new CTree) {}
CJson::~CJson() = default;

CJson& CJson::BeginObject() { m_pTree->open.push_back(m_pTree->Add(nlohmann::ordered_json::object())); return *this; }
CJson& CJson::EndObject() { m_pTree->open.pop_back(); return *this; }
CJson& CJson::BeginArray() { m_pTree->open.push_back(m_pTree->Add(nlohmann::ordered_json::array())); return *this; }
CJson& CJson::EndArray() { m_pTree->open.pop_back(); return *this; }
CJson& CJson::Key(const char* pszKey) { m_pTree->strKey = pszKey; return *this; }
void CJson::PutUTF8(const std::string& s) { m_pTree->Add(s); }

CJson& CJson::Str(const CString& strCP936) {
  std::string in = ToStdString(strCP936), out;
  std::vector<size_t> escaped;
  // UTF-8 has a form for every character, so only bad bytes are escaped.
  if (!ConvertShown("CP936", "UTF-8", in, out, &escaped)) out = EscapeBytes(in);
  if (!escaped.empty() && m_escaped.size() < kMaxEscapedKept) m_escaped.push_back(ShownText(in));
  PutUTF8(out);
  return *this;
}

CJson& CJson::Native(const std::string& strText) {
  std::string out;
  if (!ConvertShown(ArgumentCodeset().c_str(), "UTF-8", strText, out, nullptr, true)) out = EscapeBytes(strText);
  PutUTF8(out);
  return *this;
}

CJson& CJson::Ascii(const char* psz) { PutUTF8(psz); return *this; }
CJson& CJson::Int(long long n) { m_pTree->Add(n); return *this; }
CJson& CJson::Bool(bool b) { m_pTree->Add(b); return *this; }
CJson& CJson::Null() { m_pTree->Add(nullptr); return *this; }

std::string CJson::Document() const {
  // Every string went in as UTF-8; should one not be, it is replaced, not
  // thrown over.
  return m_pTree->root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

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
