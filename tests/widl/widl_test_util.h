// Helpers for the WIDL tests: reach the document's private operations, build
// documents from text, describe lines independently of how they are saved.
#pragma once

#include <string>
#include <vector>

#include "linedoc/XMLDoc.h"
#include "tests/support/files.h"
#include "widl/WIDLDoc.h"

// Gives tests a way into the private operations of CWIDLDoc and turns its content into plain
// values they can compare. The access class keeps no state: each static function forwards its
// arguments, output references included, and returns the operation's own result code. A typical
// test loads text with SetText, calls an operation through the access class and compares the
// strings from Lines. ServiceAt, VarAt and NewVar do the same job for the records, whose arrays
// store untyped pointers.
class CWIDLDocTestAccess {
 public:
  static int InitService(CWIDLDoc& d, int line) { return d.InitService(line); }
  static int InitBinding(const CWIDLDoc& d, const CString& name, CWIDLBinding& b) { return d.InitBinding(name, b); }
  static int GetBindingLine(const CWIDLDoc& d, const CString& name, int& first, int& last) {
    return d.GetBindingLine(name, first, last);
  }
  static int IsServiceExisted(const CWIDLDoc& d, const CString& n, const CString& e, const CString& p, int& i) {
    return d.IsServiceExisted(n, e, p, i);
  }
  static int GetServiceLine(const CWIDLDoc& d, const CString& n, const CString& e, const CString& p, int& l) {
    return d.GetServiceLine(n, e, p, l);
  }
  static int GetServiceBindingNum(const CWIDLDoc& d, const CString& n, const CString& e, const CString& p,
                                  CString& b) {
    return d.GetServiceBindingNum(n, e, p, b);
  }
  static int NewService(CWIDLDoc& d, CWIDLService* s) { return d.NewService(s); }
  static int UpdateService(CWIDLDoc& d, CWIDLService* s) { return d.UpdateService(s); }
  static CString GetNewBindingNum(const CWIDLDoc& d) { return d.GetNewBindingNum(); }
  static CString GetNewVersion(const CWIDLDoc& d, const CString& v) { return d.GetNewVersion(v); }
};

namespace widltest {

using ::Str;

// A document holding the lines of text (loaded as a file would be).
inline bool SetText(CWIDLDoc& doc, const std::string& text) {
  // The size is passed along with the pointer, so the text need not end at its first zero byte.
  // Every other load result becomes false.
  return doc.SetXMLDoc(CString(text.data(), static_cast<int>(text.size()))) == XMLDOC_LOAD_OK;
}

// "element/type a=1 b=2" for an element line, "#text" for a raw one.
inline std::string Describe(const CXMLLine* line) {
  // A raw line is described by its text alone, so it returns before the element and attributes are
  // read.
  if (line->GetType() == XMLLINE_RAW) return "#" + Str(line->GetRawText());
  // The type appears as its number: an element svc of type 2 with a=1 gives "svc/2 a=1".
  // Attributes keep their order in the line, so a changed order shows up too.
  std::string out = Str(line->GetElement()) + "/" + std::to_string(line->GetType());
  for (int i = 0; i < line->GetAttrCount(); ++i) {
    out += " " + Str(line->GetAttrName(i)) + "=" + Str(line->GetAttrValueAt(i));
  }
  return out;
}

inline std::vector<std::string> Lines(const CXMLDoc& doc) {
  std::vector<std::string> out;
  // One entry per line in document order, so an index into the result is also a line index of the
  // document.
  for (int i = 0; i < doc.GetLineCount(); ++i) out.push_back(Describe(doc.GetLine(i)));
  return out;
}

inline const CWIDLService* ServiceAt(const CWIDLDoc& doc, int i) {
  // Returns the stored object itself, not a copy. Neither the index nor the type is checked here.
  return static_cast<const CWIDLService*>(doc.m_arrServices.GetAt(i));
}

inline const CWIDLVariable* VarAt(const CWIDLBinding& b, int i) {
  // The cast holds only while the array contains nothing but CWIDLVariable objects.
  return static_cast<const CWIDLVariable*>(b.m_arrVariables.GetAt(i));
}

inline CWIDLVariable* NewVar(const char* name, const char* value = "", const char* formname = "",
                             const char* usage = "") {
  // The caller receives a raw heap object and has to hand it on, as the tests do with
  // m_arrVariables.Add. Members without a parameter keep their constructed value.
  auto* v = new CWIDLVariable;
  v->m_strName = name;
  v->m_strValue = value;
  v->m_strFormName = formname;
  v->m_strUsage = usage;
  return v;
}

// Sets the process's copy limit for one scope.
class CopyLimitScope {
 public:
  explicit CopyLimitScope(size_t n) : m_old(CWIDLDoc::GetMaxVariableCopies()) { CWIDLDoc::SetMaxVariableCopies(n); }
  ~CopyLimitScope() { CWIDLDoc::SetMaxVariableCopies(m_old); }
  CopyLimitScope(const CopyLimitScope&) = delete;
  CopyLimitScope& operator=(const CopyLimitScope&) = delete;

 private:
  size_t m_old;
};

using ::TestDataPath;

}  // namespace widltest
