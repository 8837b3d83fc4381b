// CWIDLDoc: class-info record, reading the services from the lines, and the
// queries by service key.
#include "widl/WIDLDoc.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "linedoc/TagPairing.h"
#include "platform/compiler.h"
#include "platform/nothrow.h"
#include "platform/Slabs.h"
#include "widl/ServiceBatch.h"
#include "widl/WIDLClassInfo.h"
#include "widl/WIDLLines.h"
#include "widl/WIDLWalk.h"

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

// Before the module's ordinary static initialisers and before its entry
// point; the unlinking runs after theirs.
TARVIK_RUN_AT_LOAD(TARVIK_LOAD_ORDER_CLASS_INFO) static void WidlClassInfoOnLoad() { WidlLinkClassInfo(); }
TARVIK_RUN_AT_UNLOAD(TARVIK_LOAD_ORDER_CLASS_INFO) static void WidlClassInfoOnUnload() { WidlUnlinkClassInfo(); }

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

ElementKind KindOf(const CXMLLine* line) {
  const int type = line->GetType();
  if (type != XMLLINE_OPEN && type != XMLLINE_CLOSED) return kOtherLine;
  const CString& e = line->GetElement();
  switch (e.GetLength()) {
    case 4:
      return Is(e, kTagWidl) ? kWidlLine : kOtherLine;
    case 7:
      if (Is(e, kTagService)) return kServiceLine;
      return Is(e, kTagBinding) ? kBindingLine : kOtherLine;
    case 8:
      return Is(e, kTagVariable) ? kVariableLine : kOtherLine;
    default:
      return kOtherLine;
  }
}

const CString& WidlElement() {
  static const CString& s = HeldElementName(kTagWidl);
  return s;
}

const CString& BindingElement() {
  static const CString& s = HeldElementName(kTagBinding);
  return s;
}

}  // namespace tarvik_widl

namespace {

const char kEmptyKnowledgeBase[] = "<widl version=\"2.0\"></widl>";

// Every attribute a line of some element is read for has a slot; a line's
// attributes are walked once and each slot takes the first attribute of its
// name, as a lookup by name would.

// Slots of a service line, in the order of CWIDLService's strings.
enum {
  kSvcName, kSvcExtend, kSvcProvider, kSvcVer, kSvcUrl, kSvcHeader, kSvcMethod, kSvcInput, kSvcOutput,
  kSvcAuthUser, kSvcAuthPass, kSvcTimeout, kSvcRetries, kSvcSlots
};

int ServiceSlot(const CString& a) {
  switch (a.GetLength()) {
    case 3:
      if (Is(a, kAttrVer)) return kSvcVer;
      return Is(a, kAttrUrl) ? kSvcUrl : -1;
    case 4:
      return Is(a, kAttrName) ? kSvcName : -1;
    case 5:
      return Is(a, kAttrInput) ? kSvcInput : -1;
    case 6:
      if (Is(a, kAttrExtend)) return kSvcExtend;
      if (Is(a, kAttrHeader)) return kSvcHeader;
      if (Is(a, kAttrMethod)) return kSvcMethod;
      return Is(a, kAttrOutput) ? kSvcOutput : -1;
    case 7:
      if (Is(a, kAttrTimeout)) return kSvcTimeout;
      return Is(a, kAttrRetries) ? kSvcRetries : -1;
    case 8:
      if (Is(a, kAttrProvider)) return kSvcProvider;
      if (Is(a, kAttrAuthUser)) return kSvcAuthUser;
      return Is(a, kAttrAuthPass) ? kSvcAuthPass : -1;
    default:
      return -1;
  }
}

// Slots of a variable line, in the order of CWIDLVariable's strings.
enum { kVarName, kVarFormName, kVarValue, kVarType, kVarUsage, kVarReference, kVarMask, kVarNullOK, kVarSlots };

int VariableSlot(const CString& a) {
  switch (a.GetLength()) {
    case 4:
      if (Is(a, kAttrName)) return kVarName;
      if (Is(a, kAttrType)) return kVarType;
      return Is(a, kAttrMask) ? kVarMask : -1;
    case 5:
      if (Is(a, kAttrValue)) return kVarValue;
      return Is(a, kAttrUsage) ? kVarUsage : -1;
    case 7:
      return Is(a, kAttrNullOK) ? kVarNullOK : -1;
    case 8:
      return Is(a, kAttrFormName) ? kVarFormName : -1;
    case 9:
      return Is(a, kAttrReference) ? kVarReference : -1;
    default:
      return -1;
  }
}

// Slots of a binding line.
int BindingSlot(const CString& a) {
  if (Is(a, kAttrName)) return 0;
  return Is(a, kAttrType) ? 1 : -1;
}

// Copies into out[slot] the first value of each attribute that slotOf
// gives a slot, walking the attributes once; slots without an attribute
// are left as they are.
template <typename SlotOf>
void ReadAttributes(const CXMLLine* line, SlotOf slotOf, CString* const* out, int slots) {
  const unsigned all = (1u << slots) - 1;
  unsigned seen = 0;
  const int n = line->GetAttrCount();
  for (int i = 0; i < n && seen != all; ++i) {
    const int slot = slotOf(line->GetAttrName(i));
    if (slot < 0 || ((seen >> slot) & 1u) != 0) continue;
    seen |= 1u << slot;
    *out[slot] = line->GetAttrValueAt(i);
  }
}

}  // namespace

// ---- Copy limit -----------------------------------------------------------------------
namespace {
std::atomic<size_t> g_nMaxVariableCopies{CWIDLDoc::kDefaultMaxVariableCopies};
}  // namespace

size_t CWIDLDoc::GetMaxVariableCopies() { return g_nMaxVariableCopies.load(std::memory_order_relaxed); }

void CWIDLDoc::SetMaxVariableCopies(size_t nCopies) { g_nMaxVariableCopies.store(nCopies, std::memory_order_relaxed); }

const char* WIDLDocInitStopText(int nStop) {
  switch (nStop) {
    case WIDL_INIT_COMPLETE: return "every service read";
    case WIDL_INIT_NO_ROOT: return "no widl root line";
    case WIDL_INIT_MISSING_BINDING: return "a service names a binding that no binding line carries";
    case WIDL_INIT_COPY_LIMIT: return "the variables copied for the services would pass the copy limit";
    case WIDL_INIT_NO_MEMORY: return "out of memory";
    default: return "unknown reason";
  }
}

// ---- Construction -------------------------------------------------------------------
CWIDLDoc::CWIDLDoc() = default;

CWIDLDoc::~CWIDLDoc() { DestroyServices(); }

CRTTIObject* CWIDLDoc::CreateObject() {
  return NoThrowCall(static_cast<CRTTIObject*>(nullptr), [] { return new CWIDLDoc; });
}

CRTTIInfo* CWIDLDoc::GetRTTIClass() const { return &classCWIDLDoc; }

void CWIDLDoc::DestroyServices() {
  const int n = m_arrServices.GetSize();
  for (int i = 0; i < n; ++i) delete static_cast<CWIDLService*>(m_arrServices.GetAt(i));
  m_arrServices.RemoveAll();
}

int CWIDLDoc::NewWidlDoc() {
  return NoThrowCall(0, [&] { return SetXMLDoc(CString(kEmptyKnowledgeBase)) == XMLDOC_LOAD_OK ? 1 : 0; });
}

// ---- Reading ------------------------------------------------------------------------
int CWIDLDoc::InitWidlDoc() {
  DestroyServices();
  m_nInitStop = WIDL_INIT_COMPLETE;
  m_nInitStopIndex = -1;
  m_nInitStopLine = 0;
  m_nCopyLimit = 0;
  int at = -1;  // the service line being read
  const int stop = NoThrowCall(static_cast<int>(WIDL_INIT_NO_MEMORY), [&] { return ReadServices(at); });
  if (stop == WIDL_INIT_COMPLETE) return 1;
  m_nInitStop = stop;
  if (at >= 0) {
    m_nInitStopIndex = at;
    m_nInitStopLine = LineAt(*this, at)->GetSourceLine();
  }
  return 0;
}

namespace {

// Reads the attributes of a service line into s, with the reader's rules.
void ReadServiceLine(const CXMLLine* line, CWIDLService& s) {
  CString* const slots[kSvcSlots] = {&s.m_strName,     &s.m_strExtend,   &s.m_strProvider, &s.m_strVer,
                                     &s.m_strUrl,      &s.m_strHeader,   &s.m_strMethod,   &s.m_strInput,
                                     &s.m_strOutput,   &s.m_strAuthUser, &s.m_strAuthPass, &s.m_strTimeout,
                                     &s.m_strRetries};
  ReadAttributes(line, ServiceSlot, slots, kSvcSlots);
  LowerInPlace(s.m_strName);
  LowerInPlace(s.m_strExtend);
  LowerInPlace(s.m_strProvider);
  if (s.m_strVer.IsEmpty()) s.m_strVer = "0000";
  LowerInPlace(s.m_strMethod);
}

// Sets binding's name and type from the binding line first and appends the
// variables of the variable lines [from, to), with the reader's rules; the
// variables are cut from slabs when given.
void FillBinding(const CXMLDoc& doc, int first, const int* from, const int* to, CWIDLBinding& binding,
                 tarvik_slabs::CSlabs* slabs = nullptr) {
  binding.m_strName.Empty();
  binding.m_strType.Empty();
  CString* const head[2] = {&binding.m_strName, &binding.m_strType};
  ReadAttributes(LineAt(doc, first), BindingSlot, head, 2);
  binding.m_arrVariables.Reserve(binding.m_arrVariables.GetSize() + static_cast<int>(to - from));
  for (const int* p = from; p < to; ++p) {
    // (CWIDLVariable's delete gives back either kind of memory)
    std::unique_ptr<CWIDLVariable> var(slabs ? ::new (slabs->Allocate(sizeof(CWIDLVariable))) CWIDLVariable
                                             : new CWIDLVariable);
    CWIDLVariable& v = *var;
    CString* const slots[kVarSlots] = {&v.m_strName,  &v.m_strFormName,  &v.m_strValue, &v.m_strType,
                                       &v.m_strUsage, &v.m_strReference, &v.m_strMask,  &v.m_strNullOK};
    ReadAttributes(LineAt(doc, *p), VariableSlot, slots, kVarSlots);
    if (Is(v.m_strName, kVarUserName)) {
      v.m_strName = kVarUserNameRead;
    } else if (Is(v.m_strName, kVarPassword)) {
      v.m_strName = kVarPasswordRead;
    }
    if (v.m_strType.IsEmpty()) v.m_strType = "STRING";
    if (v.m_strUsage.IsEmpty()) v.m_strUsage = "NORMAL";
    binding.m_arrVariables.Add(var.get());
    var.release();
  }
}

}  // namespace

// InitWidlDoc's handler of the walk: the root strings, then one record per
// service line the reader reads, listed once its bindings are filled; it
// ends the walk where the reader stops.
struct CWIDLDoc::ServiceReader final : CWIDLWalkHandler {
  explicit ServiceReader(CWIDLDoc& doc) : m_doc(doc) {}

  bool Root(int line) override {
    if (line < 0) return false;
    const CXMLLine* root = LineAt(m_doc, line);
    m_doc.m_strName = AttrOf(root, kAttrName);
    m_doc.m_strVersion = AttrOf(root, kAttrVersion);
    m_doc.m_strTemplate = AttrOf(root, kAttrTemplate);
    m_doc.m_strBaseUrl = AttrOf(root, kAttrBaseUrl);
    m_doc.m_strObjMode = AttrOf(root, kAttrObjMode);
    return true;
  }
  bool Service(int line) override {
    m_at = line;
    m_current.reset(m_records.New());
    ReadServiceLine(LineAt(m_doc, line), *m_current);
    return true;
  }
  bool Binding(int, int role, const CString&, const CWIDLBindingAt& at, bool) override {
    FillBinding(m_doc, at.nFirst, at.pVariables, at.pVariables + at.nVariables,
                role == WIDL_ROLE_INPUT ? m_current->m_InputBinding : m_current->m_OutputBinding, &m_slabs);
    return true;
  }
  bool ReaderStop(int, int, size_t limit) override {
    m_limit = limit;
    return false;
  }
  bool ServiceEnd(int, bool) override {
    m_doc.m_arrServices.Add(m_current.get());
    m_current.release();
    m_at = -1;
    return true;
  }

  CWIDLDoc& m_doc;
  int m_at = -1;       // the service line being read
  size_t m_limit = 0;  // the copy limit where the reader stopped at it
  ServiceBatch m_records;  // the records of the services read
  tarvik_slabs::CSlabs m_slabs;  // their variables
  std::unique_ptr<CWIDLService> m_current;
};

int CWIDLDoc::ReadServices(int& at) {
  ServiceReader reader(*this);
  const int stop = WalkWidlDoc(*this, reader);
  at = reader.m_at;
  if (stop == WIDL_INIT_COPY_LIMIT) m_nCopyLimit = reader.m_limit;
  return stop;
}

int CWIDLDoc::InitService(const int& line) {
  const CXMLLine* pLine = GetLine(line);
  if (pLine == nullptr || !pLine->IsElementOK(ServiceElement())) return 0;
  std::unique_ptr<CWIDLService> service(new CWIDLService);
  ReadServiceLine(pLine, *service);
  if (!service->m_strInput.IsEmpty() && !InitBinding(service->m_strInput, service->m_InputBinding)) return 0;
  if (!service->m_strOutput.IsEmpty() && !InitBinding(service->m_strOutput, service->m_OutputBinding)) return 0;
  m_arrServices.Add(service.get());
  service.release();
  return 1;
}

int CWIDLDoc::InitBinding(const CString& name, CWIDLBinding& binding) const {
  int first = -1;
  int last = -1;
  if (!GetBindingLine(name, first, last)) return 0;
  // name is not used from here on (it may be binding.m_strName itself).
  std::vector<int> variables;
  for (int i = first + 1; i < last; ++i) {
    if (KindOf(LineAt(*this, i)) == kVariableLine) variables.push_back(i);
  }
  FillBinding(*this, first, variables.data(), variables.data() + variables.size(), binding);
  return 1;
}

int CWIDLDoc::GetBindingLine(const CString& name, int& first, int& last) const {
  const CString& binding = BindingElement();
  for (int i = GetTagLine(0, binding); i >= 0; i = GetTagLine(i + 1, binding)) {
    if (SameBytes(AttrOf(LineAt(*this, i), kAttrName), name)) {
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
  void* const* items = m_arrServices.GetData();
  const int nameLength = name.GetLength();
  for (int i = 0; i < n; ++i) {
    const auto* s = static_cast<const CWIDLService*>(items[i]);
    if (s->m_strName.GetLength() != nameLength) continue;
    // The strings held in the record itself before the name, whose bytes
    // may lie elsewhere on the heap; the result is the same in any order.
    if (SameBytes(s->m_strProvider, provider) && SameBytes(s->m_strExtend, extend) && SameBytes(s->m_strName, name)) {
      index = i;
      return 1;
    }
  }
  return 0;
}

void CWIDLDoc::GetServiceIndex(CStringArray& names, CStringArray& extends, CStringArray& providers,
                               CStringArray& versions) const {
  CStringArray* const arrays[4] = {&names, &extends, &providers, &versions};
  int sizes[4];
  for (int k = 0; k < 4; ++k) sizes[k] = arrays[k]->GetSize();
  const bool ok = NoThrowCall(false, [&] {
    const int n = m_arrServices.GetSize();
    for (int i = 0; i < n; ++i) {
      const auto* s = static_cast<const CWIDLService*>(m_arrServices.GetAt(i));
      names.Add(s->m_strName);
      extends.Add(s->m_strExtend);
      providers.Add(s->m_strProvider);
      versions.Add(s->m_strVer);
    }
    return true;
  });
  if (!ok) {
    for (int k = 0; k < 4; ++k) arrays[k]->SetSize(sizes[k]);  // shrinking allocates nothing
  }
}

// ---- Line queries -------------------------------------------------------------------
int CWIDLDoc::GetServiceNum() const {
  const CString& service = ServiceElement();
  int count = 0;
  for (int p = NextElementLine(*this, 0, service); p >= 0; p = NextElementLine(*this, p + 1, service)) ++count;
  return count;
}

int CWIDLDoc::GetServiceLine(const CString& name, const CString& extend, const CString& provider,
                             int& line) const {
  const CString& service = ServiceElement();
  for (int p = NextElementLine(*this, 0, service); p >= 0; p = NextElementLine(*this, p + 1, service)) {
    const CXMLLine* l = LineAt(*this, p);
    if (SameNoCase(AttrOf(l, kAttrName), name) && SameNoCase(AttrOf(l, kAttrExtend), extend) &&
        SameNoCase(AttrOf(l, kAttrProvider), provider)) {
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
  binding = AttrOf(LineAt(*this, line), kAttrInput);
  return 1;
}

int CWIDLDoc::GetServiceVersion(const CString& name, const CString& extend, const CString& provider,
                                CString& version) const {
  int line = -1;
  if (!GetServiceLine(name, extend, provider, line)) return 0;
  const CString& ver = AttrOf(LineAt(*this, line), kAttrVer);
  return NoThrowCall(0, [&] {
    version = ver.IsEmpty() ? CString("0000") : ver;
    return 1;
  });
}
