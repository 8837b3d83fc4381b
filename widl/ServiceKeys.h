// Service keys compared as the WIDL line queries compare them, for the WIDL
// document and the index document's look-ups: exact and ASCII-case-blind
// equality, a hash that agrees with the case-blind one, and many version
// look-ups answered in one pass. Internal to the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "linedoc/XMLDoc.h"

namespace tarvik_widl {

// The line library's own copy of an element name (the one its lines point
// to), so that CXMLLine::IsElementOK and CXMLDoc::GetTagLine can match it
// by address before comparing bytes. Any CString with the same bytes gives
// the same answers; this one only gives them sooner. Safe from any thread.
const CString& HeldElementName(const char* name);
// The held name of the `service` element.
const CString& ServiceElement();

// Exact equality, byte for byte (as operator==), lengths compared first and
// inline, so that a scan pays a call only for strings of equal length.
inline bool SameBytes(const CString& a, const CString& b) {
  const int n = a.GetLength();
  return n == b.GetLength() && (n == 0 || std::memcmp(a.GetString(), b.GetString(), static_cast<size_t>(n)) == 0);
}

// CompareNoCase(a, b) == 0, with the cheap refusals first: different
// lengths, or a byte pair that differs in more than the bit that tells an
// ASCII capital from its small letter (folding changes nothing else).
// Eight bytes are refused at a time (measured: GetServiceVersion over 10k
// services took half again as long with the length check alone).
bool SameNoCase(const CString& a, const CString& b);

// Hash of s as lowered (ASCII letters of single-byte characters; trail
// bytes of double-byte characters as they are), computed without a copy:
// two strings that CompareNoCase finds equal hash alike.
uint64_t FoldedHash(const char* p, size_t n);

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
