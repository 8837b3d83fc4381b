// The reader: tokenises markup into one line per tag.
//
// Only the five predefined entities and numeric references are decoded, and
// only in attribute values; a doctype is kept as raw text and never read, so
// no entity a document declares is ever expanded.
//
// A large document is read in parts, each on a thread of its own. Every part
// but the first starts at a '<' that begins a line, taken to be a tag at the
// top level of the document; the part before it must end exactly there (its
// last tag or text ends before that '<'). Where it does not (a comment, a
// value or a section runs across the line), the parts from there on are
// dropped and read again after the part before them, on the calling thread:
// the lines, their physical lines and the first fault are those of one
// reading from the start, whatever the parts.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "linedoc/LineImpl.h"
#include "platform/compiler.h"
#if defined(_WIN32)
#  include "platform/win32api.h"
#endif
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
  // Reads from pStart, at the top level of the document, the tags that
  // start before pStop; a tag that starts before pStop is read to its end,
  // which may lie past pStop (up to pEnd, the document's end). nFirstLine
  // is the physical line of pStart.
  Reader(const char* pStart, const char* pEnd, const char* pStop, int nFirstLine, const CString* pContext,
         CPtrArray& out)
      : m_pBase(pStart), m_pEnd(pEnd), m_pStop(pStop), m_pContext(pContext), m_out(out), m_pMark(pStart),
        m_nFirstLine(nFirstLine), m_nLine(nFirstLine), m_pStopped(pStart) {}

  // Reads the lines into the output; with bCheckNul, a NUL byte anywhere in
  // [pStart, pEnd) is the fault before any other.
  ParseResult Run(bool bCheckNul);
  // Where the reading stopped without a fault: the first tag or text at or
  // after pStop, or pEnd.
  const char* Stopped() const { return m_pStopped; }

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
    int n = m_nFirstLine;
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
  bool ReadStartTag(const char*& q, int nLine);
  bool ReadEndTag(const char*& q, int nLine);
  bool ReadDoctype(const char*& q);
  bool Decode(const char* p, size_t n, std::string& out);

  const char* m_pBase;
  const char* m_pEnd;
  const char* m_pStop;
  const CString* m_pContext;
  CPtrArray& m_out;
  const char* m_pMark;
  int m_nFirstLine;
  int m_nLine;
  const char* m_pStopped;
  ParseResult m_result;
  std::vector<PendingAttr> m_attrs;
  std::string m_scratch;
  const CString* m_names[64] = {};
  LineSlabs m_slabs;
};

ParseResult Reader::Run(bool bCheckNul) {
  const char* end = m_pEnd;
  if (bCheckNul) {
    if (const void* pNul = std::memchr(m_pBase, '\0', static_cast<size_t>(end - m_pBase))) {
      Fail(static_cast<const char*>(pNul));
      return m_result;
    }
  }
  m_out.Reserve(m_out.GetSize() + static_cast<int>((m_pStop - m_pBase) / 64));
  const char* p = m_pBase;
  for (;;) {
    while (p < end && IsSpace(*p)) ++p;
    if (p == end || p >= m_pStop) {
      m_pStopped = p;
      break;
    }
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
    const char* pAttr = q;
    while (q < end && !IsNameStop(*q)) ++q;
    if (q == pAttr) return Fail(q);
    const CString* pAttrName = Name(pAttr, static_cast<size_t>(q - pAttr));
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

namespace {

// A document of fewer than kPartBytes bytes a part is read on the calling
// thread; larger ones in up to kMaxParts parts, one per processor.
constexpr size_t kPartBytes = size_t{1} << 20;
constexpr int kMaxParts = 8;
std::atomic<int> g_nReadThreads{0};

void FreeLinesFrom(CPtrArray& lines, int nStart) {
  for (int i = nStart; i < lines.GetSize(); ++i) delete static_cast<CXMLLine*>(lines[i]);
  lines.RemoveAt(nStart, lines.GetSize() - nStart);
}

// One part of a document read in parts.
struct Part {
  const char* pStart = nullptr;  // a '<' at the start of a line (the document's start for the first)
  const char* pStop = nullptr;   // the next part's start, or the document's end
  const char* pNul = nullptr;    // the first NUL byte in [pStart, pStop), if any
  int nNewlines = 0;             // line breaks in [pStart, pStop)
  int nFirstLine = 1;            // physical line of pStart
  CPtrArray lines;
  ParseResult result;
  const char* pStopped = nullptr;
  std::exception_ptr error;
};

// Runs f(0) .. f(n - 1), f(0) on the calling thread and the others on
// threads of their own, at the calling thread's priority (a loader at idle
// priority reads at idle priority: threads inherit it on POSIX, and are
// given it on Windows); those that get no thread run on the calling thread
// after f(0). f must not throw.
template <typename F>
void RunParts(int n, const F& f) {
#if defined(_WIN32)
  const int nPriority = ::GetThreadPriority(::GetCurrentThread());
  auto run = [&f, nPriority](int i) {
    if (nPriority != THREAD_PRIORITY_ERROR_RETURN && nPriority != THREAD_PRIORITY_NORMAL)
      ::SetThreadPriority(::GetCurrentThread(), nPriority);
    f(i);
  };
#else
  const F& run = f;
#endif
  std::vector<std::thread> threads;
  int nStarted = 1;
  try {
    threads.reserve(static_cast<size_t>(n - 1));
    for (; nStarted < n; ++nStarted) threads.emplace_back(run, nStarted);
  } catch (...) {
    // No more threads (or no memory for them): the rest run here.
  }
  f(0);
  for (int i = nStarted; i < n; ++i) f(i);
  for (std::thread& t : threads) t.join();
}

// The first '<' after pFrom that has only spaces or tabs before it on its
// line and lies after pAfter; null when there is none.
const char* PartStart(const char* p, const char* end, const char* pFrom, const char* pAfter) {
  const char* q = pFrom;
  while (q < end) {
    const char* nl = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(end - q)));
    if (!nl) return nullptr;
    q = nl + 1;
    while (q < end && (*q == ' ' || *q == '\t')) ++q;
    if (q < end && *q == '<' && q > pAfter && q > p) return q;
  }
  return nullptr;
}

// One reading of the whole document on the calling thread.
ParseResult ReadWhole(const char* p, const char* end, const CString* pContext, CPtrArray& out) {
  const int nStart = out.GetSize();
  Reader reader(p, end, end, 1, pContext, out);
  try {
    return reader.Run(true);
  } catch (...) {
    // An allocation failure: what this call added goes, then the failure
    // goes on to the operation that catches it.
    FreeLinesFrom(out, nStart);
    throw;
  }
}

}  // namespace

ParseResult ParseInParts(const char* p, size_t n, const CString* pContext, CPtrArray& out, int nParts) {
  if (!pContext) pContext = EmptyName();
  const char* end = p + n;
  if (nParts <= 1) return ReadWhole(p, end, pContext, out);
  std::unique_ptr<Part[]> parts(new Part[static_cast<size_t>(nParts)]);
  int nCount = 0;
  parts[nCount++].pStart = p;
  for (int i = 1; i < nParts; ++i) {
    const char* q = PartStart(p, end, p + static_cast<size_t>(i) * n / static_cast<size_t>(nParts),
                              parts[nCount - 1].pStart);
    if (!q) break;
    parts[nCount++].pStart = q;
  }
  for (int i = 0; i < nCount; ++i) parts[i].pStop = i + 1 < nCount ? parts[i + 1].pStart : end;

  if (nCount == 1) return ReadWhole(p, end, pContext, out);
  const int nStart = out.GetSize();

  auto freeParts = [&](int nFrom) {
    for (int i = nFrom; i < nCount; ++i) FreeLinesFrom(parts[i].lines, 0);
  };
  // First the NUL bytes and the line breaks of every part, then the parts
  // themselves, each knowing its first physical line.
  RunParts(nCount, [&](int i) {
    Part& part = parts[i];
    const size_t nBytes = static_cast<size_t>(part.pStop - part.pStart);
    part.pNul = static_cast<const char*>(std::memchr(part.pStart, '\0', nBytes));
    part.nNewlines = static_cast<int>(std::count(part.pStart, part.pStop, '\n'));
  });
  for (int i = 1; i < nCount; ++i) parts[i].nFirstLine = parts[i - 1].nFirstLine + parts[i - 1].nNewlines;
  for (int i = 0; i < nCount; ++i) {
    const Part& part = parts[i];
    if (part.pNul) {
      const int nLine =
          part.nFirstLine + static_cast<int>(std::count(part.pStart, part.pNul, '\n'));
      return ParseResult{XMLDOC_LOAD_MALFORMED, nLine};
    }
  }
  RunParts(nCount, [&](int i) {
    Part& part = parts[i];
    try {
      Reader reader(part.pStart, end, part.pStop, part.nFirstLine, pContext, part.lines);
      part.result = reader.Run(false);
      part.pStopped = reader.Stopped();
    } catch (...) {
      part.error = std::current_exception();
    }
  });

  try {
    size_t nLines = static_cast<size_t>(nStart);
    for (int i = 0; i < nCount; ++i) nLines += static_cast<size_t>(parts[i].lines.GetSize());
    out.Reserve(static_cast<int>(std::min<size_t>(nLines, INT32_MAX)));
    for (int i = 0; i < nCount; ++i) {
      Part& part = parts[i];
      if (part.error) std::rethrow_exception(part.error);
      out.Append(part.lines);
      part.lines.RemoveAll();
      if (part.result.nCode != XMLDOC_LOAD_OK) {
        freeParts(i + 1);
        return part.result;
      }
      if (i + 1 < nCount && part.pStopped != part.pStop) {
        // The part ran past the next one's start: read on from where it
        // stopped, in place of the parts after it.
        freeParts(i + 1);
        const int nLine = part.nFirstLine + static_cast<int>(std::count(part.pStart, part.pStopped, '\n'));
        Reader reader(part.pStopped, end, end, nLine, pContext, out);
        return reader.Run(false);
      }
    }
  } catch (...) {
    freeParts(0);
    FreeLinesFrom(out, nStart);
    throw;
  }
  return ParseResult{};
}

ParseResult ParseDocument(const char* p, size_t n, const CString* pContext, CPtrArray& out) {
  int nParts = 1;
  if (n >= 2 * kPartBytes) {
    // Asked once: the system reads the count from a file each time.
    static const int nProcessors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    int nThreads = g_nReadThreads.load(std::memory_order_relaxed);
    if (nThreads <= 0) nThreads = nProcessors;
    nParts = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::min(nThreads, kMaxParts)), n / kPartBytes));
  }
  return ParseInParts(p, n, pContext, out, nParts);
}

void SetReadThreads(int nThreads) { g_nReadThreads.store(nThreads, std::memory_order_relaxed); }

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
