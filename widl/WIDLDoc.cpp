// CWIDLDoc: class-info record, reading the services from the lines, and the
// queries by service key.
#include "widl/WIDLDoc.h"

#include <unordered_map>

#include "widl/WIDLClassInfo.h"
#include "widl/WIDLDocInternal.h"

using namespace tarvik_widl;

// ---- Class-info record --------------------------------------------------------------
// Constant-initialised: name, size and creator are fixed data; base and next
// are set while the module is loaded.
CRTTIInfo CWIDLDoc::classCWIDLDoc = {"CWIDLDoc", static_cast<int>(sizeof(CWIDLDoc)), &CWIDLDoc::CreateObject,
                                     nullptr, nullptr};

namespace {

bool g_bLinked = false;
CRTTIInfo* g_pPrevLast = nullptr;      // the chain's last record before the link
CRTTIInfo* g_pPrevLastNext = nullptr;  // and its next at that moment

// Bound on chain walks, against a chain damaged into a loop that skips the head.
constexpr int kMaxChainWalk = 1 << 20;

}  // namespace

void WidlLinkClassInfo() {
  if (g_bLinked) return;
  CRTTIInfo* rec = &CWIDLDoc::classCWIDLDoc;
  rec->m_pBaseClass = &CXMLDoc::classCXMLDoc;
  CRTTIInfo* last = CRTTIObject::GetLastRTTIClass();
  if (last == nullptr || last == rec) return;
  g_pPrevLast = last;
  g_pPrevLastNext = last->m_pNextClass;
  last->m_pNextClass = rec;
  rec->m_pNextClass = &CRTTIObject::classCRTTIObject;
  g_bLinked = true;
}

void WidlUnlinkClassInfo() {
  if (!g_bLinked) return;
  CRTTIInfo* head = &CRTTIObject::classCRTTIObject;
  CRTTIInfo* rec = &CWIDLDoc::classCWIDLDoc;
  CRTTIInfo* prev = head;
  for (int steps = 0; prev != nullptr && prev->m_pNextClass != rec; ++steps) {
    prev = prev->m_pNextClass;
    if (prev == head || steps > kMaxChainWalk) prev = nullptr;
  }
  if (prev != nullptr) {
    if (rec->m_pNextClass == head || rec->m_pNextClass == nullptr) {
      prev->m_pNextClass = (prev == g_pPrevLast) ? g_pPrevLastNext : rec->m_pNextClass;
    } else {
      prev->m_pNextClass = rec->m_pNextClass;
    }
  }
  rec->m_pNextClass = nullptr;
  rec->m_pBaseClass = nullptr;
  g_pPrevLast = nullptr;
  g_pPrevLastNext = nullptr;
  g_bLinked = false;
}

bool WidlClassInfoLinked() { return g_bLinked; }

// Priority 101: before the module's ordinary static initialisers and before
// its entry point; the destructor of the same priority runs after theirs.
__attribute__((constructor(101))) static void WidlClassInfoOnLoad() { WidlLinkClassInfo(); }
__attribute__((destructor(101))) static void WidlClassInfoOnUnload() { WidlUnlinkClassInfo(); }

// ---- Helpers ------------------------------------------------------------------------
namespace tarvik_widl {

const CString& EmptyString() {
  static const CString s;
  return s;
}

const CString& AttrOf(const CXMLLine* line, const char* name) {
  const CString* p = line->FindAttrValue(name);
  return p ? *p : EmptyString();
}

CXMLLine* LineAt(const CXMLDoc& doc, int i) { return static_cast<CXMLLine*>(doc.m_arrLines.GetAt(i)); }

}  // namespace tarvik_widl

namespace {

const char kEmptyKnowledgeBase[] = "<widl version=\"2.0\"></widl>";

CString Lowered(const CString& s) {
  CString r(s);
  r.MakeLower();
  return r;
}

}  // namespace

// The document's binding lines by name, for one InitWidlDoc call: the first
// binding line of each name and, once asked, the line that closes it. Gives
// the same answers as GetBindingLine on the lines as they were when built.
struct CWIDLDoc::BindingTable {
  struct Entry {
    int first;
    int last;
    bool lastKnown;
  };

  explicit BindingTable(const CWIDLDoc& doc) : m_doc(doc) {
    const CString binding(kTagBinding);
    const int n = doc.GetLineCount();
    for (int i = 0; i < n; ++i) {
      const CXMLLine* line = LineAt(doc, i);
      if (line->IsElementOK(binding)) m_map.emplace(AttrOf(line, "name"), Entry{i, -1, false});
    }
  }

  int Find(const CString& name, int& first, int& last) {
    auto it = m_map.find(name);
    if (it == m_map.end()) return 0;
    Entry& e = it->second;
    if (!e.lastKnown) {
      e.last = m_doc.GetMatchTagLine(e.first);
      e.lastKnown = true;
    }
    first = e.first;
    last = e.last;
    return 1;
  }

  const CWIDLDoc& m_doc;
  std::unordered_map<CString, Entry, CStringHash> m_map;
};

// ---- Construction -------------------------------------------------------------------
CWIDLDoc::CWIDLDoc() = default;

CWIDLDoc::~CWIDLDoc() { DestroyServices(); }

CRTTIObject* CWIDLDoc::CreateObject() { return new CWIDLDoc; }

CRTTIInfo* CWIDLDoc::GetRTTIClass() const { return &classCWIDLDoc; }

void CWIDLDoc::DestroyServices() {
  const int n = m_arrServices.GetSize();
  for (int i = 0; i < n; ++i) delete static_cast<CWIDLService*>(m_arrServices.GetAt(i));
  m_arrServices.RemoveAll();
}

int CWIDLDoc::NewWidlDoc() {
  SetXMLDoc(CString(kEmptyKnowledgeBase));
  return 1;
}

// ---- Reading ------------------------------------------------------------------------
int CWIDLDoc::InitWidlDoc() {
  DestroyServices();
  const int root = GetTagLine(0, CString(kTagWidl));
  if (root < 0) return 0;
  const CXMLLine* rootLine = LineAt(*this, root);
  m_strName = AttrOf(rootLine, "name");
  m_strVersion = AttrOf(rootLine, "version");
  m_strTemplate = AttrOf(rootLine, "template");
  m_strBaseUrl = AttrOf(rootLine, "baseurl");
  m_strObjMode = AttrOf(rootLine, "objmode");

  BindingTable table(*this);
  const CString service(kTagService);
  for (int p = GetTagLine(0, service); p >= 0; p = GetTagLine(p + 1, service)) {
    if (!InitServiceWith(p, &table)) return 0;
  }
  return 1;
}

int CWIDLDoc::InitService(const int& line) { return InitServiceWith(line, nullptr); }

int CWIDLDoc::InitServiceWith(int line, BindingTable* table) {
  const CXMLLine* pLine = GetLine(line);
  if (pLine == nullptr || !pLine->IsElementOK(CString(kTagService))) return 0;

  CWIDLService* service = new CWIDLService;
  service->m_strName = Lowered(AttrOf(pLine, "name"));
  service->m_strExtend = Lowered(AttrOf(pLine, "extend"));
  service->m_strProvider = Lowered(AttrOf(pLine, "provider"));
  service->m_strVer = AttrOf(pLine, "ver");
  if (service->m_strVer.IsEmpty()) service->m_strVer = "0000";
  service->m_strUrl = AttrOf(pLine, "url");
  service->m_strHeader = AttrOf(pLine, "header");
  service->m_strMethod = Lowered(AttrOf(pLine, "method"));
  service->m_strInput = AttrOf(pLine, "input");
  service->m_strOutput = AttrOf(pLine, "output");
  service->m_strAuthUser = AttrOf(pLine, "authuser");
  service->m_strAuthPass = AttrOf(pLine, "authpass");
  service->m_strTimeout = AttrOf(pLine, "timeout");
  service->m_strRetries = AttrOf(pLine, "retries");

  if ((!service->m_strInput.IsEmpty() &&
       !InitBindingWith(service->m_strInput, service->m_InputBinding, table)) ||
      (!service->m_strOutput.IsEmpty() &&
       !InitBindingWith(service->m_strOutput, service->m_OutputBinding, table))) {
    delete service;
    return 0;
  }
  m_arrServices.Add(service);
  return 1;
}

int CWIDLDoc::InitBinding(const CString& name, CWIDLBinding& binding) const {
  return InitBindingWith(name, binding, nullptr);
}

int CWIDLDoc::InitBindingWith(const CString& name, CWIDLBinding& binding, BindingTable* table) const {
  int first = -1;
  int last = -1;
  if (!(table ? table->Find(name, first, last) : GetBindingLine(name, first, last))) return 0;

  const CXMLLine* head = LineAt(*this, first);
  binding.m_strName = AttrOf(head, "name");
  binding.m_strType = AttrOf(head, "type");
  const CString variable(kTagVariable);
  for (int i = first + 1; i < last; ++i) {
    const CXMLLine* line = LineAt(*this, i);
    if (!line->IsElementOK(variable)) continue;
    CWIDLVariable* var = new CWIDLVariable;
    var->m_strName = AttrOf(line, "name");
    if (var->m_strName == "username") {
      var->m_strName = "us";
    } else if (var->m_strName == "password") {
      var->m_strName = "ps";
    }
    var->m_strFormName = AttrOf(line, "formname");
    var->m_strType = AttrOf(line, "type");
    if (var->m_strType.IsEmpty()) var->m_strType = "STRING";
    var->m_strUsage = AttrOf(line, "usage");
    if (var->m_strUsage.IsEmpty()) var->m_strUsage = "NORMAL";
    var->m_strReference = AttrOf(line, "reference");
    var->m_strValue = AttrOf(line, "value");
    var->m_strMask = AttrOf(line, "mask");
    var->m_strNullOK = AttrOf(line, "nullock");
    binding.m_arrVariables.Add(var);
  }
  return 1;
}

int CWIDLDoc::GetBindingLine(const CString& name, int& first, int& last) const {
  const CString binding(kTagBinding);
  const int n = GetLineCount();
  for (int i = 0; i < n; ++i) {
    const CXMLLine* line = LineAt(*this, i);
    if (line->IsElementOK(binding) && AttrOf(line, "name") == name) {
      first = i;
      last = GetMatchTagLine(i);
      return 1;
    }
  }
  return 0;
}

// ---- List queries -------------------------------------------------------------------
CWIDLService* CWIDLDoc::GetService(const CString& name, const CString& extend, const CString& provider) const {
  int index = -1;
  if (!IsServiceExisted(name, extend, provider, index)) return nullptr;
  return static_cast<CWIDLService*>(m_arrServices.GetAt(index));
}

int CWIDLDoc::IsServiceExisted(const CString& name, const CString& extend, const CString& provider,
                               int& index) const {
  index = -1;
  const int n = m_arrServices.GetSize();
  for (int i = 0; i < n; ++i) {
    const auto* s = static_cast<const CWIDLService*>(m_arrServices.GetAt(i));
    if (s->m_strName == name && s->m_strExtend == extend && s->m_strProvider == provider) {
      index = i;
      return 1;
    }
  }
  return 0;
}

void CWIDLDoc::GetServiceIndex(CStringArray& names, CStringArray& extends, CStringArray& providers,
                               CStringArray& versions) const {
  const int n = m_arrServices.GetSize();
  for (int i = 0; i < n; ++i) {
    const auto* s = static_cast<const CWIDLService*>(m_arrServices.GetAt(i));
    names.Add(s->m_strName);
    extends.Add(s->m_strExtend);
    providers.Add(s->m_strProvider);
    versions.Add(s->m_strVer);
  }
}

// ---- Line queries -------------------------------------------------------------------
int CWIDLDoc::GetServiceNum() const {
  const CString service(kTagService);
  const int n = GetLineCount();
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (LineAt(*this, i)->IsElementOK(service)) ++count;
  }
  return count;
}

int CWIDLDoc::GetServiceLine(const CString& name, const CString& extend, const CString& provider,
                             int& line) const {
  const CString service(kTagService);
  for (int p = GetTagLine(0, service); p >= 0; p = GetTagLine(p + 1, service)) {
    const CXMLLine* l = LineAt(*this, p);
    if (AttrOf(l, "name").CompareNoCase(name) == 0 && AttrOf(l, "extend").CompareNoCase(extend) == 0 &&
        AttrOf(l, "provider").CompareNoCase(provider) == 0) {
      line = p;
      return 1;
    }
  }
  return 0;
}

int CWIDLDoc::GetServiceBindingNum(const CString& name, const CString& extend, const CString& provider,
                                   CString& binding) const {
  int line = -1;
  if (!GetServiceLine(name, extend, provider, line)) return 0;
  binding = AttrOf(LineAt(*this, line), "input");
  return 1;
}

int CWIDLDoc::GetServiceVersion(const CString& name, const CString& extend, const CString& provider,
                                CString& version) const {
  int line = -1;
  if (!GetServiceLine(name, extend, provider, line)) return 0;
  const CString& ver = AttrOf(LineAt(*this, line), "ver");
  version = ver.IsEmpty() ? CString("0000") : ver;
  return 1;
}

// ---- Many version look-ups ----------------------------------------------------------
namespace {

struct ServiceKeyLower {
  CString name;
  CString extend;
  CString provider;
  bool operator==(const ServiceKeyLower& o) const {
    return name == o.name && extend == o.extend && provider == o.provider;
  }
};

struct ServiceKeyLowerHash {
  size_t operator()(const ServiceKeyLower& k) const noexcept {
    CStringHash h;
    size_t v = h(k.name);
    v ^= h(k.extend) + 0x9e3779b97f4a7c15ULL + (v << 6) + (v >> 2);
    v ^= h(k.provider) + 0x9e3779b97f4a7c15ULL + (v << 6) + (v >> 2);
    return v;
  }
};

}  // namespace

// Lower-casing (ASCII letters of single-byte characters) maps two strings to
// the same bytes exactly when the case-insensitive comparison of the line
// queries finds them equal, so a table keyed by lowered keys answers as the
// scan does.
struct CWIDLVersionIndex::Impl {
  std::unordered_map<ServiceKeyLower, CString, ServiceKeyLowerHash> map;
};

CWIDLVersionIndex::CWIDLVersionIndex(const CWIDLDoc& doc) : m_pImpl(new Impl) {
  const CString service(kTagService);
  const int n = doc.GetLineCount();
  for (int i = 0; i < n; ++i) {
    const CXMLLine* line = LineAt(doc, i);
    if (!line->IsElementOK(service)) continue;
    ServiceKeyLower key{Lowered(AttrOf(line, "name")), Lowered(AttrOf(line, "extend")),
                        Lowered(AttrOf(line, "provider"))};
    if (m_pImpl->map.find(key) != m_pImpl->map.end()) continue;
    const CString& ver = AttrOf(line, "ver");
    m_pImpl->map.emplace(std::move(key), ver.IsEmpty() ? CString("0000") : ver);
  }
}

CWIDLVersionIndex::~CWIDLVersionIndex() { delete m_pImpl; }

int CWIDLVersionIndex::GetServiceVersion(const CString& name, const CString& extend, const CString& provider,
                                         CString& version) const {
  auto it = m_pImpl->map.find(ServiceKeyLower{Lowered(name), Lowered(extend), Lowered(provider)});
  if (it == m_pImpl->map.end()) return 0;
  version = it->second;
  return 1;
}
