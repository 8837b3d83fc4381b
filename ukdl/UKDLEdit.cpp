// Editing the index's service lines. Every change is made on the lines and
// ends with a rebuild of the entries; nothing here saves. A change whose
// rebuild runs out of memory is undone on the lines, so that lines and
// entries always agree.
#include "ukdl/UKDLDoc.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/nothrow.h"
#include "ukdl/UKDLLines.h"
#include "widl/ServiceKeys.h"

namespace tarvik_ukdl {

std::unique_ptr<CXMLLine> NewServiceLine(const CString& strContext, const CUKDLService& service) {
  const CString& element = tarvik_widl::ServiceElement();
  std::unique_ptr<CXMLLine> pLine(new CXMLLine(strContext));
  pLine->SetElement(element);
  pLine->SetType(XMLLINE_CLOSED);
  pLine->AddAttribute("name", service.m_strName);
  pLine->AddAttribute("extend", service.m_strExtend);
  pLine->AddAttribute("provider", service.m_strProvider);
  pLine->AddAttribute("version", service.m_strVersion);
  pLine->AddAttribute("position", service.m_strPosition);
  // The line's setters leave it as it was when they cannot allocate: a line
  // that did not come out whole counts as running out of memory.
  if (pLine->GetElement() != element || pLine->GetAttrCount() != 5) throw std::bad_alloc();
  return pLine;
}

const CString& AttrValue(const CXMLLine& line, const char* lpszName) {
  static const CString kEmpty;
  const CString* pValue = line.FindAttrValue(lpszName);
  return pValue != nullptr ? *pValue : kEmpty;
}

bool LineHasKey(const CXMLLine& line, const CString& strName, const CString& strExtend, const CString& strProvider) {
  return tarvik_widl::SameBytes(AttrValue(line, "name"), strName) &&
         tarvik_widl::SameBytes(AttrValue(line, "extend"), strExtend) &&
         tarvik_widl::SameBytes(AttrValue(line, "provider"), strProvider);
}

}  // namespace tarvik_ukdl

using tarvik_ukdl::LineHasKey;
using tarvik_ukdl::NewServiceLine;

int CUKDLDoc::AddService(CUKDLService service) {
  return NoThrowCall(0, [&] {
    if (IsServiceExisted(service.m_strName, service.m_strExtend, service.m_strProvider)) {
      return UpdateService(service);
    }
    return NewService(service);
  });
}

int CUKDLDoc::DelService(CUKDLService* pService) {
  if (pService == nullptr) return 0;
  return NoThrowCall(0, [&] {
    const int nLine = GetServiceLine(pService->m_strName, pService->m_strExtend, pService->m_strProvider);
    if (nLine < 0) return 0;
    CXMLLine* pOld = static_cast<CXMLLine*>(m_arrLines[nLine]);
    m_arrLines.RemoveAt(nLine);
    try {
      InitKBIndex();
    } catch (...) {
      m_arrLines.InsertAt(nLine, pOld);  // into the room the removal left
      throw;
    }
    delete pOld;
    return 1;
  });
}

int CUKDLDoc::DelServiceAll(CUKDLService* pService) {
  if (pService == nullptr) return 0;
  return NoThrowCall(0, [&] { return DelServiceAllBody(*pService); });
}

int CUKDLDoc::DelServiceAllBody(const CUKDLService& service) {
  // The key is read before anything changes: service may be an entry.
  std::vector<int> lines;
  const CString& element = tarvik_widl::ServiceElement();
  for (int i = GetTagLine(0, element); i >= 0; i = GetTagLine(i + 1, element)) {
    const CXMLLine& line = *static_cast<const CXMLLine*>(m_arrLines[i]);
    if (LineHasKey(line, service.m_strName, service.m_strExtend, service.m_strProvider)) {
      lines.push_back(i);
    }
  }
  if (lines.empty()) return 0;
  std::vector<void*> removed(lines.size());
  for (size_t k = lines.size(); k-- > 0;) {
    removed[k] = m_arrLines[lines[k]];
    m_arrLines.RemoveAt(lines[k]);
  }
  try {
    InitKBIndex();
  } catch (...) {
    for (size_t k = 0; k < lines.size(); ++k) m_arrLines.InsertAt(lines[k], removed[k]);
    throw;
  }
  for (void* p : removed) delete static_cast<CXMLLine*>(p);
  return static_cast<int>(lines.size());
}

int CUKDLDoc::IsServiceExisted(const CString& strName, const CString& strExtend,
                               const CString& strProvider) const {
  for (int i = 0; i < m_arrServices.GetSize(); ++i) {
    const CUKDLService* pEntry = static_cast<const CUKDLService*>(m_arrServices[i]);
    if (tarvik_widl::SameBytes(pEntry->m_strName, strName) && tarvik_widl::SameBytes(pEntry->m_strExtend, strExtend) &&
        tarvik_widl::SameBytes(pEntry->m_strProvider, strProvider)) {
      return 1;
    }
  }
  return 0;
}

int CUKDLDoc::UpdateService(CUKDLService& service) {
  const int nLine = GetServiceLine(service.m_strName, service.m_strExtend, service.m_strProvider);
  if (nLine < 0) return 0;
  std::unique_ptr<CXMLLine> pNew = NewServiceLine(m_strLineContext, service);
  CXMLLine* pOld = static_cast<CXMLLine*>(m_arrLines[nLine]);
  m_arrLines.SetAt(nLine, pNew.get());
  try {
    InitKBIndex();
  } catch (...) {
    m_arrLines.SetAt(nLine, pOld);
    throw;
  }
  pNew.release();
  delete pOld;
  return 1;
}

int CUKDLDoc::NewService(CUKDLService& service) {
  const int nAt = m_arrLines.GetSize() - 1;
  if (nAt < 0) return 0;
  std::unique_ptr<CXMLLine> pNew = NewServiceLine(m_strLineContext, service);
  if (!AddLine(nAt, pNew.get())) throw std::bad_alloc();  // nAt lies within the lines: no room
  try {
    InitKBIndex();
  } catch (...) {
    m_arrLines.RemoveAt(nAt);
    throw;
  }
  pNew.release();
  return 1;
}

int CUKDLDoc::GetServiceLine(const CString& strName, const CString& strExtend,
                             const CString& strProvider) const {
  const CString& element = tarvik_widl::ServiceElement();
  for (int nLine = GetTagLine(0, element); nLine >= 0; nLine = GetTagLine(nLine + 1, element)) {
    const CXMLLine& line = *static_cast<const CXMLLine*>(m_arrLines[nLine]);
    if (LineHasKey(line, strName, strExtend, strProvider)) {
      return nLine;
    }
  }
  return -1;
}
