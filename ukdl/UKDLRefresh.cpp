// Imports from the web knowledge base and the refresh of the services whose
// version there changed: the imports of one call are made together, each
// file saved once.
#include <memory>
#include <new>

#include "platform/nothrow.h"
#include "ukdl/UKDLDoc.h"
#include "ukdl/UKDLLines.h"
#include "widl/ImportBatch.h"
#include "widl/KeyTable.h"
#include "widl/ServiceKeys.h"

using tarvik_widl::CKeyTable;
using tarvik_widl::ExactKeyHash;
using tarvik_widl::SameBytes;

using tarvik_ukdl::LineHasKey;
using tarvik_ukdl::NewServiceLine;

namespace {

const CUKDLService* EntryAt(const CPtrArray& entries, int i) {
  return static_cast<const CUKDLService*>(entries.GetAt(i));
}

bool ServiceHasKey(const CWIDLService* s, const CString& name, const CString& extend, const CString& provider) {
  return SameBytes(s->m_strName, name) && SameBytes(s->m_strExtend, extend) && SameBytes(s->m_strProvider, provider);
}

}  // namespace

CString CUKDLDoc::GetWebKBPos(const CString& strName, const CString& strExtend, const CString& strProvider) {
  // What stays when something below cannot allocate.
  m_nLastImportError = UKDL_IMPORT_NO_MEMORY;
  if (m_pWebKB == nullptr || m_pLocalKB == nullptr) {
    m_nLastImportError = UKDL_IMPORT_NO_KB;
    return CString();
  }
  std::vector<CImportItem> items(1);
  CImportItem& item = items[0];
  item.strName = strName;
  item.strExtend = strExtend;
  item.strProvider = strProvider;
  item.pWeb = m_pWebKB->GetService(strName, strExtend, strProvider);
  if (item.pWeb == nullptr) {
    m_nLastImportError = UKDL_IMPORT_NOT_IN_WEB;
    return CString();
  }
  // Read before the edit, which may replace the definition it comes from
  // when both knowledge bases are one document.
  item.strWebVersion = item.pWeb->m_strVer;
  if (!NoThrowCall(false, [&] {
        ImportAll(items);
        return true;
      })) {
    m_nLastImportError = UKDL_IMPORT_NO_MEMORY;
    return CString();
  }
  // The import counts although the index file may not record it.
  return item.nReason == UKDL_IMPORT_OK || item.nReason == UKDL_IMPORT_INDEX_NOT_SAVED ? m_strLocalKBFile
                                                                                     : CString();
}

void CUKDLDoc::ImportAll(std::vector<CImportItem>& items) {
  m_nLastImportError = UKDL_IMPORT_NO_MEMORY;
  // A definition the local knowledge base refused (not a knowledge base, no
  // free binding number, no lines) is not entered: an index entry without a
  // definition behind it would hide the service from every later import.
  std::vector<size_t> imported;
  imported.reserve(items.size());
  {
    tarvik_widl::ImportBatch batch(*m_pLocalKB);
    for (size_t i = 0; i < items.size(); ++i) {
      CImportItem& item = items[i];
      if (item.pWeb == nullptr) {
        item.nReason = UKDL_IMPORT_NOT_IN_WEB;
        continue;
      }
      if (batch.Add(item.pWeb) == -1) {
        item.nEditError = m_pLocalKB->GetLastEditError();
        item.nReason = item.nEditError == WIDL_EDIT_NO_MEMORY ? UKDL_IMPORT_NO_MEMORY : UKDL_IMPORT_REFUSED;
        continue;
      }
      imported.push_back(i);  // within the room reserved
    }
    // What the local knowledge base holds on disk is what lookups serve: an
    // import that cannot be saved goes back out.
    int nFailed = UKDL_IMPORT_OK;
    if (imported.empty()) {
      batch.Commit();  // nothing changed
    } else if (!batch.Apply()) {
      nFailed = UKDL_IMPORT_NO_MEMORY;
    } else if (m_pLocalKB->SaveXMLDoc() == 0) {
      nFailed = UKDL_IMPORT_LOCAL_NOT_SAVED;
    } else {
      batch.Commit();
    }
    if (nFailed != UKDL_IMPORT_OK) {
      batch.Rollback();
      for (size_t i : imported) items[i].nReason = nFailed;
      imported.clear();
    }
  }

  if (!imported.empty()) {
    std::vector<int> results;
    const bool bEntered = NoThrowCall(false, [&] {
      std::vector<CUKDLService> entries(imported.size());
      for (size_t k = 0; k < imported.size(); ++k) {
        const CImportItem& item = items[imported[k]];
        entries[k].m_strName = item.strName;
        entries[k].m_strExtend = item.strExtend;
        entries[k].m_strProvider = item.strProvider;
        entries[k].m_strVersion = item.strWebVersion;
        entries[k].m_strPosition = m_strLocalKBFile;
      }
      EnterAll(entries, results);
      return true;
    });
    bool bAny = false;
    for (size_t k = 0; k < imported.size(); ++k) {
      // An entry the index could not take counts as running out of memory,
      // as AddService's 0 always has; the local knowledge base keeps it.
      const bool bOK = bEntered && results[k] != 0;
      items[imported[k]].nReason = bOK ? UKDL_IMPORT_OK : UKDL_IMPORT_NO_MEMORY;
      bAny = bAny || bOK;
    }
    if (bAny && SaveXMLDoc() == 0) {
      for (size_t i : imported) {
        if (items[i].nReason == UKDL_IMPORT_OK) items[i].nReason = UKDL_IMPORT_INDEX_NOT_SAVED;
      }
    }
  }
  if (!items.empty()) m_nLastImportError = items.back().nReason;
}

void CUKDLDoc::EnterAll(const std::vector<CUKDLService>& entries, std::vector<int>& results) {
  results.assign(entries.size(), 0);
  const int nLines = m_arrLines.GetSize();
  // Keys of the service lines (GetServiceLine: the first line with the
  // key); a line added here has the slot nLines + its index among the
  // added.
  CKeyTable lineKeys;
  std::vector<std::unique_ptr<CXMLLine>> added;  // before the last line, in order
  std::vector<std::unique_ptr<CXMLLine>> replacing(static_cast<size_t>(nLines));
  auto lineOf = [&](int slot) -> const CXMLLine* {
    if (slot >= nLines) return added[static_cast<size_t>(slot - nLines)].get();
    return static_cast<const CXMLLine*>(m_arrLines[slot]);
  };
  for (int i = 0; i < nLines; ++i) {
    const CXMLLine* l = static_cast<const CXMLLine*>(m_arrLines[i]);
    if (l == nullptr || !l->IsElementOK(tarvik_widl::ServiceElement())) continue;
    const CString& name = tarvik_ukdl::AttrValue(*l, "name");
    const CString& extend = tarvik_ukdl::AttrValue(*l, "extend");
    const CString& provider = tarvik_ukdl::AttrValue(*l, "provider");
    lineKeys.Insert(ExactKeyHash(name, extend, provider), i,
                    [&](int s) { return LineHasKey(*lineOf(s), name, extend, provider); });
  }

  // Until a change is made, IsServiceExisted asks the entries; after it,
  // they are those of the lines.
  bool bRebuilt = false;
  for (size_t k = 0; k < entries.size(); ++k) {
    const CUKDLService& e = entries[k];
    const uint64_t h = ExactKeyHash(e.m_strName, e.m_strExtend, e.m_strProvider);
    const int nLine =
        lineKeys.Find(h, [&](int s) { return LineHasKey(*lineOf(s), e.m_strName, e.m_strExtend, e.m_strProvider); });
    const bool bExisted = bRebuilt ? nLine >= 0 : IsServiceExisted(e.m_strName, e.m_strExtend, e.m_strProvider) != 0;
    if (bExisted) {
      if (nLine < 0) continue;  // UpdateService: no line, nothing changed
      std::unique_ptr<CXMLLine> pNew = NewServiceLine(m_strLineContext, e);
      if (nLine >= nLines) {
        added[static_cast<size_t>(nLine - nLines)] = std::move(pNew);
      } else {
        replacing[static_cast<size_t>(nLine)] = std::move(pNew);
      }
    } else {
      if (nLines == 0) continue;  // NewService: no line to insert before
      std::unique_ptr<CXMLLine> pNew = NewServiceLine(m_strLineContext, e);
      added.push_back(std::move(pNew));
      const int nSlot = nLines + static_cast<int>(added.size()) - 1;
      lineKeys.Insert(h, nSlot, [&](int) { return false; });
    }
    results[k] = 1;
    bRebuilt = true;
  }
  if (!bRebuilt) return;

  // Into the lines; nothing allocates once the room is reserved.
  std::vector<void*> old(static_cast<size_t>(nLines), nullptr);
  m_arrLines.Reserve(nLines + static_cast<int>(added.size()));
  CPtrArray inserted;
  inserted.Reserve(static_cast<int>(added.size()));
  for (int i = 0; i < nLines; ++i) {
    if (!replacing[static_cast<size_t>(i)]) continue;
    old[static_cast<size_t>(i)] = m_arrLines[i];
    m_arrLines.SetAt(i, replacing[static_cast<size_t>(i)].get());
  }
  for (auto& p : added) inserted.Add(p.get());
  if (!added.empty()) m_arrLines.InsertAt(nLines - 1, &inserted);
  try {
    InitKBIndex();
  } catch (...) {
    if (!added.empty()) m_arrLines.RemoveAt(nLines - 1, static_cast<int>(added.size()));
    for (int i = 0; i < nLines; ++i) {
      if (old[static_cast<size_t>(i)] != nullptr) m_arrLines.SetAt(i, old[static_cast<size_t>(i)]);
    }
    throw;
  }
  for (auto& p : replacing) p.release();
  for (auto& p : added) p.release();
  for (void* p : old) delete static_cast<CXMLLine*>(p);
}

bool CUKDLDoc::EntriesMatchLines() const {
  int n = 0;
  for (int i = 0; i < m_arrLines.GetSize(); ++i) {
    const CXMLLine* l = static_cast<const CXMLLine*>(m_arrLines[i]);
    if (l == nullptr || !l->IsElementOK(tarvik_widl::ServiceElement())) continue;
    if (n >= m_arrServices.GetSize()) return false;
    const CUKDLService* e = EntryAt(m_arrServices, n++);
    if (!LineHasKey(*l, e->m_strName, e->m_strExtend, e->m_strProvider) ||
        !SameBytes(tarvik_ukdl::AttrValue(*l, "version"), e->m_strVersion)) {
      return false;
    }
  }
  return n == m_arrServices.GetSize();
}

void CUKDLDoc::AddRefreshFailure(const CImportItem& item, const CString& strIndexVersion,
                                 const CString& strWebVersion) {
  std::unique_ptr<CUKDLRefreshFailure> pFailure(new CUKDLRefreshFailure);
  pFailure->m_strName = item.strName;
  pFailure->m_strExtend = item.strExtend;
  pFailure->m_strProvider = item.strProvider;
  pFailure->m_strVersion = strIndexVersion;
  pFailure->m_strWebVersion = strWebVersion;
  pFailure->m_nReason = item.nReason;
  if (item.nReason == UKDL_IMPORT_REFUSED) pFailure->m_nEditError = item.nEditError;
  const CXMLDoc* pSaved = item.nReason == UKDL_IMPORT_LOCAL_NOT_SAVED   ? static_cast<const CXMLDoc*>(m_pLocalKB)
                          : item.nReason == UKDL_IMPORT_INDEX_NOT_SAVED ? this
                                                                        : nullptr;
  if (pSaved != nullptr) {
    pFailure->m_nSaveFailStep = pSaved->GetSaveFailStep();
    pFailure->m_dwSaveFailError = pSaved->GetSaveFailError();
  }
  m_arrRefreshFailures.Add(pFailure.get());
  pFailure.release();
}

int CUKDLDoc::UpdateKB() {
  return NoThrowCall(0, [&] { return UpdateKBBody(); });
}

int CUKDLDoc::UpdateKBBody() {
  ClearRefreshFailures();
  if (m_pWebKB == nullptr) return 0;
  if (m_pLoadThread != nullptr && m_nWebKBState == 1) return 0;
  // The imports change the local knowledge base and the entries: when the
  // web knowledge base is the local one, or the entries are not those of
  // the lines (the walk after an import is over the entries read again),
  // the refresh goes one import at a time.
  if (m_pWebKB == m_pLocalKB || !EntriesMatchLines()) {
    UpdateKBEach();
    return 1;
  }

  // The web versions of all the entries' keys, from one pass over its
  // service lines.
  tarvik_widl::CVersionBatch webVersions;
  for (int i = 0; i < m_arrServices.GetSize(); ++i) {
    const CUKDLService* pEntry = EntryAt(m_arrServices, i);
    webVersions.Add(pEntry->m_strName, pEntry->m_strExtend, pEntry->m_strProvider);
  }
  webVersions.Run(*m_pWebKB);
  // The outdated entries, in order. An import rewrites only the first line
  // with its key, which an earlier entry holds when it is not this one's:
  // every entry is compared with the version it was read with.
  std::vector<CImportItem> items;
  std::vector<CString> indexVersions, queryVersions;
  for (int i = 0; i < m_arrServices.GetSize(); ++i) {
    const CUKDLService* pEntry = EntryAt(m_arrServices, i);
    CString strVersion;
    if (webVersions.Find(pEntry->m_strName, pEntry->m_strExtend, pEntry->m_strProvider, strVersion) != 1 ||
        strVersion == pEntry->m_strVersion) {
      continue;
    }
    items.emplace_back();
    items.back().strName = pEntry->m_strName;
    items.back().strExtend = pEntry->m_strExtend;
    items.back().strProvider = pEntry->m_strProvider;
    indexVersions.push_back(pEntry->m_strVersion);
    queryVersions.push_back(strVersion);
  }
  if (items.empty()) return 1;

  if (m_pLocalKB == nullptr) {
    m_nLastImportError = UKDL_IMPORT_NO_KB;
    for (CImportItem& item : items) item.nReason = UKDL_IMPORT_NO_KB;
  } else {
    // The definitions by exact key, the first listed of each key winning,
    // as CWIDLDoc::GetService finds them.
    const CPtrArray& web = m_pWebKB->m_arrServices;
    CKeyTable byKey;
    byKey.Reserve(static_cast<size_t>(web.GetSize()));
    for (int i = 0; i < web.GetSize(); ++i) {
      const CWIDLService* s = static_cast<const CWIDLService*>(web[i]);
      byKey.Insert(ExactKeyHash(s->m_strName, s->m_strExtend, s->m_strProvider), i, [&](int j) {
        return ServiceHasKey(static_cast<const CWIDLService*>(web[j]), s->m_strName, s->m_strExtend, s->m_strProvider);
      });
    }
    for (CImportItem& item : items) {
      const int i = byKey.Find(ExactKeyHash(item.strName, item.strExtend, item.strProvider), [&](int j) {
        return ServiceHasKey(static_cast<const CWIDLService*>(web[j]), item.strName, item.strExtend, item.strProvider);
      });
      if (i < 0) continue;
      item.pWeb = static_cast<const CWIDLService*>(web[i]);
      item.strWebVersion = item.pWeb->m_strVer;
    }
    if (!NoThrowCall(false, [&] {
          ImportAll(items);
          return true;
        })) {
      // Nothing was imported: the documents are as they were.
      m_nLastImportError = UKDL_IMPORT_NO_MEMORY;
      for (CImportItem& item : items) item.nReason = UKDL_IMPORT_NO_MEMORY;
    }
  }
  // Outdated and still so: kept with the reason for the host.
  for (size_t k = 0; k < items.size(); ++k) {
    if (items[k].nReason != UKDL_IMPORT_OK) AddRefreshFailure(items[k], indexVersions[k], queryVersions[k]);
  }
  return 1;
}

void CUKDLDoc::UpdateKBEach() {
  for (int i = 0; i < m_arrServices.GetSize(); ++i) {
    const CUKDLService* pEntry = EntryAt(m_arrServices, i);
    // Copies: an import rebuilds the entries, this one included.
    CImportItem item;
    item.strName = pEntry->m_strName;
    item.strExtend = pEntry->m_strExtend;
    item.strProvider = pEntry->m_strProvider;
    const CString strIndexVersion = pEntry->m_strVersion;
    CString strVersion;
    if (m_pWebKB->GetServiceVersion(item.strName, item.strExtend, item.strProvider, strVersion) == 0 ||
        strVersion == strIndexVersion) {
      continue;
    }
    // An import the index file does not record is reported as well.
    GetWebKBPos(item.strName, item.strExtend, item.strProvider);
    if (m_nLastImportError == UKDL_IMPORT_OK) continue;
    item.nReason = m_nLastImportError;
    item.nEditError = m_pLocalKB != nullptr ? m_pLocalKB->GetLastEditError() : WIDL_EDIT_OK;
    AddRefreshFailure(item, strIndexVersion, strVersion);
  }
}
