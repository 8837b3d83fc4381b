// One walk over a WIDL document's lines that applies the format's rules as
// the reader (CWIDLDoc::InitWidlDoc) applies them, and reports what it meets
// to a handler: the root line, the service lines in document order, the
// binding each service line names as "input" and "output" (found by name,
// the first binding line of a name wins) or that no binding line carries,
// and where the reader stops: at the first missing binding or where the
// variables it copies would pass the copy limit. The reader, the checker and
// the differ build on it, so that they agree on these rules.
//
// The handler's operations are called on the walking thread, in this order:
// Root; when WantsBindingLines, DuplicateBinding and then UnclosedBinding for
// the binding lines in document order; then per service line Service,
// Binding or MissingBinding for "input" and then for "output" (each only
// when the attribute is not empty), ReaderStop where the reader stops, and
// ServiceEnd. An operation returning false ends the walk there.
#pragma once

#include <cstddef>

#include "linedoc/XMLDoc.h"
#include "tarvik/export.h"
#include "widl/WIDLDoc.h"

// A service's bindings, in the order the reader looks them up.
enum { WIDL_ROLE_INPUT = 0, WIDL_ROLE_OUTPUT = 1 };

// The binding a service line names, as the reader finds it.
struct CWIDLBindingAt {
  int nFirst;               // index of the first binding line carrying the name
  int nLast;                // index of the line closing it; -1 when it has none
  const int* pVariables;    // indexes of the variable lines between them, in order
  int nVariables;           // how many (0 when it has no closing line)
};

// What a walk reports. Every operation has a default that goes on; line
// arguments are line indexes (CXMLLine::GetSourceLine gives a file's line).
// The pointers of a CWIDLBindingAt and the names are valid during the call.
class CWIDLWalkHandler {
 public:
  virtual ~CWIDLWalkHandler() {}

  // The first `widl` line, or -1 when there is none. Without one the reader
  // reads no service; the walk still reports every service line, none of
  // them read.
  virtual bool Root(int /*nLine*/) { return true; }

  // Whether the walk reads every line before the services to report the
  // binding lines below; otherwise it reads only as far as the services'
  // look-ups need.
  virtual bool WantsBindingLines() const { return false; }
  // A binding line whose name the binding line nFirst carried before it
  // (the reader uses only the first).
  virtual void DuplicateBinding(int /*nLine*/, int /*nFirst*/) {}
  // An opening binding line that no closing line closes (the reader reads
  // it as holding no variables).
  virtual void UnclosedBinding(int /*nLine*/) {}

  // A service line.
  virtual bool Service(int /*nLine*/) { return true; }
  // nRole's binding of service line nService, named name, found at at.
  // bRead: the reader copies its variables (it has not stopped before it).
  virtual bool Binding(int /*nService*/, int /*nRole*/, const CString& /*name*/, const CWIDLBindingAt& /*at*/,
                       bool /*bRead*/) {
    return true;
  }
  // nRole's binding of service line nService is named name, which no
  // binding line carries.
  virtual bool MissingBinding(int /*nService*/, int /*nRole*/, const CString& /*name*/) { return true; }
  // The reader stops at service line nService, before listing it: nStop is
  // WIDL_INIT_MISSING_BINDING (right after the MissingBinding that makes it)
  // or WIDL_INIT_COPY_LIMIT (before the Binding whose copies would pass
  // nCopyLimit, the limit the reader applies; 0 for a missing binding).
  // Called once at most.
  virtual bool ReaderStop(int /*nService*/, int /*nStop*/, size_t /*nCopyLimit*/) { return true; }
  // The end of service line nService; bRead: the reader lists it.
  virtual bool ServiceEnd(int /*nService*/, bool /*bRead*/) { return true; }
};

// Walks doc's lines, reporting to handler. Returns where the reader stops
// among the lines walked, as a WIDL_INIT_ code: WIDL_INIT_NO_ROOT without a
// `widl` line, WIDL_INIT_MISSING_BINDING or WIDL_INIT_COPY_LIMIT as reported
// by ReaderStop, WIDL_INIT_COMPLETE when the reader reads every service
// walked; WIDL_INIT_NO_MEMORY when memory ran out, in the walk or in the
// handler, which ends the walk. Nothing is thrown. The copy limit is the
// larger of CWIDLDoc::GetMaxVariableCopies() and
// CWIDLDoc::kVariableCopiesPerLine per variable line of doc. doc must not
// change during the walk.
TARVIK_API int WalkWidlDoc(const CXMLDoc& doc, CWIDLWalkHandler& handler);
