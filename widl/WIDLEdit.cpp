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

constexpr int kVersionModulus = 10000;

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

bool CWIDLDoc::HasOutputBinding(const CWIDLService& service) {
  return !service.m_strOutput.IsEmpty() || service.m_OutputBinding.m_arrVariables.GetSize() > 0;
}

void CWIDLDoc::AppendBindingBlock(const CWIDLBinding& binding, const CString& bindingNum, CPtrArray& lines) const {
  const CPtrArray& vars = binding.m_arrVariables;
  const int n = vars.GetSize();
  lines.Reserve(lines.GetSize() + n + 2);

  CXMLLine* head = NewLineIn(lines, m_strLineContext);
  head->SetElement(CString(kTagBinding));
  head->SetType(XMLLINE_OPEN);
  head->AddAttribute(kAttrName, bindingNum);
  head->AddAttribute(kAttrType, binding.m_strType);
  RequireLine(head, BindingElement(), 2);

  const CString variable(kTagVariable);
  for (int i = 0; i < n; ++i) {
    const auto* var = static_cast<const CWIDLVariable*>(vars.GetAt(i));
    const CString* const values[kVariableAttrCount] = {&var->m_strName,      &var->m_strFormName, &var->m_strType,
                                                       &var->m_strUsage,     &var->m_strReference, &var->m_strValue,
                                                       &var->m_strMask,      &var->m_strNullOK};
    CXMLLine* line = NewLineIn(lines, m_strLineContext);
    line->SetElement(variable);
    line->SetType(XMLLINE_CLOSED);
    for (size_t k = 0; k < kVariableAttrCount; ++k) line->AddAttribute(kVariableAttrs[k], *values[k]);
    RequireLine(line, variable, static_cast<int>(kVariableAttrCount));
  }

  CXMLLine* close = NewLineIn(lines, m_strLineContext);
  if (!close->SetLine("</binding>", TRUE, -1)) throw std::bad_alloc();
}

void CWIDLDoc::BuildServiceBlock(const CWIDLService& service, const CString& inputNum, const CString& outputNum,
                                 const CString& version, CPtrArray& lines) const {
  lines.Reserve(lines.GetSize() + 1);
  CXMLLine* head = NewLineIn(lines, m_strLineContext);
  head->SetElement(CString(kTagService));
  head->SetType(XMLLINE_CLOSED);
  const CString* const values[kServiceAttrCount] = {
      &service.m_strName,   &service.m_strExtend, &service.m_strProvider, &version,
      &service.m_strUrl,    &service.m_strHeader, &service.m_strMethod,   &inputNum,
      &outputNum,           &service.m_strAuthUser, &service.m_strAuthPass, &service.m_strTimeout,
      &service.m_strRetries};
  for (size_t k = 0; k < kServiceAttrCount; ++k) head->AddAttribute(kServiceAttrs[k], *values[k]);
  RequireLine(head, ServiceElement(), static_cast<int>(kServiceAttrCount));

  AppendBindingBlock(service.m_InputBinding, inputNum, lines);
  if (!outputNum.IsEmpty()) AppendBindingBlock(service.m_OutputBinding, outputNum, lines);
}

// The stored copy as its block reads back: the version and the binding
// numbers written, and no output binding when none was written.
void CWIDLDoc::MatchWrittenBlock(CWIDLService& service, const CString& inputNum, const CString& outputNum,
                                 const CString& version) {
  service.m_strVer = version;
  service.m_strInput = inputNum;
  service.m_InputBinding.m_strName = inputNum;
  service.m_strOutput = outputNum;
  if (outputNum.IsEmpty()) {
    service.m_OutputBinding = CWIDLBinding();
  } else {
    service.m_OutputBinding.m_strName = outputNum;
  }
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
  // line, with numbers no binding line of the document carries.
  const int rootClose = GetRootCloseLine();
  CString nums[2];
  const int wanted = HasOutputBinding(*service) ? 2 : 1;
  if (FreeBindingNums(rootClose >= 0 ? rootClose : count, nums, wanted) < wanted) {
    m_nLastEditError = WIDL_EDIT_NO_BINDING_NUMBER;
    return 0;
  }

  const CString version("0000");
  PendingLines block;
  BuildServiceBlock(*service, nums[0], nums[1], version, block.lines);
  MatchWrittenBlock(*service, nums[0], nums[1], version);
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
  const CString oldIn = AttrOf(old, kAttrInput);
  const CString oldOut = AttrOf(old, kAttrOutput);
  CString oldVersion = AttrOf(old, kAttrVer);
  if (oldVersion.IsEmpty()) oldVersion = "0000";

  // The old blocks go with the old line unless another service reads them.
  // A new block keeps its old number only when nothing else could answer
  // for that number in front of it; otherwise it gets a number no binding
  // line of the document carries (allocated while the old lines still
  // count), so that it reads its own variables and no other service
  // changes.
  BlockPlaces places;
  FindOwnBlocks(line, oldIn, oldOut, places);
  const bool wantOut = HasOutputBinding(*service);
  CString inputNum = places.input.first >= 0 && !places.input.otherBefore ? oldIn : CString();
  CString outputNum = wantOut && places.output.first >= 0 && !places.output.otherBefore ? oldOut : CString();
  CString fresh[2];
  const int needed = (inputNum.IsEmpty() ? 1 : 0) + (wantOut && outputNum.IsEmpty() ? 1 : 0);
  if (needed > 0) {
    if (FreeBindingNums(GetLineCount(), fresh, needed) < needed) {
      m_nLastEditError = WIDL_EDIT_NO_BINDING_NUMBER;
      return 0;
    }
    int next = 0;
    if (inputNum.IsEmpty()) inputNum = fresh[next++];
    if (wantOut && outputNum.IsEmpty()) outputNum = fresh[next++];
  }

  const CString version = GetNewVersion(oldVersion);
  PendingLines block;
  BuildServiceBlock(*service, inputNum, outputNum, version, block.lines);
  MatchWrittenBlock(*service, inputNum, outputNum, version);
  const int added = block.lines.GetSize();

  // The new block goes in front of the old service line, or, when that
  // stands inside a binding block (its own or another's), in front of the
  // outermost such block: never inside one, where it would add to that
  // block's variables. Inserting is the only step that may fail; what
  // follows only frees.
  const int at = places.enclosing >= 0 ? places.enclosing : line;
  if (!AddLine(at, block.lines)) throw std::bad_alloc();  // within 0..count: no room for the lines
  for (BlockPlace* p : {&places.input, &places.output}) {
    if (p->first >= at) {
      p->first += added;
      p->last += added;
    }
  }
  RemoveServiceLines(line + added, places);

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
  const CXMLLine* l = LineAt(*this, line);
  BlockPlaces places;
  FindOwnBlocks(line, AttrOf(l, kAttrInput), AttrOf(l, kAttrOutput), places);
  RemoveServiceLines(line, places);
  delete static_cast<CWIDLService*>(m_arrServices.GetAt(index));
  m_arrServices.RemoveAt(index);
  m_nLastEditError = WIDL_EDIT_OK;
  return 1;
}

void CWIDLDoc::FindOwnBlocks(int line, const CString& inputNum, const CString& outputNum,
                             BlockPlaces& places) const {
  places.enclosing = -1;
  FindOwnBlock(line, inputNum, places.input, &places.enclosing);
  if (outputNum.IsEmpty() || SameBytes(outputNum, inputNum)) {
    // One block named both ways is the input's, and goes once.
    places.output = BlockPlace{-1, -1, false};
  } else {
    FindOwnBlock(line, outputNum, places.output, nullptr);
  }
}

void CWIDLDoc::FindOwnBlock(int line, const CString& bindingNum, BlockPlace& place, int* enclosing) const {
  place.first = -1;
  place.last = -1;
  place.otherBefore = false;
  const CString& service = ServiceElement();
  const CString& binding = BindingElement();
  const bool named = !bindingNum.IsEmpty();
  if (!named && enclosing == nullptr) return;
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
      if (enclosing != nullptr && i > line && std::binary_search(openAtLine.begin(), openAtLine.end(), opened)) {
        *enclosing = opened;
      }
    }
    if (!named) continue;
    if (l->IsElementOK(service)) {
      if (i != line &&
          (SameBytes(AttrOf(l, kAttrInput), bindingNum) || SameBytes(AttrOf(l, kAttrOutput), bindingNum))) {
        shared = true;
      }
    } else if (l->IsElementOK(binding) && SameBytes(AttrOf(l, kAttrName), bindingNum)) {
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
  // So does a block holding another service line: that line would go with
  // it, and its service with it.
  for (int i = first + 1; i < last; ++i) {
    if (i != line && KindOf(LineAt(*this, i)) == kServiceLine) return;
  }
  place.first = first;
  place.last = last;
}

void CWIDLDoc::RemoveServiceLines(int line, const BlockPlaces& places) {
  // The service line and its blocks as runs of lines; blocks are nested in
  // one another or apart, and the service line may stand inside one. Runs
  // that overlap are merged and removed from the last one up, so that each
  // index still means what it meant.
  std::pair<int, int> runs[3];
  int n = 0;
  runs[n++] = {line, line};
  for (const BlockPlace* p : {&places.input, &places.output}) {
    if (p->first >= 0) runs[n++] = {p->first, p->last};
  }
  for (int i = 1; i < n; ++i) {  // in order of their first lines
    for (int k = i; k > 0 && runs[k] < runs[k - 1]; --k) std::swap(runs[k], runs[k - 1]);
  }
  int merged = 0;
  for (int i = 1; i < n; ++i) {
    if (runs[i].first <= runs[merged].second) {
      runs[merged].second = std::max(runs[merged].second, runs[i].second);
    } else {
      runs[++merged] = runs[i];
    }
  }
  for (int i = merged; i >= 0; --i) {
    if (runs[i].first == runs[i].second) {
      DelLine(runs[i].first);
    } else {
      DelLine(runs[i].first, runs[i].second - runs[i].first + 1);
    }
  }
}

int CWIDLDoc::GetEditLine(const CString& name, const CString& extend, const CString& provider, int& line) const {
  const CString& service = ServiceElement();
  int folded = -1;  // the first line matching ignoring case
  for (int p = GetTagLine(0, service); p >= 0; p = GetTagLine(p + 1, service)) {
    const CXMLLine* l = LineAt(*this, p);
    const CString& n = AttrOf(l, kAttrName);
    const CString& e = AttrOf(l, kAttrExtend);
    const CString& v = AttrOf(l, kAttrProvider);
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
  CString num;
  FreeBindingNums(rootClose >= 0 ? rootClose : GetLineCount(), &num, 1);
  return num;
}

int CWIDLDoc::FreeBindingNums(int limit, CString* nums, int wanted) const {
  // Every number "%04d" below the limit is a candidate; a binding line
  // takes one when its name is four ASCII digits of that value.
  std::vector<bool> taken(kBindingNumLimit, false);
  const CString& binding = BindingElement();
  for (int i = GetTagLine(0, binding); i >= 0 && i < limit; i = GetTagLine(i + 1, binding)) {
    const int value = BindingNumberOf(AttrOf(LineAt(*this, i), kAttrName));
    if (value >= 0 && value < kBindingNumLimit) taken[static_cast<size_t>(value)] = true;
  }
  int found = 0;
  for (int i = 0; i < kBindingNumLimit && found < wanted; ++i) {
    if (!taken[static_cast<size_t>(i)]) nums[found++].Format("%04d", i);
  }
  return found;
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
