// One walk over a WIDL document's lines, as the reader reads them.
#include "widl/WIDLWalk.h"

#include <algorithm>
#include <vector>

#include "linedoc/TagPairing.h"
#include "platform/nothrow.h"
#include "widl/BindingNameTable.h"
#include "widl/WIDLLines.h"

using namespace tarvik_widl;

namespace {

// The binding lines of the document by name: the first binding line of each
// name and the line closing it, paired as GetMatchTagLine pairs them. The
// index reads the lines in order, once, and only as far as the answers asked
// for need: a usual service names the binding right after its line, so the
// index reads just ahead of the walk while those lines are fresh; a name
// found nowhere sends it to the end once, after which every answer is known.
// Names point into the lines, which do not change during the walk.
class BindingLineIndex {
 public:
  explicit BindingLineIndex(const CXMLDoc& doc)
      : m_doc(doc),
        m_lines(doc.GetLineCount()),
        m_match(static_cast<size_t>(m_lines), -1),
        m_variablesBefore(static_cast<size_t>(m_lines), 0) {}

  // The binding named name, as the reader finds it; false when no binding
  // line carries it.
  bool Find(const CString& name, CWIDLBindingAt& at) {
    const BindingNameTable::Entry* e = m_names.Find(name);
    while (e == nullptr && m_read < m_lines) {
      if (ReadLine()) e = m_names.Find(name);
    }
    if (e == nullptr) return false;
    at.nFirst = e->first;
    at.nLast = -1;  // a self-closed binding line has no closing line
    if (LineAt(m_doc, at.nFirst)->GetType() == XMLLINE_OPEN) {
      while (m_match[static_cast<size_t>(at.nFirst)] < 0 && m_read < m_lines) ReadLine();
      at.nLast = m_match[static_cast<size_t>(at.nFirst)];
    }
    // The variable lines between, found without passing the lines between,
    // which for bindings nested in one another would cost a pass per binding.
    at.pVariables = m_variables.data();
    at.nVariables = 0;
    if (at.nLast >= 0) {
      const int from = m_variablesBefore[static_cast<size_t>(at.nFirst)];
      at.pVariables += from;
      at.nVariables = m_variablesBefore[static_cast<size_t>(at.nLast)] - from;
    }
    return true;
  }

  // Reads every line, reporting each binding line whose name is not new.
  void ReadAll(CWIDLWalkHandler* handler) {
    m_handler = handler;
    while (m_read < m_lines) ReadLine();
    m_handler = nullptr;
  }

  // The opening binding lines no closing line closes; all of them once
  // every line has been read.
  const std::vector<int>& OpenLines() const { return m_pairing.GetOpenLines(); }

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
    if (kind != kBindingLine) return false;
    const CString& name = AttrOf(&line, kAttrName);
    if (m_names.Insert(name, i)) return true;
    if (m_handler != nullptr) m_handler->DuplicateBinding(i, m_names.Find(name)->first);
    return false;
  }

  const CXMLDoc& m_doc;
  const int m_lines;
  int m_read = 0;            // the lines before it have been read
  BindingNameTable m_names;  // each name's first binding line
  CXMLTagPairing m_pairing{kTagBinding};
  std::vector<int> m_match;            // per opening line read, the line closing it; -1 for none yet
  std::vector<int> m_variables;        // the variable lines read, in order
  std::vector<int> m_variablesBefore;  // per line read, how many of them come before it
  CWIDLWalkHandler* m_handler = nullptr;  // told of duplicates while ReadAll runs
};

// The variables the reader copies, against its limit: the larger of the set
// limit and a share per variable line. The share is worked out only once the
// set limit is passed, which a document of ordinary bindings never does.
class CopyCount {
 public:
  explicit CopyCount(const CXMLDoc& doc) : m_doc(doc) {}

  // Counts n more copies; false when they pass the limit.
  bool Take(int n) {
    m_copies += static_cast<size_t>(n);
    if (m_copies <= m_limit) return true;
    if (m_final) return false;
    m_final = true;
    size_t variableLines = 0;
    const int lines = m_doc.GetLineCount();
    for (int i = 0; i < lines; ++i) {
      if (KindOf(LineAt(m_doc, i)) == kVariableLine) ++variableLines;
    }
    m_limit = std::max(m_limit, variableLines * CWIDLDoc::kVariableCopiesPerLine);
    return m_copies <= m_limit;
  }
  size_t Limit() const { return m_limit; }

 private:
  const CXMLDoc& m_doc;
  size_t m_limit = CWIDLDoc::GetMaxVariableCopies();
  size_t m_copies = 0;
  bool m_final = false;
};

constexpr const char* kRoleAttrs[2] = {kAttrInput, kAttrOutput};

int Walk(const CXMLDoc& doc, CWIDLWalkHandler& handler) {
  const int root = doc.GetTagLine(0, WidlElement());
  int stop = root < 0 ? WIDL_INIT_NO_ROOT : WIDL_INIT_COMPLETE;
  if (!handler.Root(root)) return stop;

  BindingLineIndex bindings(doc);
  if (handler.WantsBindingLines()) {
    bindings.ReadAll(&handler);
    for (const int line : bindings.OpenLines()) handler.UnclosedBinding(line);
  }

  CopyCount copies(doc);
  const int n = doc.GetLineCount();
  for (int i = 0; i < n; ++i) {
    const CXMLLine* line = LineAt(doc, i);
    if (KindOf(line) != kServiceLine) continue;
    if (!handler.Service(i)) return stop;
    bool read = stop == WIDL_INIT_COMPLETE;
    for (int role = WIDL_ROLE_INPUT; role <= WIDL_ROLE_OUTPUT; ++role) {
      const CString& name = AttrOf(line, kRoleAttrs[role]);
      if (name.IsEmpty()) continue;
      CWIDLBindingAt at;
      if (!bindings.Find(name, at)) {
        if (!handler.MissingBinding(i, role, name)) return stop;
        if (read) {
          read = false;
          stop = WIDL_INIT_MISSING_BINDING;
          if (!handler.ReaderStop(i, stop, 0)) return stop;
        }
        continue;
      }
      if (read && !copies.Take(at.nVariables)) {
        read = false;
        stop = WIDL_INIT_COPY_LIMIT;
        if (!handler.ReaderStop(i, stop, copies.Limit())) return stop;
      }
      if (!handler.Binding(i, role, name, at, read)) return stop;
    }
    if (!handler.ServiceEnd(i, read)) return stop;
  }
  return stop;
}

}  // namespace

int WalkWidlDoc(const CXMLDoc& doc, CWIDLWalkHandler& handler) {
  return NoThrowCall(static_cast<int>(WIDL_INIT_NO_MEMORY), [&] { return Walk(doc, handler); });
}
