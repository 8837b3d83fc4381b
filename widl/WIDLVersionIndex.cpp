// CWIDLVersionIndex: the versions of every service key of a document, from
// the one version look-up of the module (CVersionBatch) given every key of
// the document's service lines.
#include <memory>

#include "platform/nothrow.h"
#include "widl/ServiceKeys.h"
#include "widl/WIDLDoc.h"
#include "widl/WIDLLines.h"

using namespace tarvik_widl;

struct CWIDLVersionIndex::Impl {
  CVersionBatch versions;
};

CWIDLVersionIndex::CWIDLVersionIndex(const CWIDLDoc& doc) : m_pImpl(nullptr) {
  // Without memory for it the index is empty and answers 0 for every key.
  m_pImpl = NoThrowCall(static_cast<Impl*>(nullptr), [&] {
    std::unique_ptr<Impl> impl(new Impl);
    const CString& service = ServiceElement();
    const int n = doc.GetLineCount();
    for (int i = 0; i < n; ++i) {
      const CXMLLine* line = LineAt(doc, i);
      if (line->IsElementOK(service)) {
        impl->versions.Add(AttrOf(line, kAttrName), AttrOf(line, kAttrExtend), AttrOf(line, kAttrProvider));
      }
    }
    impl->versions.Run(doc);
    return impl.release();
  });
}

CWIDLVersionIndex::~CWIDLVersionIndex() { delete m_pImpl; }

int CWIDLVersionIndex::GetServiceVersion(const CString& name, const CString& extend, const CString& provider,
                                         CString& version) const {
  if (m_pImpl == nullptr) return 0;
  return NoThrowCall(0, [&] { return m_pImpl->versions.Find(name, extend, provider, version) == 1 ? 1 : 0; });
}
