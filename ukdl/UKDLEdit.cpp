// Editing the index's service lines. Every change is made on the lines and
// ends with a rebuild of the entries; nothing here saves.
#include "ukdl/UKDLDoc.h"

#include "widl/ServiceKeys.h"

namespace {

const CString kService("service");

CXMLLine* NewServiceLine(const CString& strContext, const CUKDLService& service) {
  CXMLLine* pLine = new CXMLLine(strContext);
  pLine->SetElement(kService);
  pLine->SetType(XMLLINE_CLOSED);
  pLine->AddAttribute("name", service.m_strName);
  pLine->AddAttribute("extend", service.m_strExtend);
  pLine->AddAttribute("provider", service.m_strProvider);
  pLine->AddAttribute("version", service.m_strVersion);
  pLine->AddAttribute("position", service.m_strPosition);
  return pLine;
}

bool AttrEquals(const CXMLLine& line, const char* lpszName, const CString& value) {
  const CString* pValue = line.FindAttrValue(lpszName);
  return pValue != nullptr ? tarvik_widl::SameBytes(*pValue, value) : value.IsEmpty();
}

}  // namespace

int CUKDLDoc::AddService(CUKDLService service) {
  if (IsServiceExisted(service.m_strName, service.m_strExtend, service.m_strProvider)) {
    return UpdateService(service);
  }
  return NewService(service);
}

int CUKDLDoc::DelService(CUKDLService* pService) {
  if (pService == nullptr) return 0;
  const int nLine = GetServiceLine(pService->m_strName, pService->m_strExtend, pService->m_strProvider);
  if (nLine < 0) return 0;
  DelLine(nLine);
  InitKBIndex();
  return 1;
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
  CXMLLine* pLine = NewServiceLine(m_strLineContext, service);
  DelLine(nLine);
  AddLine(nLine, pLine);
  InitKBIndex();
  return 1;
}

int CUKDLDoc::NewService(CUKDLService& service) {
  const int nAt = m_arrLines.GetSize() - 1;
  if (nAt < 0) return 0;
  CXMLLine* pLine = NewServiceLine(m_strLineContext, service);
  AddLine(nAt, pLine);
  InitKBIndex();
  return 1;
}

int CUKDLDoc::GetServiceLine(const CString& strName, const CString& strExtend,
                             const CString& strProvider) const {
  for (int nLine = GetTagLine(0, kService); nLine >= 0; nLine = GetTagLine(nLine + 1, kService)) {
    const CXMLLine& line = *static_cast<const CXMLLine*>(m_arrLines[nLine]);
    if (AttrEquals(line, "name", strName) && AttrEquals(line, "extend", strExtend) &&
        AttrEquals(line, "provider", strProvider)) {
      return nLine;
    }
  }
  return -1;
}
