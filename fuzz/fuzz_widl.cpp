// A WIDL knowledge base read from any bytes, then queried and edited by a
// sequence of operations that the rest of the input chooses: lookups,
// versions, the service index, adding (new or replacing) and deleting
// services, an empty document, a fresh parse, and a save to a file with a
// reload. Input: the document, a NUL byte, the operations.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "widl/WIDLDoc.h"

using namespace tarvik_fuzz;

namespace {

struct Key {
  CString name, extend, provider;
};

// A key of a listed service, now and then with a letter changed in case, or
// one made of input bytes.
Key PickKey(const CWIDLDoc& doc, Input& in) {
  const int n = doc.m_arrServices.GetSize();
  const uint8_t b = in.Byte();
  if (n > 0 && b % 4 != 0) {
    const CWIDLService& s = *static_cast<const CWIDLService*>(doc.m_arrServices[b % n]);
    Key key{s.m_strName, s.m_strExtend, s.m_strProvider};
    if (b % 16 == 1) key.name.MakeUpper();
    return key;
  }
  Key key;
  key.name = in.SmallString();
  key.extend = in.SmallString();
  key.provider = in.SmallString();
  return key;
}

void FillBinding(CWIDLBinding& binding, Input& in) {
  binding.m_strName = in.SmallString();
  binding.m_strType = in.SmallString();
  for (int i = in.Byte() % 4; i > 0; --i) {
    CWIDLVariable* v = new CWIDLVariable;
    v->m_strName = in.SmallString();
    v->m_strFormName = in.SmallString();
    v->m_strValue = in.SmallString();
    binding.m_arrVariables.Add(v);
  }
}

// A listed service changed a little, or a new one from input bytes.
CWIDLService MakeService(const CWIDLDoc& doc, Input& in) {
  CWIDLService s;
  const int n = doc.m_arrServices.GetSize();
  const uint8_t b = in.Byte();
  if (n > 0 && b % 2 == 0) {
    s = *static_cast<const CWIDLService*>(doc.m_arrServices[(b / 2) % n]);
  } else {
    const Key key = PickKey(doc, in);
    s.m_strName = key.name;
    s.m_strExtend = key.extend;
    s.m_strProvider = key.provider;
  }
  switch (in.Byte() % 4) {
    case 0: s.m_strUrl = in.SmallString(); break;
    case 1: s.m_strVer = in.SmallString(); break;
    case 2: s.m_strInput = in.SmallString(); FillBinding(s.m_InputBinding, in); break;
    default: s.m_strAuthPass = in.SmallString(); FillBinding(s.m_OutputBinding, in); break;
  }
  return s;
}

// The service index and the list agree.
void CheckIndex(const CWIDLDoc& doc) {
  CStringArray names, extends, providers, versions;
  names.Add("x");  // the arrays are appended to, not emptied
  doc.GetServiceIndex(names, extends, providers, versions);
  const int n = doc.m_arrServices.GetSize();
  Check(names.GetSize() == n + 1 && extends.GetSize() == n && providers.GetSize() == n && versions.GetSize() == n,
        "GetServiceIndex gives other counts than the list");
  for (int i = 0; i < n; ++i) {
    const CWIDLService& s = *static_cast<const CWIDLService*>(doc.m_arrServices[i]);
    Check(names[i + 1] == s.m_strName && versions[i] == s.m_strVer, "GetServiceIndex out of list order");
  }
}

// Saves the document to a file and reads it back: the same lines, and the
// same parse as the text in memory gives.
void SaveAndReload(CWIDLDoc& doc) {
  const CString path = ScratchFile("kb.widl");
  const CString nameBefore = doc.m_strFileName;
  if (doc.SaveXMLDocAs(path) == 0) {
    // Refused, for a value that holds a NUL byte, say.
    Check(doc.m_strFileName == nameBefore, "a failed save changed the document's file name");
    return;
  }
  Check(doc.m_strFileName == path, "a save elsewhere did not take the file name");
  CWIDLDoc reloaded;
  Check(reloaded.LoadXMLDoc(path) == XMLDOC_LOAD_OK, "a saved knowledge base does not load");
  CheckSame(doc.GetXMLDoc(), reloaded.GetXMLDoc(), "a saved knowledge base loads with other lines");
  CWIDLDoc inMemory;
  Check(inMemory.SetXMLDoc(doc.GetXMLDoc()) == XMLDOC_LOAD_OK, "the document's own text does not read");
  const int a = reloaded.InitWidlDoc();
  const int b = inMemory.InitWidlDoc();
  Check(a == b && reloaded.m_arrServices.GetSize() == inMemory.m_arrServices.GetSize(),
        "a reloaded knowledge base parses otherwise");
  for (int i = 0; i < reloaded.m_arrServices.GetSize(); ++i) {
    Check(*static_cast<CWIDLService*>(reloaded.m_arrServices[i]) ==
              *static_cast<CWIDLService*>(inMemory.m_arrServices[i]),
          "a reloaded service differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool bReady = (InstallNoSyncFileSystem(), true);
  (void)bReady;
  Input in(data, size);
  CWIDLDoc doc;
  if (doc.SetXMLDoc(in.Document()) != XMLDOC_LOAD_OK) return 0;
  doc.InitWidlDoc();

  for (int step = 0; step < 64 && !in.Empty(); ++step) {
    switch (in.Byte() % 9) {
      case 0: {
        const Key key = PickKey(doc, in);
        const CWIDLService* s = doc.GetService(key.name, key.extend, key.provider);
        if (s != nullptr) Check(s->m_strName == key.name, "GetService gives another service");
        break;
      }
      case 1: {
        const Key key = PickKey(doc, in);
        CString version = "unset";
        if (doc.GetServiceVersion(key.name, key.extend, key.provider, version) == 0)
          Check(version == "unset", "a failed version query changed its out-parameter");
        else
          Check(!version.IsEmpty(), "a found version is empty");
        break;
      }
      case 2:
        CheckIndex(doc);
        Check(doc.GetServiceNum() >= 0, "a negative service count");
        break;
      case 3: {
        CWIDLService s = MakeService(doc, in);
        const int nBefore = doc.m_arrServices.GetSize();
        const CString linesBefore = doc.GetXMLDoc();
        const int r = doc.AddService(&s);
        Check(r == -1 || r == 1 || r == 2, "AddService's result");
        if (r == -1) Check(doc.GetXMLDoc() == linesBefore, "a refused AddService changed the lines");
        if (r == 2) Check(doc.m_arrServices.GetSize() == nBefore + 1, "an added service is not listed");
        if (r == 1) Check(doc.m_arrServices.GetSize() == nBefore, "a replacement changed the list's size");
        if (r > 0) Check(doc.GetService(s.m_strName, s.m_strExtend, s.m_strProvider) != nullptr,
                         "an entered service is not found");
        break;
      }
      case 4: {
        const Key key = PickKey(doc, in);
        const int nBefore = doc.m_arrServices.GetSize();
        const CString linesBefore = doc.GetXMLDoc();
        const int r = doc.DelService(key.name, key.extend, key.provider);
        Check(r == 0 || r == 1, "DelService's result");
        if (r == 1) Check(doc.m_arrServices.GetSize() == nBefore - 1, "a deleted service is still listed");
        if (r == 0) Check(doc.GetXMLDoc() == linesBefore, "a refused DelService changed the lines");
        break;
      }
      case 5:
        Check(doc.NewWidlDoc() == 1 && doc.GetLineCount() == 2, "NewWidlDoc");
        break;
      case 6:
        doc.InitWidlDoc();
        break;
      case 7:
        SaveAndReload(doc);
        break;
      default: {
        // A line edited by hand, as a host may do.
        const int n = doc.GetLineCount();
        if (n == 0) break;
        CXMLLine* line = doc.GetLine(in.Byte() % n);
        // Names the documents use (a name of any bytes is not markup the
        // library promises to write); values of any bytes.
        static const char* const kNames[] = {"name", "extend", "provider", "ver", "input", "output", "url"};
        const uint8_t b = in.Byte();
        if (b % 2) line->SetAttrValue(kNames[(b / 2) % 7], in.SmallString());
        else {
          // Only a text that reads as one line: a raw line is written as
          // its text stands, so an empty text, one with white space at
          // either end or one holding tags would come back from a file as
          // other lines.
          const CString text = in.SmallString();
          CXMLDoc probe;
          if (probe.SetXMLDoc(text) == XMLDOC_LOAD_OK && probe.GetLineCount() == 1 &&
              probe.GetLine(0)->GetLine() == text)
            line->SetLine(text, TRUE, -1);
        }
        break;
      }
    }
  }
  return 0;
}
