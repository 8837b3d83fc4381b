// Pairing the opening and closing lines of one element in one walk of a
// document's lines.
#pragma once

#include <cstring>
#include <vector>

#include "linedoc/XMLDoc.h"

// The rule is CXMLDoc::GetMatchTagLine's: a closing line of the element
// closes the innermost line of the element still open before it (so nested
// elements of the same name count); a closing line with none open closes
// nothing; self-closed lines and other elements take no part. Given the
// lines in document order, it finds every pair in one pass, however deeply
// the element nests or however many of its lines are left open, where
// asking GetMatchTagLine line by line may scan to the end for each.
//
// Inline and not exported: it may throw std::bad_alloc into its caller,
// whose exported operation turns that into its failure result.
class CXMLTagPairing {
 public:
  explicit CXMLTagPairing(const char* pszTag) : m_pszTag(pszTag), m_nTag(std::strlen(pszTag)) {}

  // Takes line, the document's line at index nLine; lines come in document
  // order. Returns the index of the opening line that line closes, or -1.
  int Next(const CXMLLine& line, int nLine) {
    const int nType = line.GetType();
    if (nType != XMLLINE_OPEN && nType != XMLLINE_CLOSE) return -1;
    if (!IsTag(line.GetElement())) return -1;
    if (nType == XMLLINE_OPEN) {
      m_open.push_back(nLine);
      return -1;
    }
    if (m_open.empty()) return -1;
    const int nOpen = m_open.back();
    m_open.pop_back();
    return nOpen;
  }

  // The opening lines taken and not closed so far, in document order.
  const std::vector<int>& GetOpenLines() const { return m_open; }

 private:
  // Lines hold their element as the library's held name, one object per
  // name: once a line of the element is seen, its address decides.
  bool IsTag(const CString& element) {
    if (m_pHeld != nullptr) return &element == m_pHeld;
    if (static_cast<size_t>(element.GetLength()) != m_nTag ||
        std::memcmp(element.GetString(), m_pszTag, m_nTag) != 0) {
      return false;
    }
    m_pHeld = &element;
    return true;
  }

  const char* m_pszTag;
  size_t m_nTag;
  const CString* m_pHeld = nullptr;
  std::vector<int> m_open;  // innermost last
};
