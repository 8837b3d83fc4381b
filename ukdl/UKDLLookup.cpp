// Service lookup through the index, import from the web knowledge base, the
// not-supported message and the refresh of changed services.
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

// Copies of a document's lines, taken before an edit, to put back when the
// edit cannot be saved: the document then holds again what its file holds.
class CLineSnapshot {
 public:
  CLineSnapshot() = default;
  CLineSnapshot(const CLineSnapshot&) = delete;
  CLineSnapshot& operator=(const CLineSnapshot&) = delete;
  ~CLineSnapshot() { Free(); }

  // Throws when memory runs out, with nothing kept.
  void Take(const CXMLDoc& doc) {
    Free();
    m_arrLines.Reserve(doc.m_arrLines.GetSize());
    for (int i = 0; i < doc.m_arrLines.GetSize(); ++i) {
      const CXMLLine* pLine = static_cast<const CXMLLine*>(doc.m_arrLines[i]);
      std::unique_ptr<CXMLLine> pCopy(pLine != nullptr ? new CXMLLine(*pLine) : nullptr);
      m_arrLines.Add(pCopy.get());
      pCopy.release();
    }
  }

  // Replaces the document's lines by the copies (given up by the snapshot).
  // Allocates nothing: an edit only ever grows the line array's room, which
  // held the copied lines before it.
  void Restore(CXMLDoc& doc) {
    doc.m_arrLines.Reserve(m_arrLines.GetSize());
    for (int i = 0; i < doc.m_arrLines.GetSize(); ++i) delete static_cast<CXMLLine*>(doc.m_arrLines[i]);
    doc.m_arrLines.RemoveAll();
    for (int i = 0; i < m_arrLines.GetSize(); ++i) doc.m_arrLines.Add(m_arrLines[i]);
    m_arrLines.RemoveAll();
  }

 private:
  void Free() {
    for (int i = 0; i < m_arrLines.GetSize(); ++i) delete static_cast<CXMLLine*>(m_arrLines[i]);
    m_arrLines.RemoveAll();
  }

  CPtrArray m_arrLines;  // CXMLLine*, owned
};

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

CString CUKDLDoc::GetWebKBPos(const CString& strName, const CString& strExtend, const CString& strProvider) {
  // What stays when something below cannot allocate.
  m_nLastImportError = UKDL_IMPORT_NO_MEMORY;
  if (m_pWebKB == nullptr || m_pLocalKB == nullptr) {
    m_nLastImportError = UKDL_IMPORT_NO_KB;
    return CString();
  }
  CWIDLService* pWebService = m_pWebKB->GetService(strName, strExtend, strProvider);
  if (pWebService == nullptr) {
    m_nLastImportError = UKDL_IMPORT_NOT_IN_WEB;
    return CString();
  }
  // A definition the local knowledge base refused (not a knowledge base, no
  // free binding number, no lines) is not entered: an index entry without a
  // definition behind it would hide the service from every later import.
  // The version is read before the edit, which may replace the definition
  // it comes from when both knowledge bases are one document.
  const CString strWebVersion = pWebService->m_strVer;
  // What the local knowledge base holds now, to go back to when the import
  // cannot be saved: a lookup must never serve a definition its file lacks.
  CLineSnapshot before;
  if (!NoThrowCall(false, [&] {
        before.Take(*m_pLocalKB);
        return true;
      }))
    return CString();  // out of memory: nothing changed
  const int nAdded = m_pLocalKB->AddService(pWebService);
  if (nAdded == -1) {
    m_nLastImportError = m_pLocalKB->GetLastEditError() == WIDL_EDIT_NO_MEMORY ? UKDL_IMPORT_NO_MEMORY
                                                                                 : UKDL_IMPORT_REFUSED;
    return CString();
  }
  if (m_pLocalKB->SaveXMLDoc() == 0) {
    m_nLastImportError = UKDL_IMPORT_LOCAL_NOT_SAVED;
    before.Restore(*m_pLocalKB);
    m_pLocalKB->InitWidlDoc();  // the list of services as the restored lines give it
    return CString();
  }

  CUKDLService entry;
  entry.m_strName = strName;
  entry.m_strExtend = strExtend;
  entry.m_strProvider = strProvider;
  entry.m_strVersion = strWebVersion;
  entry.m_strPosition = m_strLocalKBFile;
  if (AddService(entry) == 0) return CString();  // out of memory: the index is as it was
  // The import counts although the index file may not record it.
  m_nLastImportError = SaveXMLDoc() != 0 ? UKDL_IMPORT_OK : UKDL_IMPORT_INDEX_NOT_SAVED;
  return m_strLocalKBFile;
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

int CUKDLDoc::UpdateKB() {
  return NoThrowCall(0, [&] { return UpdateKBBody(); });
}

int CUKDLDoc::UpdateKBBody() {
  ClearRefreshFailures();
  if (m_pWebKB == nullptr) return 0;
  if (m_pLoadThread != nullptr && m_nWebKBState == 1) return 0;

  // The walk changes the local knowledge base and the index, never the web
  // knowledge base (unless both are one document): the web versions of all
  // the entries' keys come from one pass over its service lines. A key the
  // entries gain during the walk is asked of the web knowledge base itself.
  const bool bBatch = m_pWebKB != m_pLocalKB;
  tarvik_widl::CVersionBatch webVersions;
  if (bBatch) {
    for (int i = 0; i < m_arrServices.GetSize(); ++i) {
      const CUKDLService* pEntry = EntryAt(m_arrServices, i);
      webVersions.Add(pEntry->m_strName, pEntry->m_strExtend, pEntry->m_strProvider);
    }
    webVersions.Run(*m_pWebKB);
  }
  for (int i = 0; i < m_arrServices.GetSize(); ++i) {
    const CUKDLService* pEntry = EntryAt(m_arrServices, i);
    // Copies: an import rebuilds the entries, this one included.
    const CString strName = pEntry->m_strName;
    const CString strExtend = pEntry->m_strExtend;
    const CString strProvider = pEntry->m_strProvider;
    const CString strIndexVersion = pEntry->m_strVersion;
    CString strVersion;
    int nFound = bBatch ? webVersions.Find(strName, strExtend, strProvider, strVersion) : -1;
    if (nFound < 0) nFound = m_pWebKB->GetServiceVersion(strName, strExtend, strProvider, strVersion);
    if (nFound == 0 || strVersion == strIndexVersion) continue;
    if (!GetWebKBPos(strName, strExtend, strProvider).IsEmpty()) continue;

    // Outdated and still so: keep it with the reason for the host.
    std::unique_ptr<CUKDLRefreshFailure> pFailure(new CUKDLRefreshFailure);
    pFailure->m_strName = strName;
    pFailure->m_strExtend = strExtend;
    pFailure->m_strProvider = strProvider;
    pFailure->m_strVersion = strIndexVersion;
    pFailure->m_strWebVersion = strVersion;
    pFailure->m_nReason = m_nLastImportError;
    if (m_nLastImportError == UKDL_IMPORT_REFUSED) pFailure->m_nEditError = m_pLocalKB->GetLastEditError();
    if (m_nLastImportError == UKDL_IMPORT_LOCAL_NOT_SAVED) {
      pFailure->m_nSaveFailStep = m_pLocalKB->GetSaveFailStep();
      pFailure->m_dwSaveFailError = m_pLocalKB->GetSaveFailError();
    }
    m_arrRefreshFailures.Add(pFailure.get());
    pFailure.release();
  }
  return 1;
}
