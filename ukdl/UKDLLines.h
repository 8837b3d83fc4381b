// The index's service lines as its editing writes and finds them. Internal
// to ukdl/.
#pragma once

#include <memory>

#include "linedoc/XMLDoc.h"
#include "ukdl/UKDLDoc.h"

namespace tarvik_ukdl {

// A new service line for service, built with the line context strContext:
// "name", "extend", "provider", "version", "position", in this order.
// Throws std::bad_alloc when memory runs out (also when a setter of the
// line could not allocate).
std::unique_ptr<CXMLLine> NewServiceLine(const CString& strContext, const CUKDLService& service);

// The value of line's attribute lpszName; "" when it has none. The
// reference is the line's, valid while the line is unchanged.
const CString& AttrValue(const CXMLLine& line, const char* lpszName);

// True when line's "name", "extend" and "provider" equal the strings byte
// for byte (an absent attribute counts as "").
bool LineHasKey(const CXMLLine& line, const CString& strName, const CString& strExtend, const CString& strProvider);

}  // namespace tarvik_ukdl
