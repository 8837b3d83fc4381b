// Service lookup through the index, import from the web knowledge base, the
// not-supported message and the refresh of changed services.
#include "ukdl/UKDLDoc.h"

#include "shell/ResourceContext.h"
#include "shell/resource.h"

CString CUKDLDoc::GetLocalKBPos(const CString& strName, const CString& strExtend, const CString& strProvider) {
  CString strPos;
  int n = GetServiceNum();
  if (n > m_arrServices.GetSize()) n = m_arrServices.GetSize();
  for (int i = 0; i < n; ++i) {
    const CUKDLService* pEntry = static_cast<const CUKDLService*>(m_arrServices[i]);
    if (pEntry->m_strName == strName && pEntry->m_strExtend == strExtend && pEntry->m_strProvider == strProvider) {
      strPos = pEntry->m_strPosition;
    }
  }
  return strPos;
}

CString CUKDLDoc::GetWebKBPos(const CString& strName, const CString& strExtend, const CString& strProvider) {
  if (m_pWebKB == nullptr || m_pLocalKB == nullptr) return CString();
  CWIDLService* pWebService = m_pWebKB->GetService(strName, strExtend, strProvider);
  if (pWebService == nullptr) return CString();
  // A definition the local knowledge base refused (no free binding number,
  // no lines) is not entered: an index entry without a definition behind it
  // would hide the service from every later import.
  if (m_pLocalKB->AddService(pWebService) == -1) return CString();
  if (m_pLocalKB->SaveXMLDoc() == 0) return CString();

  CUKDLService entry;
  entry.m_strName = strName;
  entry.m_strExtend = strExtend;
  entry.m_strProvider = strProvider;
  entry.m_strVersion = pWebService->m_strVer;
  entry.m_strPosition = m_strLocalKBFile;
  AddService(entry);
  SaveXMLDoc();
  return m_strLocalKBFile;
}

CString CUKDLDoc::GetKBPos(const CString& strName, const CString& strExtend, const CString& strProvider) {
  CString strPos = GetLocalKBPos(strName, strExtend, strProvider);
  if (strPos.IsEmpty() && m_nWebKBState == 0) strPos = GetWebKBPos(strName, strExtend, strProvider);
  return strPos;
}

int CUKDLDoc::GetService(const CString& strName, const CString& strExtend, const CString& strProvider,
                         CWIDLService& service) {
  const CString strPos = GetKBPos(strName, strExtend, strProvider);
  if (!strPos.IsEmpty()) {
    if (strPos != m_strLocalKBFile) return 1;
    const CWIDLService* pLocal =
        m_pLocalKB != nullptr ? m_pLocalKB->GetService(strName, strExtend, strProvider) : nullptr;
    if (pLocal == nullptr) return 0;
    service = *pLocal;
    return 1;
  }
  if (m_nWebKBState != 0) return 0;

  CResourceContext resources;
  CString strFormat;
  strFormat.LoadString(IDS_SERVICE_NOT_SUPPORTED);
  CString strText;
  strText.Format(strFormat, strProvider, strName);
  AfxMessageBox(strText, 0, 0);
  return 0;
}

int CUKDLDoc::UpdateKB() {
  if (m_pWebKB == nullptr) return 0;
  if (m_pLoadThread != nullptr && m_nWebKBState == 1) return 0;

  const CWIDLVersionIndex webVersions(*m_pWebKB);
  for (int i = 0; i < m_arrServices.GetSize(); ++i) {
    const CUKDLService* pEntry = static_cast<const CUKDLService*>(m_arrServices[i]);
    // Copies: an import rebuilds the entries, this one included.
    const CString strName = pEntry->m_strName;
    const CString strExtend = pEntry->m_strExtend;
    const CString strProvider = pEntry->m_strProvider;
    CString strVersion;
    if (webVersions.GetServiceVersion(strName, strExtend, strProvider, strVersion) != 0 &&
        strVersion != pEntry->m_strVersion) {
      GetWebKBPos(strName, strExtend, strProvider);
    }
  }
  return 1;
}
