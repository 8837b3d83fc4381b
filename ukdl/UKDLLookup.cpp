// Service lookup through the index and the not-supported message; the
// import itself is in UKDLRefresh.cpp.
#include "ukdl/UKDLDoc.h"

#include <memory>

#include "platform/nothrow.h"
#include "shell/ResourceContext.h"
#include "widl/ServiceKeys.h"

namespace {

// Entry i of the index entries.
const CUKDLService* EntryAt(const CPtrArray& entries, int i) {
  return static_cast<const CUKDLService*>(entries.GetAt(i));
}

bool HasKey(const CUKDLService& entry, const CString& strName, const CString& strExtend,
            const CString& strProvider) {
  // The strings whose bytes the record itself may hold first, the name
  // (most often on the heap) last; the result is the same in any order.
  return tarvik_widl::SameBytes(entry.m_strProvider, strProvider) &&
         tarvik_widl::SameBytes(entry.m_strExtend, strExtend) && tarvik_widl::SameBytes(entry.m_strName, strName);
}

// The number of "service" lines, counted only up to nLimit.
int CountServiceLines(const CXMLDoc& doc, int nLimit) {
  const CString& service = tarvik_widl::ServiceElement();
  int n = 0;
  for (int i = 0; i < doc.m_arrLines.GetSize() && n < nLimit; ++i) {
    const CXMLLine* pLine = static_cast<const CXMLLine*>(doc.m_arrLines[i]);
    if (pLine != nullptr && pLine->IsElementOK(service)) ++n;
  }
  return n;
}

}  // namespace

// The last matching entry among the first GetServiceNum() ones: the entries
// are scanned from the top down, and the service lines are counted only
// when an entry matches, and only as far as that entry needs.
CString CUKDLDoc::GetLocalKBPos(const CString& strName, const CString& strExtend, const CString& strProvider) {
  bool bBounded = false;  // true once the count of service lines is known to bound the scan
  for (int i = m_arrServices.GetSize() - 1; i >= 0; --i) {
    const CUKDLService* pEntry = EntryAt(m_arrServices, i);
    if (!HasKey(*pEntry, strName, strExtend, strProvider)) continue;
    if (bBounded) return pEntry->m_strPosition;
    const int n = CountServiceLines(*this, i + 1);
    if (n > i) return pEntry->m_strPosition;
    // Entries from n on lie beyond the service lines: go on below them.
    bBounded = true;
    i = n;
  }
  return CString();
}

CString CUKDLDoc::GetKBPos(const CString& strName, const CString& strExtend, const CString& strProvider) {
  return NoThrowCall(CString(), [&] {
    m_nLastImportError = UKDL_IMPORT_OK;
    CString strPos = GetLocalKBPos(strName, strExtend, strProvider);
    if (strPos.IsEmpty() && m_nWebKBState == 0) strPos = GetWebKBPos(strName, strExtend, strProvider);
    return strPos;
  });
}

int CUKDLDoc::GetService(const CString& strName, const CString& strExtend, const CString& strProvider,
                         CWIDLService& service) {
  return NoThrowCall(0, [&] { return GetServiceBody(strName, strExtend, strProvider, service); });
}

int CUKDLDoc::GetServiceBody(const CString& strName, const CString& strExtend, const CString& strProvider,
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
