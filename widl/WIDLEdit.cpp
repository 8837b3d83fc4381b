// CWIDLDoc editing: adding, replacing and deleting services, binding numbers
// and versions.
#include <vector>

#include "widl/WIDLDoc.h"
#include "widl/WIDLLines.h"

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

}  // namespace

void CWIDLDoc::BuildServiceBlock(const CWIDLService& service, const CString& bindingNum, const CString& version,
                                 CPtrArray& lines) const {
  CXMLLine* head = new CXMLLine(m_strLineContext);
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
  lines.Add(head);

  CXMLLine* binding = new CXMLLine(m_strLineContext);
  binding->SetElement(CString(kTagBinding));
  binding->SetType(XMLLINE_OPEN);
  binding->AddAttribute("name", bindingNum);
  binding->AddAttribute("type", "input");
  lines.Add(binding);

  const CPtrArray& vars = service.m_InputBinding.m_arrVariables;
  const int n = vars.GetSize();
  for (int i = 0; i < n; ++i) {
    const auto* var = static_cast<const CWIDLVariable*>(vars.GetAt(i));
    CXMLLine* line = new CXMLLine(m_strLineContext);
    line->SetElement(CString(kTagVariable));
    line->SetType(XMLLINE_CLOSED);
    line->AddAttribute("name", var->m_strName);
    line->AddAttribute("value", var->m_strValue);
    line->AddAttribute("formname", var->m_strFormName);
    line->AddAttribute("usage", var->m_strUsage);
    lines.Add(line);
  }

  CXMLLine* close = new CXMLLine(m_strLineContext);
  close->SetLine("</binding>", TRUE, -1);
  lines.Add(close);
}

int CWIDLDoc::AddService(CWIDLService* service) {
  if (service == nullptr) return -1;
  CWIDLService* copy = new CWIDLService(*service);
  int index = -1;
  if (IsServiceExisted(copy->m_strName, copy->m_strExtend, copy->m_strProvider, index)) {
    if (ReplaceService(index, copy) == 1) return 1;
    delete copy;
    return -1;
  }
  if (NewService(copy) == 1) return 2;
  delete copy;
  return -1;
}

int CWIDLDoc::NewService(CWIDLService* service) {
  const int count = GetLineCount();
  if (count == 0) return 0;
  // In front of the root's closing line; without one, in front of the last
  // line, with a number no binding line of the document carries.
  const int rootClose = GetRootCloseLine();
  const CString bindingNum = NewBindingNumBefore(rootClose >= 0 ? rootClose : count);
  if (bindingNum.IsEmpty()) return 0;

  const CString version("0000");
  CPtrArray lines;
  BuildServiceBlock(*service, bindingNum, version, lines);
  if (!AddLine(rootClose >= 0 ? rootClose : count - 1, lines)) {
    FreeLines(lines);
    return 0;
  }
  lines.RemoveAll();
  service->m_strVer = version;
  m_arrServices.Add(service);
  return 1;
}

int CWIDLDoc::UpdateService(CWIDLService* service) {
  int index = -1;
  if (!IsServiceExisted(service->m_strName, service->m_strExtend, service->m_strProvider, index)) return 0;
  return ReplaceService(index, service);
}

int CWIDLDoc::ReplaceService(int index, CWIDLService* service) {
  int line = -1;
  if (!GetEditLine(service->m_strName, service->m_strExtend, service->m_strProvider, line)) return 0;
  const CXMLLine* old = LineAt(*this, line);
  CString bindingNum = AttrOf(old, "input");
  CString oldVersion = AttrOf(old, "ver");
  if (oldVersion.IsEmpty()) oldVersion = "0000";

  // An old line that names no existing binding leaves no block to take the
  // place of; the replacement gets a number of its own so that its block is
  // well formed. It is allocated while the old line still counts, and stays
  // free after the deletion, which removes no binding line then.
  BlockPlace place;
  FindServiceBlock(bindingNum, place);
  if (place.first < 0) {
    bindingNum = GetNewBindingNum();
    if (bindingNum.IsEmpty()) return 0;
  }

  const CString version = GetNewVersion(oldVersion);
  CPtrArray lines;
  BuildServiceBlock(*service, bindingNum, version, lines);

  if (place.first == line + 1) {
    // The usual block: the service line and its binding block, one run of
    // lines that the new block takes over in place.
    ReplaceLines(line, 1 + place.count, lines);
  } else {
    int insertAt = line;
    RemoveServiceLines(line, place, insertAt);
    if (!AddLine(insertAt, lines)) {
      // Cannot happen: insertAt lies within 0..line count.
      FreeLines(lines);
      return 0;
    }
  }
  lines.RemoveAll();
  service->m_strVer = version;
  delete static_cast<CWIDLService*>(m_arrServices.GetAt(index));
  m_arrServices.SetAt(index, service);
  return 1;
}

int CWIDLDoc::DelService(const CString& name, const CString& extend, const CString& provider) {
  int index = -1;
  int line = -1;
  if (!IsServiceExisted(name, extend, provider, index) || !GetEditLine(name, extend, provider, line)) {
    return 0;
  }
  BlockPlace place;
  FindServiceBlock(AttrOf(LineAt(*this, line), "input"), place);
  int insertAt = line;
  RemoveServiceLines(line, place, insertAt);
  delete static_cast<CWIDLService*>(m_arrServices.GetAt(index));
  m_arrServices.RemoveAt(index);
  return 1;
}

void CWIDLDoc::FindServiceBlock(const CString& bindingNum, BlockPlace& place) const {
  place.first = -1;
  place.count = 0;
  int first = -1;
  int last = -1;
  // The service line is no binding line: the first binding line of that
  // name, and the line closing it, are the same with or without it.
  if (bindingNum.IsEmpty() || !GetBindingLine(bindingNum, first, last)) return;
  // A binding line without its closing line goes alone: what would follow
  // it up to some later "</binding>" belongs to nobody known.
  place.first = first;
  place.count = (last < 0) ? 1 : last - first + 1;
}

void CWIDLDoc::RemoveServiceLines(int line, const BlockPlace& place, int& insertAt) {
  insertAt = line;
  if (place.first == line + 1) {
    DelLine(line, 1 + place.count);
    return;
  }
  DelLine(line);
  if (place.first < 0) return;
  const int first = place.first > line ? place.first - 1 : place.first;
  DelLine(first, place.count);
  if (first < insertAt) insertAt -= (first + place.count <= insertAt) ? place.count : insertAt - first;
}

void CWIDLDoc::ReplaceLines(int at, int count, CPtrArray& lines) {
  const int added = lines.GetSize();
  const int same = added < count ? added : count;
  for (int i = 0; i < same; ++i) {
    delete static_cast<CXMLLine*>(m_arrLines.GetAt(at + i));
    m_arrLines.SetAt(at + i, lines.GetAt(i));
  }
  if (added > count) {
    CPtrArray rest;
    rest.Reserve(added - count);
    for (int i = count; i < added; ++i) rest.Add(lines.GetAt(i));
    m_arrLines.InsertAt(at + count, &rest);
  } else if (count > added) {
    DelLine(at + added, count - added);
  }
}

int CWIDLDoc::GetEditLine(const CString& name, const CString& extend, const CString& provider, int& line) const {
  const CString& service = ServiceElement();
  int folded = -1;  // the first line matching ignoring case
  for (int p = NextElementLine(*this, 0, service); p >= 0; p = NextElementLine(*this, p + 1, service)) {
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
