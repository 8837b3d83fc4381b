// CWIDLDoc editing: adding, replacing and deleting services, binding numbers
// and versions.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "linedoc/TagPairing.h"

#include "widl/WIDLDoc.h"
#include "widl/WIDLLines.h"
#include "platform/nothrow.h"

using namespace tarvik_widl;

namespace {

// A binding number is made with "%04d" from a counter below 9999.
constexpr int kBindingNumLimit = 9999;
constexpr int kVersionModulus = 10000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void FreeLines(CPtrArray& lines) {
  const int n = lines.GetSize();
  for (int i = 0; i < n; ++i) delete static_cast<CXMLLine*>(lines.GetAt(i));
  lines.RemoveAll();
}

// New lines not yet handed to the document: freed unless AddLine took them
// (it empties the array).
struct PendingLines {
  CPtrArray lines;
  PendingLines() = default;
  PendingLines(const PendingLines&) = delete;
  PendingLines& operator=(const PendingLines&) = delete;
  ~PendingLines() { FreeLines(lines); }
};

// The line library's setters leave a line as it was when they cannot
// allocate, and say nothing: a line that did not come out whole counts as
// running out of memory (NoThrowCall reports it at the edge).
void RequireLine(const CXMLLine* line, const CString& element, int attributes) {
  if (!SameBytes(line->GetElement(), element) || line->GetAttrCount() != attributes) throw std::bad_alloc();
}

// Adds one new line to lines; the array's room is reserved beforehand, so
// the line is held (and freed on failure) from the moment it exists.
CXMLLine* NewLineIn(CPtrArray& lines, const CString& context) {
  CXMLLine* line = new CXMLLine(context);
  lines.Add(line);
  return line;
}

}  // namespace

void CWIDLDoc::BuildServiceBlock(const CWIDLService& service, const CString& bindingNum, const CString& version,
                                 CPtrArray& lines) const {
  const CPtrArray& vars = service.m_InputBinding.m_arrVariables;
  const int n = vars.GetSize();
  lines.Reserve(lines.GetSize() + n + 3);

  CXMLLine* head = NewLineIn(lines, m_strLineContext);
  head->SetElement(CString(kTagService));
  head->SetType(XMLLINE_CLOSED);
  head->AddAttribute("name", service.m_strName);
  head->AddAttribute("extend", service.m_strExtend);
  head->AddAttribute("provider", service.m_strProvider);
  head->AddAttribute("ver", version);
  head->AddAttribute("url", service.m_strUrl);
  head->AddAttribute("header", service.m_strHeader);
  head->AddAttribute("method", service.m_strMethod);
  head->AddAttribute("input", bindingNum);
  head->AddAttribute("timeout", CString());
  head->AddAttribute("retries", "3");
  RequireLine(head, ServiceElement(), 10);

  CXMLLine* binding = NewLineIn(lines, m_strLineContext);
  binding->SetElement(CString(kTagBinding));
  binding->SetType(XMLLINE_OPEN);
  binding->AddAttribute("name", bindingNum);
  binding->AddAttribute("type", "input");
  RequireLine(binding, BindingElement(), 2);

  const CString variable(kTagVariable);
  for (int i = 0; i < n; ++i) {
    const auto* var = static_cast<const CWIDLVariable*>(vars.GetAt(i));
    CXMLLine* line = NewLineIn(lines, m_strLineContext);
    line->SetElement(CString(kTagVariable));
    line->SetType(XMLLINE_CLOSED);
    line->AddAttribute("name", var->m_strName);
    line->AddAttribute("value", var->m_strValue);
    line->AddAttribute("formname", var->m_strFormName);
    line->AddAttribute("usage", var->m_strUsage);
    RequireLine(line, variable, 4);
  }

  CXMLLine* close = NewLineIn(lines, m_strLineContext);
  if (!close->SetLine("</binding>", TRUE, -1)) throw std::bad_alloc();
}

int CWIDLDoc::GetLastEditError() const { return m_nLastEditError; }

int CWIDLDoc::AddService(CWIDLService* service) {
  // What stays when the body cannot allocate; the body sets its own result.
  m_nLastEditError = WIDL_EDIT_NO_MEMORY;
  return NoThrowCall(-1, [&] { return AddServiceBody(service); });
}

int CWIDLDoc::AddServiceBody(const CWIDLService* service) {
  if (service == nullptr) {
    m_nLastEditError = WIDL_EDIT_NO_SERVICE;
    return -1;
  }
  // A document without a `widl` line is not a knowledge base: writing into
  // it would spoil the file and the service could never be read back.
  if (GetLineCount() == 0) {
    m_nLastEditError = WIDL_EDIT_NO_LINES;
    return -1;
  }
  if (GetTagLine(0, WidlElement()) < 0) {
    m_nLastEditError = WIDL_EDIT_NO_ROOT;
    return -1;
  }
  std::unique_ptr<CWIDLService> copy(new CWIDLService(*service));
  int index = -1;
  int result = -1;
  if (IsServiceExisted(copy->m_strName, copy->m_strExtend, copy->m_strProvider, index)) {
    if (ReplaceService(index, copy.get()) != 1) return -1;
    result = 1;
  } else {
    if (NewService(copy.get()) != 1) return -1;
    result = 2;
  }
  copy.release();  // the document's now
  m_nLastEditError = WIDL_EDIT_OK;
  return result;
}

int CWIDLDoc::NewService(CWIDLService* service) {
  const int count = GetLineCount();
  if (count == 0) {
    m_nLastEditError = WIDL_EDIT_NO_LINES;
    return 0;
  }
  // In front of the root's closing line; without one, in front of the last
  // line, with a number no binding line of the document carries.
  const int rootClose = GetRootCloseLine();
  const CString bindingNum = NewBindingNumBefore(rootClose >= 0 ? rootClose : count);
  if (bindingNum.IsEmpty()) {
    m_nLastEditError = WIDL_EDIT_NO_BINDING_NUMBER;
    return 0;
  }

  const CString version("0000");
  PendingLines block;
  BuildServiceBlock(*service, bindingNum, version, block.lines);
  service->m_strVer = version;
  // The list entry first: should the lines not find room (AddLine then
  // leaves the block to us), it goes again.
  m_arrServices.Add(service);
  if (!AddLine(rootClose >= 0 ? rootClose : count - 1, block.lines)) {
    m_arrServices.RemoveAt(m_arrServices.GetSize() - 1);
    throw std::bad_alloc();
  }
  return 1;
}

int CWIDLDoc::UpdateService(CWIDLService* service) {
  int index = -1;
  if (!IsServiceExisted(service->m_strName, service->m_strExtend, service->m_strProvider, index)) {
    m_nLastEditError = WIDL_EDIT_NOT_LISTED;
    return 0;
  }
  return ReplaceService(index, service);
}

int CWIDLDoc::ReplaceService(int index, CWIDLService* service) {
  int line = -1;
  if (!GetEditLine(service->m_strName, service->m_strExtend, service->m_strProvider, line)) {
    m_nLastEditError = WIDL_EDIT_NO_SERVICE_LINE;
    return 0;
  }
  const CXMLLine* old = LineAt(*this, line);
  const CString oldNum = AttrOf(old, "input");
  CString oldVersion = AttrOf(old, "ver");
  if (oldVersion.IsEmpty()) oldVersion = "0000";

  // The old block goes with the old line unless another service reads it.
  // The new block keeps its number only when nothing else could answer for
  // that number in front of it; otherwise it gets a number no binding line
  // of the document carries (allocated while the old line still counts),
  // so that it reads its own variables and no other service changes.
  BlockPlace place;
  FindOwnBlock(line, oldNum, place);
  CString bindingNum = oldNum;
  if (place.first < 0 || place.otherBefore) {
    bindingNum = NewBindingNumBefore(GetLineCount());
    if (bindingNum.IsEmpty()) {
      m_nLastEditError = WIDL_EDIT_NO_BINDING_NUMBER;
      return 0;
    }
  }

  const CString version = GetNewVersion(oldVersion);
  service->m_strVer = version;
  PendingLines block;
  BuildServiceBlock(*service, bindingNum, version, block.lines);
  const int added = block.lines.GetSize();

  // The new block goes in front of the old service line, or, when that
  // stands inside a binding block (its own or another's), in front of the
  // outermost such block: never inside one, where it would add to that
  // block's variables. Inserting is the only step that may fail; what
  // follows only frees.
  const int at = place.enclosing >= 0 ? place.enclosing : line;
  if (!AddLine(at, block.lines)) throw std::bad_alloc();  // within 0..count: no room for the lines
  if (place.first >= at) {
    place.first += added;
    place.last += added;
  }
  RemoveServiceLines(line + added, place);

  delete static_cast<CWIDLService*>(m_arrServices.GetAt(index));
  m_arrServices.SetAt(index, service);
  return 1;
}

int CWIDLDoc::DelService(const CString& name, const CString& extend, const CString& provider) {
  m_nLastEditError = WIDL_EDIT_NO_MEMORY;
  return NoThrowCall(0, [&] { return DelServiceBody(name, extend, provider); });
}

int CWIDLDoc::DelServiceBody(const CString& name, const CString& extend, const CString& provider) {
  int index = -1;
  int line = -1;
  if (!IsServiceExisted(name, extend, provider, index)) {
    m_nLastEditError = WIDL_EDIT_NOT_LISTED;
    return 0;
  }
  if (!GetEditLine(name, extend, provider, line)) {
    m_nLastEditError = WIDL_EDIT_NO_SERVICE_LINE;
    return 0;
  }
  BlockPlace place;
  FindOwnBlock(line, AttrOf(LineAt(*this, line), "input"), place);
  RemoveServiceLines(line, place);
  delete static_cast<CWIDLService*>(m_arrServices.GetAt(index));
  m_arrServices.RemoveAt(index);
  m_nLastEditError = WIDL_EDIT_OK;
  return 1;
}

void CWIDLDoc::FindOwnBlock(int line, const CString& bindingNum, BlockPlace& place) const {
  place.first = -1;
  place.last = -1;
  place.otherBefore = false;
  place.enclosing = -1;
  const CString& service = ServiceElement();
  const CString& binding = BindingElement();
  const bool named = !bindingNum.IsEmpty();
  bool shared = false;
  int first = -1;
  int last = -1;
  std::vector<int> namedBefore;  // later binding lines of the name before the service line
  std::vector<int> openAtLine;   // binding lines open when the walk reaches the service line
  // The service line is no binding line and closes none: the pairs are the
  // same with or without it.
  CXMLTagPairing pairing(kTagBinding);
  const int count = GetLineCount();
  for (int i = 0; i < count; ++i) {
    const CXMLLine* l = LineAt(*this, i);
    if (i == line) openAtLine = pairing.GetOpenLines();
    const int opened = pairing.Next(*l, i);
    if (opened >= 0) {
      if (opened == first) last = i;
      // Closed after the service line: it holds it. Outer ones close later.
      if (i > line && std::binary_search(openAtLine.begin(), openAtLine.end(), opened)) place.enclosing = opened;
    }
    if (!named) continue;
    if (l->IsElementOK(service)) {
      if (i != line && (SameBytes(AttrOf(l, "input"), bindingNum) || SameBytes(AttrOf(l, "output"), bindingNum))) {
        shared = true;
      }
    } else if (l->IsElementOK(binding) && SameBytes(AttrOf(l, "name"), bindingNum)) {
      if (first < 0) {
        first = i;
      } else if (i < line) {
        namedBefore.push_back(i);
      }
    }
  }
  if (first < 0) return;
  // A binding line without its closing line goes alone: what would follow
  // it up to some later "</binding>" belongs to nobody known.
  if (last < 0) last = first;
  for (const int i : namedBefore) {
    if (i > last) place.otherBefore = true;
  }
  if (shared) return;  // the block stays for the others
  place.first = first;
  place.last = last;
}

void CWIDLDoc::RemoveServiceLines(int line, const BlockPlace& place) {
  if (place.first < 0) {
    DelLine(line);
  } else if (place.first <= line && line <= place.last) {
    DelLine(place.first, place.last - place.first + 1);  // the block holds the service line
  } else if (place.first > line) {
    DelLine(place.first, place.last - place.first + 1);
    DelLine(line);
  } else {
    DelLine(line);
    DelLine(place.first, place.last - place.first + 1);
  }
}

int CWIDLDoc::GetEditLine(const CString& name, const CString& extend, const CString& provider, int& line) const {
  const CString& service = ServiceElement();
  int folded = -1;  // the first line matching ignoring case
  for (int p = GetTagLine(0, service); p >= 0; p = GetTagLine(p + 1, service)) {
    const CXMLLine* l = LineAt(*this, p);
    const CString& n = AttrOf(l, "name");
    const CString& e = AttrOf(l, "extend");
    const CString& v = AttrOf(l, "provider");
    if (!SameNoCase(n, name) || !SameNoCase(e, extend) || !SameNoCase(v, provider)) continue;
    if (SameBytes(n, name) && SameBytes(e, extend) && SameBytes(v, provider)) {
      line = p;
      return 1;
    }
    if (folded < 0) folded = p;
  }
  if (folded < 0) return 0;
  line = folded;
  return 1;
}

int CWIDLDoc::GetRootCloseLine() const {
  const int root = GetTagLine(0, WidlElement());
  return root < 0 ? -1 : GetMatchTagLine(root);
}

CString CWIDLDoc::GetNewBindingNum() const {
  const int rootClose = GetRootCloseLine();
  return NewBindingNumBefore(rootClose >= 0 ? rootClose : GetLineCount());
}

CString CWIDLDoc::NewBindingNumBefore(int limit) const {
  const int services = GetServiceNum();
  if (services + 1 >= kBindingNumLimit) return CString();

  // Candidates 0..services; a binding line takes candidate i when its name
  // is "%04d" of i, that is four ASCII digits of value i.
  std::vector<bool> taken(static_cast<size_t>(services) + 1, false);
  const CString& binding = BindingElement();
  for (int i = GetTagLine(0, binding); i >= 0 && i < limit; i = GetTagLine(i + 1, binding)) {
    const CString& name = AttrOf(LineAt(*this, i), "name");
    if (name.GetLength() != 4 || !IsDigit(name[0]) || !IsDigit(name[1]) || !IsDigit(name[2]) ||
        !IsDigit(name[3])) {
      continue;
    }
    const int value = (name[0] - '0') * 1000 + (name[1] - '0') * 100 + (name[2] - '0') * 10 + (name[3] - '0');
    if (value <= services) taken[static_cast<size_t>(value)] = true;
  }
  for (int i = 0; i <= services; ++i) {
    if (!taken[static_cast<size_t>(i)]) {
      CString num;
      num.Format("%04d", i);
      return num;
    }
  }
  return CString();
}

CString CWIDLDoc::GetNewVersion(const CString& version) const {
  // Each byte's difference from '0', as a signed 8-bit number, is one more
  // decimal digit. Kept modulo 10000 all along: for texts of one to four
  // digits that is the plain number, and any other text still gives four
  // digits.
  long long number = 0;
  const int n = version.GetLength();
  for (int i = 0; i < n; ++i) {
    int digit = (static_cast<unsigned char>(version[i]) - '0') & 0xFF;
    if (digit >= 128) digit -= 256;
    number = ((number * 10 + digit) % kVersionModulus + kVersionModulus) % kVersionModulus;
  }
  number += 1;
  if (number >= kVersionModulus) number -= kVersionModulus;

  char text[5] = {'0', '0', '0', '0', '\0'};
  int pos = 3;
  do {
    text[pos--] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0 && pos >= 0);
  return CString(text);
}
