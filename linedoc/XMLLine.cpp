// CXMLLine and the block that holds a line.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "linedoc/LineImpl.h"

namespace tarvik_linedoc {

// Takes one block for the line data and nCap attribute slots behind it. The slots are raw memory:
// only the first nCount hold constructed attributes. Throws when memory runs out, so callers that
// must not throw wrap it in NoThrowCall.
LineImpl* LineImpl::Allocate(int nCap, const CString* pContext) {
  if (nCap < 0) nCap = 0;
  void* pMem = ::operator new(sizeof(LineImpl) + static_cast<size_t>(nCap) * sizeof(Attr));
  LineImpl* p = static_cast<LineImpl*>(pMem);
  p->pElement = EmptyName();
  p->pContext = pContext ? pContext : EmptyName();
  p->pRaw = nullptr;
  p->nType = XMLLINE_CLOSED;
  p->nEmbedded = 0;
  p->nSourceLine = 0;
  p->nCount = 0;
  p->nCap = nCap;
  return p;
}

// Destroys just the nCount constructed slots and the owned raw text. Element, context and
// attribute names are shared for the process and stay.
void LineImpl::Free(LineImpl* p) {
  if (!p) return;
  Attr* a = p->Attrs();
  for (int i = 0; i < p->nCount; ++i) a[i].~Attr();
  delete p->pRaw;
  // An embedded block is the tail of its CXMLLine's own allocation, which CXMLLine::operator
  // delete returns as a whole.
  if (!p->nEmbedded) ::operator delete(p);
}

// Moves the line data into a larger block and returns it; p is dead afterwards. nCap must be at
// least p->nCount. The allocation comes first, so if it throws, p is still intact.
LineImpl* LineImpl::Grow(LineImpl* p, int nCap) {
  LineImpl* q = Allocate(nCap, p->pContext);
  q->pElement = p->pElement;
  q->pRaw = p->pRaw;
  q->nType = p->nType;
  q->nSourceLine = p->nSourceLine;
  Attr* from = p->Attrs();
  Attr* to = q->Attrs();
  for (int i = 0; i < p->nCount; ++i) {
    new (&to[i]) Attr{from[i].pName, std::move(from[i].strValue)};
    from[i].~Attr();
  }
  q->nCount = p->nCount;
  // Not Free(p): the raw text now belongs to q, and the old attributes are already destroyed.
  if (!p->nEmbedded) ::operator delete(p);
  return q;
}

namespace {
// The size of CXMLLine rounded up to the alignment of LineImpl, so the data can follow the line
// directly: 12 bytes at alignment 8 would give 19 / 8 * 8 = 16.
constexpr size_t kLineBytes = (sizeof(CXMLLine) + alignof(LineImpl) - 1) / alignof(LineImpl) * alignof(LineImpl);
static_assert(alignof(LineImpl) <= sizeof(void*) && alignof(CXMLLine) <= sizeof(void*),
              "slabs keep lines aligned");
}  // namespace

}  // namespace tarvik_linedoc

void* CXMLLine::operator new(size_t n) { return tarvik_slabs::AllocateAlone(n); }

// Serves lines made by plain new as well as those LineAccess::NewLine places in a slab, since a
// delete expression cannot tell them apart.
void CXMLLine::operator delete(void* p) noexcept { tarvik_slabs::Free(p); }

namespace tarvik_linedoc {

// Lays out line, data and attribute slots in a single slab allocation. The CXMLLine sits at the
// start, so its address is the one operator delete later receives.
CXMLLine* LineAccess::NewLine(LineSlabs& slabs, int nCap, const CString* pContext, LineImpl** ppImpl) {
  if (nCap < 0) nCap = 0;
  char* pMem = static_cast<char*>(
      slabs.Allocate(kLineBytes + sizeof(LineImpl) + static_cast<size_t>(nCap) * sizeof(Attr)));
  LineImpl* p = reinterpret_cast<LineImpl*>(pMem + kLineBytes);
  p->pElement = EmptyName();
  p->pContext = pContext ? pContext : EmptyName();
  p->pRaw = nullptr;
  p->nType = XMLLINE_CLOSED;
  p->nEmbedded = 1;
  p->nSourceLine = 0;
  p->nCount = 0;
  p->nCap = nCap;
  *ppImpl = p;
  // The global placement form must be named, because the class's own operator new hides it.
  return ::new (pMem) CXMLLine(p);
}

namespace {
const CString& EmptyString() { return *EmptyName(); }

// The copy shares the name pointers but has its own raw text and values. It is never embedded, and
// its capacity is exactly the attribute count.
LineImpl* CopyImpl(const LineImpl* src) {
  LineImpl* p = LineImpl::Allocate(src->nCount, src->pContext);
  p->pElement = src->pElement;
  p->pRaw = src->pRaw ? new CString(*src->pRaw) : nullptr;
  p->nType = src->nType;
  p->nSourceLine = src->nSourceLine;
  const Attr* from = src->Attrs();
  Attr* to = p->Attrs();
  for (int i = 0; i < src->nCount; ++i) {
    new (&to[i]) Attr{from[i].pName, from[i].strValue};
    p->nCount = i + 1;
  }
  return p;
}

// Names are short: a plain loop beats a call.
inline bool NameIs(const CString* pName, const char* psz, size_t n) {
  if (static_cast<size_t>(pName->GetLength()) != n) return false;
  const char* q = pName->GetString();
  for (size_t i = 0; i < n; ++i) {
    if (q[i] != psz[i]) return false;
  }
  return true;
}

// pName equals the NUL-terminated psz (names hold no NUL byte that matters
// here: a held name with one never equals a C string).
inline bool NameIsSz(const CString* pName, const char* psz) {
  const char* q = pName->GetString();
  const size_t n = static_cast<size_t>(pName->GetLength());
  size_t i = 0;
  for (; i < n; ++i) {
    // Stopping at the end of psz keeps the loop from reading past it when the held name is longer
    // or contains a NUL.
    if (q[i] != psz[i] || psz[i] == '\0') return false;
  }
  // Rejects a held name that is only a prefix: "na" against "name" leaves the loop at i = 2, where
  // psz has 'm'.
  return psz[i] == '\0';
}
}  // namespace

}  // namespace tarvik_linedoc

using tarvik_linedoc::Attr;
using tarvik_linedoc::LineImpl;

CXMLLine::CXMLLine(const CString& strContext)
    : m_pImpl(LineImpl::Allocate(0, tarvik_linedoc::InternName(strContext))) {}

CXMLLine::CXMLLine(const CXMLLine& other) : m_pImpl(tarvik_linedoc::CopyImpl(other.m_pImpl)) {}

// Takes over the other line's context and source line too, not just its markup.
CXMLLine& CXMLLine::operator=(const CXMLLine& other) {
  if (this != &other) {
    LineImpl* p = NoThrowCall<LineImpl*>(nullptr, [&] { return tarvik_linedoc::CopyImpl(other.m_pImpl); });
    if (!p) return *this;  // out of memory: unchanged
    LineImpl::Free(m_pImpl);
    m_pImpl = p;
  }
  return *this;
}

CXMLLine::~CXMLLine() { LineImpl::Free(m_pImpl); }

void CXMLLine::SetElement(const CString& strName) {
  NoThrowCall(0, [&] {
    m_pImpl->pElement = tarvik_linedoc::InternName(strName);
    return 0;
  });
}

const CString& CXMLLine::GetElement() const { return *m_pImpl->pElement; }

void CXMLLine::SetType(int nType) {
  if (nType < XMLLINE_CLOSED || nType > XMLLINE_RAW) return;
  // A raw line has a text object from here on, empty at first. Changing to another type keeps it,
  // so GetRawText still returns the old text.
  if (nType == XMLLINE_RAW && !m_pImpl->pRaw) {
    m_pImpl->pRaw = new (std::nothrow) CString();
    if (!m_pImpl->pRaw) return;  // out of memory: unchanged
  }
  m_pImpl->nType = static_cast<short>(nType);
}

int CXMLLine::GetType() const { return m_pImpl->nType; }

namespace {
// Appends an attribute; on an allocation failure the line keeps its
// attributes (it may have grown its room).
bool AppendAttribute(LineImpl*& pImpl, const CString& strName, const CString& strValue) {
  return NoThrowCall(false, [&] {
    const CString* pName = tarvik_linedoc::InternName(strName);
    // Copied before growing, because strValue may refer to a value of this same line, which Grow
    // moves from and destroys.
    CString strCopy = strValue;
    // Room goes 0, 4, 8, 16. pImpl is a reference to the line's own pointer, so the line follows
    // its data to the new block.
    if (pImpl->nCount == pImpl->nCap) pImpl = LineImpl::Grow(pImpl, pImpl->nCap < 4 ? 4 : pImpl->nCap * 2);
    new (&pImpl->Attrs()[pImpl->nCount]) Attr{pName, std::move(strCopy)};
    ++pImpl->nCount;
    return true;
  });
}
}  // namespace

void CXMLLine::AddAttribute(const CString& strName, const CString& strValue) {
  AppendAttribute(m_pImpl, strName, strValue);
}

BOOL CXMLLine::SetAttrValue(const CString& strName, const CString& strValue) {
  const size_t n = static_cast<size_t>(strName.GetLength());
  Attr* a = m_pImpl->Attrs();
  for (int i = 0; i < m_pImpl->nCount; ++i) {
    // Later attributes of the same name keep their values: setting a to 9 in a=1 b=2 a=3 gives a=9
    // b=2 a=3.
    if (tarvik_linedoc::NameIs(a[i].pName, strName.GetString(), n)) {
      return NoThrowCall(FALSE, [&]() -> BOOL {
        a[i].strValue = strValue;  // the copy is made before the old value goes
        return TRUE;
      });
    }
  }
  return AppendAttribute(m_pImpl, strName, strValue) ? TRUE : FALSE;
}

// An absent attribute and an empty value both give ""; FindAttrValue tells them apart.
CString CXMLLine::GetAttrValue(const CString& strName) const {
  const size_t n = static_cast<size_t>(strName.GetLength());
  const Attr* a = m_pImpl->Attrs();
  for (int i = 0; i < m_pImpl->nCount; ++i) {
    if (tarvik_linedoc::NameIs(a[i].pName, strName.GetString(), n))
      return NoThrowCall(CString(), [&] { return a[i].strValue; });
  }
  return CString();
}

const CString* CXMLLine::FindAttrValue(const char* lpszName) const {
  if (!lpszName) return nullptr;
  const Attr* a = m_pImpl->Attrs();
  for (int i = 0; i < m_pImpl->nCount; ++i) {
    if (tarvik_linedoc::NameIsSz(a[i].pName, lpszName)) return &a[i].strValue;
  }
  return nullptr;
}

int CXMLLine::GetAttrCount() const { return m_pImpl->nCount; }

const CString& CXMLLine::GetAttrName(int i) const {
  if (i < 0 || i >= m_pImpl->nCount) return tarvik_linedoc::EmptyString();
  return *m_pImpl->Attrs()[i].pName;
}

const CString& CXMLLine::GetAttrValueAt(int i) const {
  if (i < 0 || i >= m_pImpl->nCount) return tarvik_linedoc::EmptyString();
  return m_pImpl->Attrs()[i].strValue;
}

BOOL CXMLLine::IsElementOK(const CString& strName) const {
  const LineImpl* p = m_pImpl;
  if (p->nType != XMLLINE_OPEN && p->nType != XMLLINE_CLOSED) return FALSE;
  // Names are held once, so the same address means the same name. A different address proves
  // nothing, as the caller may pass a string of its own, so the characters are compared next.
  if (p->pElement == &strName) return TRUE;
  return tarvik_linedoc::NameIs(p->pElement, strName.GetString(), static_cast<size_t>(strName.GetLength()))
             ? TRUE
             : FALSE;
}

BOOL CXMLLine::SetLine(const CString& strText, BOOL /*bRaw*/, int /*nPos*/) {
  const char* p = strText.GetString();
  const size_t n = static_cast<size_t>(strText.GetLength());
  LineImpl* pNew = NoThrowCall<LineImpl*>(nullptr, [&]() -> LineImpl* {
    // The parsed tag is temporary and its data may lie inside its own block, so the data is copied
    // out rather than taken over.
    if (std::unique_ptr<CXMLLine> pTag{tarvik_linedoc::ParseSingleTag(p, n, m_pImpl->pContext)})
      return tarvik_linedoc::CopyImpl(pTag->m_pImpl);
    if (!tarvik_linedoc::IsWellFormed(p, n)) return nullptr;
    // Other text becomes the line a file holding it would read back as
    // (a declaration or comment verbatim, text trimmed), so that a save and
    // a load give this line again; text that reads as no line or as several
    // lines is refused.
    CXMLDoc reader;
    // White space alone gives no line and a comment followed by a tag gives two; both are refused.
    if (reader.SetXMLDoc(strText) != XMLDOC_LOAD_OK || reader.GetLineCount() != 1) return nullptr;
    LineImpl* pCopy = tarvik_linedoc::CopyImpl(reader.GetLine(0)->m_pImpl);
    // The temporary reader has a context of its own; the line must keep the one from its document.
    pCopy->pContext = m_pImpl->pContext;
    return pCopy;
  });
  if (!pNew) return FALSE;
  // The line keeps its place in the file it came from, not its position within strText.
  pNew->nSourceLine = m_pImpl->nSourceLine;
  // Freed only now, as strText may be this line's own raw text and is read until the new data is
  // complete.
  LineImpl::Free(m_pImpl);
  m_pImpl = pNew;
  return TRUE;
}

CString CXMLLine::GetLine() const {
  return NoThrowCall(CString(), [&] {
    CString s;
    tarvik_linedoc::WriteLine(*this, s);
    return s;
  });
}

const CString& CXMLLine::GetRawText() const {
  return m_pImpl->pRaw ? *m_pImpl->pRaw : tarvik_linedoc::EmptyString();
}

int CXMLLine::GetSourceLine() const { return m_pImpl->nSourceLine; }

void CXMLLine::SetSourceLine(int n) { m_pImpl->nSourceLine = n; }

const CString& CXMLLine::GetContext() const { return *m_pImpl->pContext; }
