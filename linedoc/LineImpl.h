// Internals of the line-document library: the layout of a line, the table
// of names, the reader and the writer. Not part of the library's interface.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>

#include "linedoc/XMLDoc.h"
#include "platform/Slabs.h"

namespace tarvik_linedoc {

// ---- Names ------------------------------------------------------------------------
// Element names, attribute names and line contexts are held once per process
// in a table that lives as long as the process; lines point into it. Two
// equal names always give the same pointer. Safe from any thread.
const CString* InternName(const char* p, size_t n);
inline const CString* InternName(const CString& s) {
  return InternName(s.GetString(), static_cast<size_t>(s.GetLength()));
}
// The held name equal to p[0..n), or null when no such name was ever held.
const CString* FindName(const char* p, size_t n);
// The held empty name.
const CString* EmptyName();

// ---- Lines --------------------------------------------------------------------------
struct Attr {
  const CString* pName;
  CString strValue;
};

// One block: this header followed by nCap attributes.
struct LineImpl {
  const CString* pElement;  // held name, never null
  const CString* pContext;  // held name, never null
  CString* pRaw;            // text of a raw line; null otherwise
  short nType;
  short nEmbedded;  // 1: the block lies inside its line's allocation
  int nSourceLine;
  int nCount;
  int nCap;

  Attr* Attrs() { return reinterpret_cast<Attr*>(this + 1); }
  const Attr* Attrs() const { return reinterpret_cast<const Attr*>(this + 1); }

  // A block with room for nCap attributes, none of them constructed.
  static LineImpl* Allocate(int nCap, const CString* pContext);
  // Destroys the attributes and the raw text and frees the block (unless
  // it is embedded in its line).
  static void Free(LineImpl* p);
  // A block with room for nCap (>= nCount) holding p's content; p is freed.
  static LineImpl* Grow(LineImpl* p, int nCap);
};
static_assert(sizeof(LineImpl) % alignof(Attr) == 0, "attributes follow the header");

// Memory for the lines of one load: lines are cut from blocks of 64 KiB,
// each block freed when its last line is (from any thread).
using LineSlabs = tarvik_slabs::CSlabs;

// Gives the reader and the writer access to a line's block.
struct LineAccess {
  static LineImpl*& Impl(CXMLLine& line) { return line.m_pImpl; }
  static const LineImpl* Impl(const CXMLLine& line) { return line.m_pImpl; }
  // A new line and its block in one allocation, with room for nCap
  // attributes (none constructed); *ppImpl receives the block.
  static CXMLLine* NewLine(LineSlabs& slabs, int nCap, const CString* pContext, LineImpl** ppImpl);
};

// ---- Reading --------------------------------------------------------------------------
struct ParseResult {
  int nCode = XMLDOC_LOAD_OK;  // XMLDOC_LOAD_OK or XMLDOC_LOAD_MALFORMED
  int nLine = 0;               // physical line of the fault
};

// Tokenises p[0..n) into new lines appended to out (owned by the caller, also
// after a failure: the caller frees what out holds). Every line gets pContext.
// A document of several MiB is read in parts on several threads (as many as
// SetReadThreads allows), with the same lines and result as one reading.
ParseResult ParseDocument(const char* p, size_t n, const CString* pContext, CPtrArray& out);
// ParseDocument in at most nParts parts whatever the size (1: on the calling
// thread only), each part but the first on a thread of its own.
ParseResult ParseInParts(const char* p, size_t n, const CString* pContext, CPtrArray& out, int nParts);
// The most threads a reading uses; 0 or less: one per processor. At most 8.
void SetReadThreads(int nThreads);

// Parses text that is exactly one start, empty-element or end tag (white
// space around it allowed) into a new line owned by the caller; null when it
// is anything else.
CXMLLine* ParseSingleTag(const char* p, size_t n, const CString* pContext);
// TRUE when p[0..n) tokenises without a fault.
bool IsWellFormed(const char* p, size_t n);

// ---- Writing --------------------------------------------------------------------------
// Appends the lines to out, each followed by "\r\n". Returns false when a
// name or value holds a NUL byte, which no document can carry (what was
// appended is then not defined).
bool WriteLines(void* const* ppLines, int nCount, CString& out);
// Appends one line without a line break; false as above.
bool WriteLine(const CXMLLine& line, CString& out);

}  // namespace tarvik_linedoc
