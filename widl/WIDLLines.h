// Reading a WIDL document's lines: the element names, attribute and line
// access, and what kind of WIDL line a line is. Internal to widl/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "linedoc/XMLDoc.h"
#include "widl/Prefetch.h"
#include "widl/ServiceKeys.h"
#include "widl/WIDLDoc.h"
#include "widl/WIDLNames.h"

namespace tarvik_widl {

// A shared empty string.
const CString& EmptyString();
// The value of the first attribute name of line; "" when absent.
const CString& AttrOf(const CXMLLine* line, const char* name);
// The line at index i (0 <= i < line count).
CXMLLine* LineAt(const CXMLDoc& doc, int i);

// The held names of the WIDL elements.
const CString& WidlElement();
const CString& BindingElement();

// s holds exactly the N - 1 bytes of the literal.
template <size_t N>
inline bool Is(const CString& s, const char (&lit)[N]) {
  return static_cast<size_t>(s.GetLength()) == N - 1 && std::memcmp(s.GetString(), lit, N - 1) == 0;
}

// The index of the first line at or after from that IsElementOK(element)
// accepts, or -1: GetTagLine's answer, found while the lines ahead are
// being fetched.
inline int NextElementLine(const CXMLDoc& doc, int from, const CString& element) {
  const int n = doc.m_arrLines.GetSize();
  void* const* lines = doc.m_arrLines.GetData();
  for (int i = from < 0 ? 0 : from; i < n; ++i) {
    if (i + kPrefetchAhead < n) PrefetchObject(lines[i + kPrefetchAhead]);
    if (static_cast<const CXMLLine*>(lines[i])->IsElementOK(element)) return i;
  }
  return -1;
}

// Lowers s as CString::MakeLower does, skipping the call when s holds no
// ASCII capital (lowering then changes nothing).
inline void LowerInPlace(CString& s) {
  const char* p = s.GetString();
  const int n = s.GetLength();
  for (int i = 0; i < n; ++i) {
    if (p[i] >= 'A' && p[i] <= 'Z') {
      s.MakeLower();
      return;
    }
  }
}

// Binding numbers are "%04d" of 0 to kBindingNumLimit - 1; a binding line
// takes the number its name spells.
constexpr int kBindingNumLimit = 9999;
// The value a binding name spells as four ASCII digits (0 to 9999), or -1.
inline int BindingNumberOf(const CString& name) {
  if (name.GetLength() != 4) return -1;
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    value = value * 10 + (name[i] - '0');
  }
  return value;
}

// Deletes the lines (CXMLLine*) that lines holds and empties it.
inline void FreeLines(CPtrArray& lines) {
  const int n = lines.GetSize();
  for (int i = 0; i < n; ++i) delete static_cast<CXMLLine*>(lines.GetAt(i));
  lines.RemoveAll();
}

// New lines not yet handed to the document: freed unless whoever takes
// them (AddLine, an import batch's Materialize) empties the array.
struct PendingLines {
  CPtrArray lines;  // CXMLLine*, owned
  PendingLines() = default;
  PendingLines(const PendingLines&) = delete;
  PendingLines& operator=(const PendingLines&) = delete;
  ~PendingLines() { FreeLines(lines); }
};

// A line's element as far as the WIDL reader cares: one of the four WIDL
// elements on an opening or self-closed line, or anything else.
enum ElementKind { kOtherLine, kWidlLine, kServiceLine, kBindingLine, kVariableLine };
ElementKind KindOf(const CXMLLine* line);

}  // namespace tarvik_widl
