// The writer: one physical line per line, attribute values in double quotes.
#include <algorithm>

#include "linedoc/LineImpl.h"

namespace tarvik_linedoc {

namespace {

// Bytes of a value written as a reference: the markup characters and every
// control character (so that a value never breaks a line).
struct EscapeTable {
  bool t[256];
  constexpr EscapeTable() : t() {
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t[static_cast<unsigned char>('&')] = true;
    t[static_cast<unsigned char>('<')] = true;
    t[static_cast<unsigned char>('>')] = true;
    t[static_cast<unsigned char>('"')] = true;
  }
};
constexpr EscapeTable kEscape;

// Appends to a CString through its buffer, growing it geometrically.
class Sink {
 public:
  explicit Sink(CString& s) : m_s(s), m_nLen(static_cast<size_t>(s.GetLength())), m_nCap(m_nLen) {
    m_pBuf = m_s.GetBuffer(static_cast<int>(m_nCap));
  }
  ~Sink() { m_s.ReleaseBuffer(static_cast<int>(m_nLen)); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void Reserve(size_t n) {
    if (m_nLen + n <= m_nCap) return;
    m_s.ReleaseBuffer(static_cast<int>(m_nLen));
    m_nCap = std::max({m_nCap * 2, m_nLen + n, size_t{256}});
    m_pBuf = m_s.GetBuffer(static_cast<int>(m_nCap));
  }
  void Put(const char* p, size_t n) {
    Reserve(n);
    std::memcpy(m_pBuf + m_nLen, p, n);
    m_nLen += n;
  }
  void Put(const CString& s) { Put(s.GetString(), static_cast<size_t>(s.GetLength())); }
  void Put(char c) {
    Reserve(1);
    m_pBuf[m_nLen++] = c;
  }

 private:
  CString& m_s;
  char* m_pBuf;
  size_t m_nLen;
  size_t m_nCap;
};

bool HasNul(const CString& s) {
  return std::memchr(s.GetString(), '\0', static_cast<size_t>(s.GetLength())) != nullptr;
}

// Whether a name reads back as the same name: not empty, free of NUL
// bytes, white space and the characters that end a name ('/', '>', '<',
// '=', quotes), and for an element not starting like a declaration or a
// processing instruction. Short, so a plain loop beats a call.
inline bool NameUnwritable(const CString& s, bool bElement) {
  const char* p = s.GetString();
  const char* end = p + s.GetLength();
  if (p == end) return true;
  if (bElement && (*p == '!' || *p == '?')) return true;
  for (; p < end; ++p) {
    switch (*p) {
      case '\0': case ' ': case '\t': case '\r': case '\n':
      case '/': case '>': case '<': case '=': case '"': case '\'':
        return true;
      default:
        break;
    }
  }
  return false;
}

// Returns false when the value holds a NUL byte (written as "&#0;").
bool PutValue(Sink& out, const CString& v) {
  const char* p = v.GetString();
  const char* end = p + v.GetLength();
  bool bOK = true;
  while (p < end) {
    const char* q = p;
    while (q < end && !kEscape.t[static_cast<unsigned char>(*q)]) ++q;
    out.Put(p, static_cast<size_t>(q - p));
    if (q == end) break;
    const unsigned char c = static_cast<unsigned char>(*q);
    switch (c) {
      case '&': out.Put("&amp;", 5); break;
      case '<': out.Put("&lt;", 4); break;
      case '>': out.Put("&gt;", 4); break;
      case '"': out.Put("&quot;", 6); break;
      default: {
        if (c == 0) bOK = false;
        char ref[8] = {'&', '#'};
        size_t n = 2;
        if (c >= 10) ref[n++] = static_cast<char>('0' + c / 10);
        ref[n++] = static_cast<char>('0' + c % 10);
        ref[n++] = ';';
        out.Put(ref, n);
        break;
      }
    }
    p = q + 1;
  }
  return bOK;
}

bool Put(Sink& out, const LineImpl* p) {
  switch (p->nType) {
    case XMLLINE_RAW:
      if (p->pRaw) {
        out.Put(*p->pRaw);
        return !HasNul(*p->pRaw);
      }
      return true;
    case XMLLINE_CLOSE:
      out.Put("</", 2);
      out.Put(*p->pElement);
      out.Put('>');
      return !NameUnwritable(*p->pElement, true);
    default: {
      bool bOK = !NameUnwritable(*p->pElement, true);
      out.Put('<');
      out.Put(*p->pElement);
      const Attr* a = p->Attrs();
      for (int i = 0; i < p->nCount; ++i) {
        out.Put(' ');
        out.Put(*a[i].pName);
        out.Put("=\"", 2);
        if (!PutValue(out, a[i].strValue)) bOK = false;
        out.Put('"');
        if (NameUnwritable(*a[i].pName, false)) bOK = false;
      }
      if (p->nType == XMLLINE_CLOSED) out.Put("/>", 2);
      else out.Put('>');
      return bOK;
    }
  }
}

size_t EstimatedSize(const LineImpl* p) {
  size_t n = 6 + static_cast<size_t>(p->pElement->GetLength());
  if (p->pRaw) n += static_cast<size_t>(p->pRaw->GetLength());
  const Attr* a = p->Attrs();
  for (int i = 0; i < p->nCount; ++i) {
    n += 4 + static_cast<size_t>(a[i].pName->GetLength()) + static_cast<size_t>(a[i].strValue.GetLength());
  }
  return n;
}

}  // namespace

bool WriteLines(void* const* ppLines, int nCount, CString& out) {
  size_t nSize = 0;
  for (int i = 0; i < nCount; ++i) {
    nSize += EstimatedSize(LineAccess::Impl(*static_cast<const CXMLLine*>(ppLines[i])));
  }
  Sink sink(out);
  sink.Reserve(nSize + nSize / 32);
  bool bOK = true;
  for (int i = 0; i < nCount; ++i) {
    if (!Put(sink, LineAccess::Impl(*static_cast<const CXMLLine*>(ppLines[i])))) bOK = false;
    sink.Put("\r\n", 2);
  }
  return bOK;
}

bool WriteLine(const CXMLLine& line, CString& out) {
  Sink sink(out);
  return Put(sink, LineAccess::Impl(line));
}

}  // namespace tarvik_linedoc
