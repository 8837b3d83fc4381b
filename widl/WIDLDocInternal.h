// Helpers shared by the WIDL document's sources (and the index document's
// lookups). Internal to the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "linedoc/XMLDoc.h"
#include "widl/WIDLDoc.h"

namespace tarvik_widl {

constexpr const char kTagWidl[] = "widl";
constexpr const char kTagService[] = "service";
constexpr const char kTagBinding[] = "binding";
constexpr const char kTagVariable[] = "variable";

// A shared empty string.
const CString& EmptyString();
// The value of the first attribute name of line; "" when absent.
const CString& AttrOf(const CXMLLine* line, const char* name);
// The line at index i (0 <= i < line count).
CXMLLine* LineAt(const CXMLDoc& doc, int i);

// The line library's own copy of an element name (the one its lines point
// to), so that CXMLLine::IsElementOK and CXMLDoc::GetTagLine can match it
// by address before comparing bytes. Any CString with the same bytes gives
// the same answers; this one only gives them sooner. Safe from any thread.
const CString& HeldElementName(const char* name);
// The held names of the WIDL elements.
const CString& WidlElement();
const CString& ServiceElement();
const CString& BindingElement();

// s holds exactly the N - 1 bytes of the literal.
template <size_t N>
inline bool Is(const CString& s, const char (&lit)[N]) {
  return static_cast<size_t>(s.GetLength()) == N - 1 && std::memcmp(s.GetString(), lit, N - 1) == 0;
}

// Exact equality, byte for byte (as operator==), lengths compared first and
// inline, so that a scan pays a call only for strings of equal length.
inline bool SameBytes(const CString& a, const CString& b) {
  const int n = a.GetLength();
  return n == b.GetLength() && (n == 0 || std::memcmp(a.GetString(), b.GetString(), static_cast<size_t>(n)) == 0);
}

// CompareNoCase(a, b) == 0, with the cheap refusals first: different
// lengths, or a byte pair that differs in more than the bit that tells an
// ASCII capital from its small letter (folding changes nothing else).
bool SameNoCase(const CString& a, const CString& b);

// Hash of s as lowered (ASCII letters of single-byte characters; trail
// bytes of double-byte characters as they are), computed without a copy:
// two strings that CompareNoCase finds equal hash alike.
uint64_t FoldedHash(const char* p, size_t n);

// Asks the memory system for what a scan will read soon: the start of an
// object (a record's first strings, a line and its first attribute). A hint
// only; nothing is read.
inline void PrefetchObject(const void* p) {
  __builtin_prefetch(p);
  __builtin_prefetch(static_cast<const char*>(p) + 64);
}

// How far ahead of the element it compares a scan asks for elements.
constexpr int kPrefetchAhead = 16;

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

// A line's element as far as the WIDL reader cares: one of the four WIDL
// elements on an opening or self-closed line, or anything else.
enum ElementKind { kOtherLine, kWidlLine, kServiceLine, kBindingLine, kVariableLine };
ElementKind KindOf(const CXMLLine* line);

// ---- Many version look-ups at once -----------------------------------------------
// The answers of CWIDLDoc::GetServiceVersion for a set of keys, from one
// pass over a document's service lines that allocates nothing per line and
// stops once every key has its line. Keys are compared as the line query
// compares them (ASCII case ignored, trail bytes never folded), and each key
// takes the "ver" of its first matching line ("0000" when empty).
class CVersionBatch {
 public:
  CVersionBatch() = default;
  CVersionBatch(const CVersionBatch&) = delete;
  CVersionBatch& operator=(const CVersionBatch&) = delete;

  // Adds a key; keys that compare equal ignoring case are one key.
  void Add(const CString& name, const CString& extend, const CString& provider);
  // Answers every key added from doc's lines as they are now.
  void Run(const CXMLDoc& doc);
  // After Run: 1 with version as GetServiceVersion gave it then; 0 with
  // version unchanged when no line matched; -1 with version unchanged when
  // the key was never added (the caller asks the document itself).
  int Find(const CString& name, const CString& extend, const CString& provider, CString& version) const;

 private:
  struct Key {
    CString name, extend, provider;  // lowered
    uint64_t nameHash;
    int next;  // next key in the same bucket, -1 at the end
    bool found;
    CString version;
  };
  int Lookup(const CString& name, const CString& extend, const CString& provider, uint64_t nameHash) const;
  void Rehash();

  std::vector<Key> m_keys;
  std::vector<int> m_buckets;  // first key of each bucket, -1 when empty; size a power of two
};

}  // namespace tarvik_widl
