// The reader: tokenises markup into one line per tag.
//
// Only the five predefined entities and numeric references are decoded, and
// only in attribute values; a doctype is kept as raw text and never read, so
// no entity a document declares is ever expanded.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "linedoc/LineImpl.h"
#include "platform/compiler.h"
#include "platform/terminal.h"

namespace tarvik_linedoc {

namespace {

enum : unsigned char {
  kSpace = 1,     // XML white space
  kNameStop = 2,  // ends an element or attribute name
};

struct CharTable {
  unsigned char t[256];
  constexpr CharTable() : t() {
    for (int c : {' ', '\t', '\r', '\n'}) t[c] |= kSpace | kNameStop;
    for (int c : {'/', '>', '<', '=', '"', '\''}) t[c] |= kNameStop;
  }
};
constexpr CharTable kTable;

inline bool IsSpace(char c) { return kTable.t[static_cast<unsigned char>(c)] & kSpace; }
inline bool IsNameStop(char c) { return kTable.t[static_cast<unsigned char>(c)] & kNameStop; }

// The first byte of [q, end) that ends or needs a look inside an attribute
// value quoted by quote: the quote, '<' or '&'; end when none.
inline const char* ScanValue(const char* q, const char* end, char quote) {
  return tarvik_compiler::FindFirstOfThree(q, end, quote, '<', '&');
}

// First occurrence of the n-byte sequence s in [p, end), or null.
const char* FindSeq(const char* p, const char* end, const char* s, size_t n) {
  while (static_cast<size_t>(end - p) >= n) {
    const char* q = static_cast<const char*>(std::memchr(p, s[0], static_cast<size_t>(end - p) - n + 1));
    if (!q) return nullptr;
    if (std::memcmp(q, s, n) == 0) return q;
    p = q + 1;
  }
  return nullptr;
}

inline bool StartsWith(const char* p, const char* end, const char* s, size_t n) {
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, s, n) == 0;
}

struct PendingAttr {
  const CString* pName;
  const char* pValue;
  size_t nValue;
  bool bDecode;
};

class Reader {
 public:
  Reader(const char* p, size_t n, const CString* pContext, CPtrArray& out)
      : m_pBase(p), m_pEnd(p + n), m_pContext(pContext), m_out(out), m_pMark(p) {}

  ParseResult Run();

 private:
  // Physical line (1-based) of q; q never moves backwards between calls.
  int LineAt(const char* q) {
    const char* p = m_pMark;
    while (p < q) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(q - p)));
      if (!nl) break;
      ++m_nLine;
      p = nl + 1;
    }
    m_pMark = q;
    return m_nLine;
  }
  // Physical line of q without moving the mark (q may lie before it).
  int LineOf(const char* q) const {
    int n = 1;
    for (const char* p = m_pBase; p < q;) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(q - p)));
      if (!nl) break;
      ++n;
      p = nl + 1;
    }
    return n;
  }
  bool Fail(const char* q) {
    m_result.nCode = XMLDOC_LOAD_MALFORMED;
    m_result.nLine = LineOf(q);
    return false;
  }
  // A new line, already held by the output (so that an allocation failure
  // after this leaves nothing unowned).
  CXMLLine* NewLine(int nCap, LineImpl** ppImpl) {
    const int i = m_out.Add(nullptr);
    CXMLLine* pLine = LineAccess::NewLine(m_slabs, nCap, m_pContext, ppImpl);
    m_out[i] = pLine;
    return pLine;
  }
  void AddRaw(const char* p, const char* q, int nLine) {
    LineImpl* pImpl;
    NewLine(0, &pImpl);
    pImpl->nSourceLine = nLine;
    pImpl->pRaw = new CString(p, static_cast<int>(q - p));
    pImpl->nType = XMLLINE_RAW;
  }
  // The held name of p[0..n) (n > 0), through a small cache of the names
  // this document repeats.
  const CString* Name(const char* p, size_t n) {
    const size_t k = (n * 7 + static_cast<unsigned char>(p[0]) * 3 + static_cast<unsigned char>(p[n - 1])) & 63;
    const CString* s = m_names[k];
    if (s && static_cast<size_t>(s->GetLength()) == n) {
      const char* q = s->GetString();
      size_t i = 0;
      while (i < n && q[i] == p[i]) ++i;
      if (i == n) return s;
    }
    s = InternName(p, n);
    m_names[k] = s;
    return s;
  }
  // The attribute names of the last start tag of an element, in order:
  // lines of one element mostly repeat them, so the next tag's names are
  // first checked against these (a comparison of the bytes in place of a
  // scan and a look-up).
  struct Prediction {
    const CString* pElement = nullptr;
    size_t nCount = 0;
    const CString* names[12];
  };
  Prediction& PredictionOf(const CString* pElement) {
    Prediction& p = m_predictions[(reinterpret_cast<uintptr_t>(pElement) >> 4) & 7];
    if (p.pElement != pElement) {
      p.pElement = pElement;
      p.nCount = 0;
    }
    return p;
  }
  bool ReadStartTag(const char*& q, int nLine);
  bool ReadEndTag(const char*& q, int nLine);
  bool ReadDoctype(const char*& q);
  bool Decode(const char* p, size_t n, std::string& out);

  const char* m_pBase;
  const char* m_pEnd;
  const CString* m_pContext;
  CPtrArray& m_out;
  const char* m_pMark;
  int m_nLine = 1;
  ParseResult m_result;
  std::vector<PendingAttr> m_attrs;
  std::string m_scratch;
  const CString* m_names[64] = {};
  Prediction m_predictions[8];
  LineSlabs m_slabs;
};

ParseResult Reader::Run() {
  const char* end = m_pEnd;
  if (const void* pNul = std::memchr(m_pBase, '\0', static_cast<size_t>(end - m_pBase))) {
    Fail(static_cast<const char*>(pNul));
    return m_result;
  }
  m_out.Reserve(m_out.GetSize() + static_cast<int>((end - m_pBase) / 64));
  const char* p = m_pBase;
  for (;;) {
    while (p < end && IsSpace(*p)) ++p;
    if (p == end) break;
    if (*p != '<') {
      // Text between tags: kept verbatim (without the white space around
      // it) as a raw line.
      const char* q = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
      if (!q) q = end;
      const char* t = q;
      while (t > p && IsSpace(t[-1])) --t;
      AddRaw(p, t, LineAt(p));
      p = q;
      continue;
    }
    const int nLine = LineAt(p);
    if (p + 1 == end) {
      Fail(p);
      return m_result;
    }
    const char* q = p + 1;
    bool bOK;
    switch (*q) {
      case '/':
        bOK = ReadEndTag(q, nLine);
        break;
      case '?': {
        const char* e = FindSeq(q + 1, end, "?>", 2);
        if (!e) {
          bOK = Fail(p);
        } else {
          q = e + 2;
          AddRaw(p, q, nLine);
          bOK = true;
        }
        break;
      }
      case '!': {
        const char* e = nullptr;
        if (StartsWith(p, end, "<!--", 4)) {
          e = FindSeq(p + 4, end, "-->", 3);
          if (e) e += 3;
        } else if (StartsWith(p, end, "<![CDATA[", 9)) {
          e = FindSeq(p + 9, end, "]]>", 3);
          if (e) e += 3;
        } else if (StartsWith(p, end, "<!DOCTYPE", 9)) {
          q = p + 9;
          if (ReadDoctype(q)) e = q;
          else return m_result;
        }
        if (!e) {
          bOK = Fail(p);
        } else {
          q = e;
          AddRaw(p, q, nLine);
          bOK = true;
        }
        break;
      }
      default:
        bOK = ReadStartTag(q, nLine);
        break;
    }
    if (!bOK) return m_result;
    p = q;
  }
  return m_result;
}

// q is just after '<'; on success just after the tag's '>'.
bool Reader::ReadStartTag(const char*& q, int nLine) {
  const char* end = m_pEnd;
  const char* pTag = q - 1;
  const char* pName = q;
  while (q < end && !IsNameStop(*q)) ++q;
  if (q == pName) return Fail(q < end ? q : pTag);
  const CString* pElement = Name(pName, static_cast<size_t>(q - pName));
  Prediction& predicted = PredictionOf(pElement);
  m_attrs.clear();
  int nType;
  for (;;) {
    while (q < end && IsSpace(*q)) ++q;
    if (q == end) return Fail(pTag);
    if (*q == '>') {
      nType = XMLLINE_OPEN;
      ++q;
      break;
    }
    if (*q == '/') {
      if (q + 1 < end && q[1] == '>') {
        nType = XMLLINE_CLOSED;
        q += 2;
        break;
      }
      return Fail(q + 1 < end ? q : pTag);
    }
    const CString* pAttrName = nullptr;
    const size_t nAt = m_attrs.size();
    if (nAt < predicted.nCount) {
      const CString* pGuess = predicted.names[nAt];
      const size_t n = static_cast<size_t>(pGuess->GetLength());
      if (static_cast<size_t>(end - q) > n && std::memcmp(q, pGuess->GetString(), n) == 0 && IsNameStop(q[n])) {
        pAttrName = pGuess;
        q += n;
      }
    }
    if (!pAttrName) {
      const char* pAttr = q;
      while (q < end && !IsNameStop(*q)) ++q;
      if (q == pAttr) return Fail(q);
      pAttrName = Name(pAttr, static_cast<size_t>(q - pAttr));
    }
    while (q < end && IsSpace(*q)) ++q;
    if (q == end) return Fail(pTag);
    if (*q != '=') return Fail(q);
    ++q;
    while (q < end && IsSpace(*q)) ++q;
    if (q == end) return Fail(pTag);
    const char quote = *q;
    if (quote != '"' && quote != '\'') return Fail(q);
    const char* pQuote = q;
    const char* v = ++q;
    bool bDecode = false;
    for (;;) {
      q = ScanValue(q, end, quote);
      if (q == end) return Fail(pQuote);  // unterminated value
      if (*q == quote) break;
      if (*q == '<') return Fail(pQuote);  // '<' in a value: an unterminated value, as a rule
      if (*q == '&') bDecode = true;
      ++q;
    }
    m_attrs.push_back(PendingAttr{pAttrName, v, static_cast<size_t>(q - v), bDecode});
    ++q;
  }
  predicted.nCount = std::min(m_attrs.size(), sizeof predicted.names / sizeof predicted.names[0]);
  for (size_t i = 0; i < predicted.nCount; ++i) predicted.names[i] = m_attrs[i].pName;

  LineImpl* pImpl;
  NewLine(static_cast<int>(m_attrs.size()), &pImpl);
  pImpl->pElement = pElement;
  pImpl->nType = static_cast<short>(nType);
  pImpl->nSourceLine = nLine;
  Attr* a = pImpl->Attrs();
  for (const PendingAttr& pa : m_attrs) {
    if (!pa.bDecode) {
      new (&a[pImpl->nCount]) Attr{pa.pName, CString(pa.pValue, static_cast<int>(pa.nValue))};
    } else {
      if (!Decode(pa.pValue, pa.nValue, m_scratch)) return false;  // the output's owner frees the line
      new (&a[pImpl->nCount]) Attr{pa.pName, CString(m_scratch.data(), static_cast<int>(m_scratch.size()))};
    }
    ++pImpl->nCount;
  }
  return true;
}

// q is at the '/' after '<'.
bool Reader::ReadEndTag(const char*& q, int nLine) {
  const char* end = m_pEnd;
  const char* pTag = q - 1;
  const char* pName = ++q;
  while (q < end && !IsNameStop(*q)) ++q;
  if (q == pName) return Fail(q < end ? q : pTag);
  const size_t nName = static_cast<size_t>(q - pName);
  while (q < end && IsSpace(*q)) ++q;
  if (q == end) return Fail(pTag);
  if (*q != '>') return Fail(q);
  ++q;
  const CString* pElement = Name(pName, nName);
  LineImpl* pImpl;
  NewLine(0, &pImpl);
  pImpl->pElement = pElement;
  pImpl->nType = XMLLINE_CLOSE;
  pImpl->nSourceLine = nLine;
  return true;
}

// q is just after "<!DOCTYPE"; on success just after its '>'. The internal
// subset is skipped over (quoted strings and comments in it may hold '>'),
// never interpreted.
bool Reader::ReadDoctype(const char*& q) {
  const char* end = m_pEnd;
  const char* pTag = q - 9;
  int nDepth = 0;
  while (q < end) {
    const char c = *q;
    if (c == '"' || c == '\'') {
      const char* e = static_cast<const char*>(std::memchr(q + 1, c, static_cast<size_t>(end - q - 1)));
      if (!e) return Fail(q);
      q = e + 1;
      continue;
    }
    if (c == '[') {
      ++nDepth;
    } else if (c == ']') {
      if (nDepth > 0) --nDepth;
    } else if (c == '<' && nDepth > 0 && StartsWith(q, end, "<!--", 4)) {
      const char* e = FindSeq(q + 4, end, "-->", 3);
      if (!e) return Fail(q);
      q = e + 3;
      continue;
    } else if (c == '<' && nDepth > 0 && StartsWith(q, end, "<?", 2)) {
      // A processing instruction of the internal subset: its text may hold
      // quotes that open no literal.
      const char* e = FindSeq(q + 2, end, "?>", 2);
      if (!e) return Fail(q);
      q = e + 2;
      continue;
    } else if (c == '>' && nDepth == 0) {
      ++q;
      return true;
    }
    ++q;
  }
  return Fail(pTag);
}

// Appends the code-page-936 bytes of Unicode character v (above 0x7F);
// false for a surrogate or a character that code page 936 does not hold.
bool AppendCP936(unsigned long v, std::string& out) {
  if (v >= 0xD800 && v <= 0xDFFF) return false;
  char u[4];
  size_t n;
  if (v < 0x800) {
    u[0] = static_cast<char>(0xC0 | (v >> 6));
    u[1] = static_cast<char>(0x80 | (v & 0x3F));
    n = 2;
  } else if (v < 0x10000) {
    u[0] = static_cast<char>(0xE0 | (v >> 12));
    u[1] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    u[2] = static_cast<char>(0x80 | (v & 0x3F));
    n = 3;
  } else {
    u[0] = static_cast<char>(0xF0 | (v >> 18));
    u[1] = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    u[2] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    u[3] = static_cast<char>(0x80 | (v & 0x3F));
    n = 4;
  }
  CString bytes;
  if (!tarvik_terminal::ConvertText("UTF-8", "CP936", u, n, bytes)) return false;
  out.append(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
  return true;
}

// Decodes the references of an attribute value. A reference beyond ASCII
// becomes the character's code-page-936 bytes (the document's values are
// held in that code page). Faults: a '&' that starts no predefined entity or
// numeric reference, a reference to 0, to a surrogate, beyond Unicode, or to
// a character that code page 936 does not hold.
bool Reader::Decode(const char* p, size_t n, std::string& out) {
  out.clear();
  const char* end = p + n;
  while (p < end) {
    const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    if (!amp) {
      out.append(p, static_cast<size_t>(end - p));
      break;
    }
    out.append(p, static_cast<size_t>(amp - p));
    const char* r = amp + 1;
    if (r < end && *r == '#') {
      ++r;
      unsigned long v = 0;
      const char* pDigits;
      if (r < end && (*r == 'x' || *r == 'X')) {
        pDigits = ++r;
        while (r < end && v <= 0x10FFFF) {
          const char c = *r;
          int d;
          if (c >= '0' && c <= '9') d = c - '0';
          else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
          else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
          else break;
          v = v * 16 + static_cast<unsigned long>(d);
          ++r;
        }
      } else {
        pDigits = r;
        while (r < end && *r >= '0' && *r <= '9' && v <= 0x10FFFF) {
          v = v * 10 + static_cast<unsigned long>(*r - '0');
          ++r;
        }
      }
      if (r == pDigits || r == end || *r != ';' || v == 0 || v > 0x10FFFF) return Fail(amp);
      if (v <= 0x7F) {
        out.push_back(static_cast<char>(v));
      } else if (!AppendCP936(v, out)) {
        return Fail(amp);
      }
      p = r + 1;
      continue;
    }
    const char* semi = static_cast<const char*>(std::memchr(r, ';', static_cast<size_t>(end - r)));
    if (!semi) return Fail(amp);
    const size_t nName = static_cast<size_t>(semi - r);
    char c;
    if (nName == 2 && r[0] == 'l' && r[1] == 't') c = '<';
    else if (nName == 2 && r[0] == 'g' && r[1] == 't') c = '>';
    else if (nName == 3 && std::memcmp(r, "amp", 3) == 0) c = '&';
    else if (nName == 4 && std::memcmp(r, "quot", 4) == 0) c = '"';
    else if (nName == 4 && std::memcmp(r, "apos", 4) == 0) c = '\'';
    else return Fail(amp);
    out.push_back(c);
    p = semi + 1;
  }
  return true;
}

}  // namespace

ParseResult ParseDocument(const char* p, size_t n, const CString* pContext, CPtrArray& out) {
  const int nStart = out.GetSize();
  try {
    Reader reader(p, n, pContext ? pContext : EmptyName(), out);
    return reader.Run();
  } catch (...) {
    // An allocation failure: what this call added goes, then the failure
    // goes on to the operation that catches it.
    for (int i = nStart; i < out.GetSize(); ++i) delete static_cast<CXMLLine*>(out[i]);
    out.RemoveAt(nStart, out.GetSize() - nStart);
    throw;
  }
}

CXMLLine* ParseSingleTag(const char* p, size_t n, const CString* pContext) {
  CPtrArray lines;
  const ParseResult r = ParseDocument(p, n, pContext, lines);
  CXMLLine* pTag = nullptr;
  if (r.nCode == XMLDOC_LOAD_OK && lines.GetSize() == 1 &&
      static_cast<CXMLLine*>(lines[0])->GetType() != XMLLINE_RAW) {
    pTag = static_cast<CXMLLine*>(lines[0]);
    lines.RemoveAll();
  }
  for (int i = 0; i < lines.GetSize(); ++i) delete static_cast<CXMLLine*>(lines[i]);
  return pTag;
}

bool IsWellFormed(const char* p, size_t n) {
  CPtrArray lines;
  const ParseResult r = ParseDocument(p, n, nullptr, lines);
  for (int i = 0; i < lines.GetSize(); ++i) delete static_cast<CXMLLine*>(lines[i]);
  return r.nCode == XMLDOC_LOAD_OK;
}

}  // namespace tarvik_linedoc
