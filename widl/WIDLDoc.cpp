// CWIDLDoc: class-info record, reading the services from the lines, and the
// queries by service key.
#include "widl/WIDLDoc.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "linedoc/TagPairing.h"
#include "platform/compiler.h"
#include "platform/nothrow.h"
#include "widl/BindingTable.h"
#include "widl/ServiceBatch.h"
#include "widl/WIDLClassInfo.h"
#include "widl/WIDLLines.h"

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
      if (Is(a, "ver")) return kSvcVer;
      return Is(a, "url") ? kSvcUrl : -1;
    case 4:
      return Is(a, "name") ? kSvcName : -1;
    case 5:
      return Is(a, "input") ? kSvcInput : -1;
    case 6:
      if (Is(a, "extend")) return kSvcExtend;
      if (Is(a, "header")) return kSvcHeader;
      if (Is(a, "method")) return kSvcMethod;
      return Is(a, "output") ? kSvcOutput : -1;
    case 7:
      if (Is(a, "timeout")) return kSvcTimeout;
      return Is(a, "retries") ? kSvcRetries : -1;
    case 8:
      if (Is(a, "provider")) return kSvcProvider;
      if (Is(a, "authuser")) return kSvcAuthUser;
      return Is(a, "authpass") ? kSvcAuthPass : -1;
    default:
      return -1;
  }
}

// Slots of a variable line, in the order of CWIDLVariable's strings.
enum { kVarName, kVarFormName, kVarValue, kVarType, kVarUsage, kVarReference, kVarMask, kVarNullOK, kVarSlots };

int VariableSlot(const CString& a) {
  switch (a.GetLength()) {
    case 4:
      if (Is(a, "name")) return kVarName;
      if (Is(a, "type")) return kVarType;
      return Is(a, "mask") ? kVarMask : -1;
    case 5:
      if (Is(a, "value")) return kVarValue;
      return Is(a, "usage") ? kVarUsage : -1;
    case 7:
      return Is(a, "nullock") ? kVarNullOK : -1;
    case 8:
      return Is(a, "formname") ? kVarFormName : -1;
    case 9:
      return Is(a, "reference") ? kVarReference : -1;
    default:
      return -1;
  }
}

// Slots of a binding line.
int BindingSlot(const CString& a) {
  if (Is(a, "name")) return 0;
  return Is(a, "type") ? 1 : -1;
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

// The binding lines of the document by name, for one InitWidlDoc call: the
// first binding line of each name and the line closing it, paired as
// GetMatchTagLine pairs them. The table reads the lines in order, once,
// and only as far as the answers asked for need: a usual service names the
// binding right after its line, so the table reads just ahead of the
// reader's walk while those lines are fresh; a name found nowhere sends it
// to the end once, after which every answer is known. Names point into the
// lines, which do not change while the table is used. It also counts the
// variables copied so far against the copy limit.
struct CWIDLDoc::BindingTable {
  explicit BindingTable(const CWIDLDoc& doc)
      : m_doc(doc),
        m_lines(doc.GetLineCount()),
        m_match(static_cast<size_t>(m_lines), -1),
        m_variablesBefore(static_cast<size_t>(m_lines), 0) {}

  // GetBindingLine's answer for name.
  int Find(const CString& name, int& first, int& last) {
    const BindingNameTable::Entry* e = m_names.Find(name);
    while (e == nullptr && m_read < m_lines) {
      if (ReadLine()) e = m_names.Find(name);
    }
    if (e == nullptr) return 0;
    first = e->first;
    last = -1;  // a self-closed binding line has no closing line
    if (LineAt(m_doc, first)->GetType() == XMLLINE_OPEN) {
      while (m_match[static_cast<size_t>(first)] < 0 && m_read < m_lines) ReadLine();
      last = m_match[static_cast<size_t>(first)];
    }
    return 1;
  }

  // The variable lines between the lines first and last of an answer of
  // Find, as [from, to): found without passing the lines between, which for
  // bindings nested in one another would cost a pass per binding.
  void VariablesIn(int first, int last, const int*& from, const int*& to) const {
    from = to = m_variables.data();
    if (last < 0) return;
    from += m_variablesBefore[static_cast<size_t>(first)];
    to += m_variablesBefore[static_cast<size_t>(last)];
  }

  // Counts one more variable copy; false when it passes the copy limit.
  // The limit's share per variable line is worked out only once the fixed
  // part is passed, which a document of ordinary bindings never does.
  bool CountCopy() {
    if (++m_copies <= m_copyLimit) return true;
    if (m_limitFinal) return false;
    m_limitFinal = true;
    size_t variableLines = 0;
    const int n = m_doc.GetLineCount();
    for (int i = 0; i < n; ++i) {
      if (KindOf(LineAt(m_doc, i)) == kVariableLine) ++variableLines;
    }
    m_copyLimit = std::max(m_copyLimit, variableLines * kVariableCopiesPerLine);
    return m_copies <= m_copyLimit;
  }

  size_t m_copyLimit = GetMaxVariableCopies();
  ServiceBatch m_services;  // the records of the services read

 private:
  // Reads the next line: enters a binding line whose name is new (true),
  // and pairs a closing binding line with the line it closes.
  bool ReadLine() {
    const int i = m_read++;
    const CXMLLine& line = *LineAt(m_doc, i);
    const int opening = m_pairing.Next(line, i);
    if (opening >= 0) m_match[static_cast<size_t>(opening)] = i;
    const ElementKind kind = KindOf(&line);
    m_variablesBefore[static_cast<size_t>(i)] = static_cast<int>(m_variables.size());
    if (kind == kVariableLine) m_variables.push_back(i);
    return kind == kBindingLine && m_names.Insert(AttrOf(&line, "name"), i);
  }

  const CWIDLDoc& m_doc;
  const int m_lines;
  int m_read = 0;           // the lines before it have been read
  BindingNameTable m_names;  // each name's first binding line
  CXMLTagPairing m_pairing{kTagBinding};
  std::vector<int> m_match;  // per opening line read, the line closing it; -1 for none yet
  std::vector<int> m_variables;        // the variable lines read, in order
  std::vector<int> m_variablesBefore;  // per line read, how many of them come before it
  size_t m_copies = 0;
  bool m_limitFinal = false;
};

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

int CWIDLDoc::ReadServices(int& at) {
  const int root = GetTagLine(0, WidlElement());
  if (root < 0) return WIDL_INIT_NO_ROOT;
  const CXMLLine* rootLine = LineAt(*this, root);
  m_strName = AttrOf(rootLine, "name");
  m_strVersion = AttrOf(rootLine, "version");
  m_strTemplate = AttrOf(rootLine, "template");
  m_strBaseUrl = AttrOf(rootLine, "baseurl");
  m_strObjMode = AttrOf(rootLine, "objmode");

  BindingTable table(*this);
  const int n = GetLineCount();
  for (int i = 0; i < n; ++i) {
    if (KindOf(LineAt(*this, i)) != kServiceLine) continue;
    at = i;
    const int stop = InitServiceWith(i, &table);
    if (stop != WIDL_INIT_COMPLETE) {
      if (stop == WIDL_INIT_COPY_LIMIT) m_nCopyLimit = table.m_copyLimit;
      return stop;
    }
  }
  at = -1;
  return WIDL_INIT_COMPLETE;
}

int CWIDLDoc::InitService(const int& line) {
  const CXMLLine* pLine = GetLine(line);
  if (pLine == nullptr || !pLine->IsElementOK(ServiceElement())) return 0;
  return InitServiceWith(line, nullptr) == WIDL_INIT_COMPLETE ? 1 : 0;
}

int CWIDLDoc::InitServiceWith(int line, BindingTable* table) {
  const CXMLLine* pLine = LineAt(*this, line);
  std::unique_ptr<CWIDLService> service(table != nullptr ? table->m_services.New() : new CWIDLService);
  CWIDLService& s = *service;
  CString* const slots[kSvcSlots] = {&s.m_strName,     &s.m_strExtend,   &s.m_strProvider, &s.m_strVer,
                                     &s.m_strUrl,      &s.m_strHeader,   &s.m_strMethod,   &s.m_strInput,
                                     &s.m_strOutput,   &s.m_strAuthUser, &s.m_strAuthPass, &s.m_strTimeout,
                                     &s.m_strRetries};
  ReadAttributes(pLine, ServiceSlot, slots, kSvcSlots);
  LowerInPlace(s.m_strName);
  LowerInPlace(s.m_strExtend);
  LowerInPlace(s.m_strProvider);
  if (s.m_strVer.IsEmpty()) s.m_strVer = "0000";
  LowerInPlace(s.m_strMethod);

  int stop = WIDL_INIT_COMPLETE;
  if (!s.m_strInput.IsEmpty()) stop = InitBindingWith(s.m_strInput, s.m_InputBinding, table);
  if (stop == WIDL_INIT_COMPLETE && !s.m_strOutput.IsEmpty()) {
    stop = InitBindingWith(s.m_strOutput, s.m_OutputBinding, table);
  }
  if (stop != WIDL_INIT_COMPLETE) return stop;
  m_arrServices.Add(service.get());
  service.release();
  return WIDL_INIT_COMPLETE;
}

int CWIDLDoc::InitBinding(const CString& name, CWIDLBinding& binding) const {
  return InitBindingWith(name, binding, nullptr) == WIDL_INIT_COMPLETE ? 1 : 0;
}

int CWIDLDoc::InitBindingWith(const CString& name, CWIDLBinding& binding, BindingTable* table) const {
  int first = -1;
  int last = -1;
  if (!(table ? table->Find(name, first, last) : GetBindingLine(name, first, last))) {
    return WIDL_INIT_MISSING_BINDING;
  }

  // name is not used from here on (it may be binding.m_strName itself).
  binding.m_strName.Empty();
  binding.m_strType.Empty();
  CString* const head[2] = {&binding.m_strName, &binding.m_strType};
  ReadAttributes(LineAt(*this, first), BindingSlot, head, 2);

  // The variable lines between the binding line and its closing line.
  std::vector<int> scanned;
  const int* from = nullptr;
  const int* to = nullptr;
  if (table != nullptr) {
    table->VariablesIn(first, last, from, to);
  } else {
    for (int i = first + 1; i < last; ++i) {
      if (KindOf(LineAt(*this, i)) == kVariableLine) scanned.push_back(i);
    }
    from = scanned.data();
    to = from + scanned.size();
  }
  binding.m_arrVariables.Reserve(binding.m_arrVariables.GetSize() + static_cast<int>(to - from));
  for (const int* p = from; p < to; ++p) {
    const CXMLLine* line = LineAt(*this, *p);
    if (table != nullptr && !table->CountCopy()) return WIDL_INIT_COPY_LIMIT;
    std::unique_ptr<CWIDLVariable> var(new CWIDLVariable);
    CWIDLVariable& v = *var;
    CString* const slots[kVarSlots] = {&v.m_strName,  &v.m_strFormName,  &v.m_strValue, &v.m_strType,
                                       &v.m_strUsage, &v.m_strReference, &v.m_strMask,  &v.m_strNullOK};
    ReadAttributes(line, VariableSlot, slots, kVarSlots);
    if (Is(v.m_strName, "username")) {
      v.m_strName = "us";
    } else if (Is(v.m_strName, "password")) {
      v.m_strName = "ps";
    }
    if (v.m_strType.IsEmpty()) v.m_strType = "STRING";
    if (v.m_strUsage.IsEmpty()) v.m_strUsage = "NORMAL";
    binding.m_arrVariables.Add(var.get());
    var.release();
  }
  return WIDL_INIT_COMPLETE;
}

int CWIDLDoc::GetBindingLine(const CString& name, int& first, int& last) const {
  const CString& binding = BindingElement();
  for (int i = GetTagLine(0, binding); i >= 0; i = GetTagLine(i + 1, binding)) {
    if (SameBytes(AttrOf(LineAt(*this, i), "name"), name)) {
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
    if (SameNoCase(AttrOf(l, "name"), name) && SameNoCase(AttrOf(l, "extend"), extend) &&
        SameNoCase(AttrOf(l, "provider"), provider)) {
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
  return NoThrowCall(0, [&] {
    version = ver.IsEmpty() ? CString("0000") : ver;
    return 1;
  });
}
