// A UKDL index opened from any bytes, with a local and a web knowledge base
// from any bytes, then queried and edited by a sequence of operations that
// the rest of the input chooses: positions and lookups (importing from the
// web knowledge base), entering and removing entries, the auth record,
// refreshes, the direct load of the web knowledge base, saves and a second
// opening. Input: index, NUL, local knowledge base, NUL, web knowledge
// base, NUL, the operations. The files are written to a scratch folder.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "ukdl/UKDLDoc.h"
#include "widl/WIDLDoc.h"

using namespace tarvik_fuzz;

namespace {

struct Key {
  CString name, extend, provider;
};

Key PickKey(const CUKDLDoc& doc, Input& in) {
  const uint8_t b = in.Byte();
  const int nEntries = doc.m_arrServices.GetSize();
  if (nEntries > 0 && b % 3 == 0) {
    const CUKDLService& e = *static_cast<const CUKDLService*>(doc.m_arrServices[b % nEntries]);
    return {e.m_strName, e.m_strExtend, e.m_strProvider};
  }
  const CWIDLDoc* kb = (b % 3 == 1) ? doc.m_pWebKB : doc.m_pLocalKB;
  if (kb != nullptr && kb->m_arrServices.GetSize() > 0 && doc.m_nWebKBState != 1) {
    const CWIDLService& s = *static_cast<const CWIDLService*>(kb->m_arrServices[b % kb->m_arrServices.GetSize()]);
    return {s.m_strName, s.m_strExtend, s.m_strProvider};
  }
  return {in.SmallString(), in.SmallString(), in.SmallString()};
}

// The index entries as they are, copied.
int EntryCount(const CUKDLDoc& doc) { return doc.m_arrServices.GetSize(); }

bool Listed(const CUKDLDoc& doc, const Key& key) {
  for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
    const CUKDLService& e = *static_cast<const CUKDLService*>(doc.m_arrServices[i]);
    if (e.m_strName == key.name && e.m_strExtend == key.extend && e.m_strProvider == key.provider) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool bReady = (InstallNoSyncFileSystem(), SilenceMessageBoxes(), true);
  (void)bReady;
  Input in(data, size);
  const CString index = ScratchFile("index.ukdl");
  const CString local = ScratchFile("local.widl");
  const CString web = ScratchFile("web.widl");
  Check(WriteWholeFile(index, in.Document()) && WriteWholeFile(local, in.Document()) &&
            WriteWholeFile(web, in.Document()),
        "cannot write the scratch files");

  CUKDLDoc doc;
  doc.m_strUKDLFile = index;
  doc.m_strLocalKBFile = local;
  doc.m_strWebKBFile = web;
  if (doc.InitUKDLDoc(false) != 1) return 0;
  Check(doc.m_pLoadThread == nullptr && doc.m_pWebKB == nullptr, "an opening without the web part started a loader");

  for (int step = 0; step < 64 && !in.Empty(); ++step) {
    switch (in.Byte() % 10) {
      case 0: {
        const Key key = PickKey(doc, in);
        const CString pos = doc.GetKBPos(key.name, key.extend, key.provider);
        Check(pos.IsEmpty() || pos == local, "a position other than the local knowledge base");
        if (!pos.IsEmpty()) Check(Listed(doc, key), "a position for a service the index does not list");
        break;
      }
      case 1: {
        const Key key = PickKey(doc, in);
        CWIDLService service;
        service.m_strUrl = "unset";
        const int r = doc.GetService(key.name, key.extend, key.provider, service);
        Check(r == 0 || r == 1, "GetService's result");
        if (r == 0) Check(service.m_strUrl == "unset", "a failed lookup filled the record");
        break;
      }
      case 2: {
        CUKDLService entry;
        const Key key = PickKey(doc, in);
        entry.m_strName = key.name;
        entry.m_strExtend = key.extend;
        entry.m_strProvider = key.provider;
        entry.m_strVersion = in.SmallString();
        entry.m_strPosition = in.Byte() % 2 ? local : in.SmallString();
        if (doc.AddService(entry) == 1) {
          Check(Listed(doc, key), "an entered service is not listed");
          Check(doc.GetKBPos(key.name, key.extend, key.provider) == local, "an entered service has no position");
        }
        break;
      }
      case 3: {
        const int n = EntryCount(doc);
        const uint8_t b = in.Byte();
        if (n > 0 && b % 2 == 0) {
          // One of the document's own entries, which the deletion destroys.
          CUKDLService* own = static_cast<CUKDLService*>(doc.m_arrServices[b % n]);
          Check(doc.DelService(own) == 1, "deleting a listed entry failed");
          Check(EntryCount(doc) == n - 1, "a deletion removed other than one entry");
        } else {
          const Key key = PickKey(doc, in);
          CUKDLService entry;
          entry.m_strName = key.name;
          entry.m_strExtend = key.extend;
          entry.m_strProvider = key.provider;
          const int r = doc.DelService(&entry);
          Check(EntryCount(doc) == n - r, "a deletion's result does not match the entries");
        }
        break;
      }
      case 4:
        if (doc.m_pAuth != nullptr) {
          doc.m_pAuth->m_strName = in.SmallString();
          doc.m_pAuth->m_strDate = in.SmallString();
        }
        doc.SaveAuth();
        break;
      case 5:
        Check(doc.UpdateKB() == (doc.m_pWebKB != nullptr ? 1 : 0), "UpdateKB's result");
        break;
      case 6:
        // As a host does: the web knowledge base is consulted once loaded.
        doc.m_nWebKBState = doc.LoadWidlKBByDirect() == 1 ? 0 : -1;
        break;
      case 7:
        if (doc.SaveXMLDoc() != 0) {
          CXMLDoc reread;
          Check(reread.LoadXMLDoc(index) == XMLDOC_LOAD_OK, "a saved index does not load");
          CheckSame(doc.GetXMLDoc(), reread.GetXMLDoc(), "a saved index loads with other lines");
        }
        break;
      case 8:
        if (doc.InitUKDLDoc(false) != 1) return 0;
        break;
      default:
        doc.m_nWebKBState = 1;
        break;
    }
  }
  return 0;
}
