// Helpers shared by the WIDL document's sources. Internal to the module.
#pragma once

#include "linedoc/XMLDoc.h"

namespace tarvik_widl {

constexpr const char kTagWidl[] = "widl";
constexpr const char kTagService[] = "service";
constexpr const char kTagBinding[] = "binding";
constexpr const char kTagVariable[] = "variable";

// A shared empty string.
const CString& EmptyString();
// The value of the first attribute name of line; "" when absent.
const CString& AttrOf(const CXMLLine* line, const char* name);
// The line at index i (0 <= i < line count).
CXMLLine* LineAt(const CXMLDoc& doc, int i);

}  // namespace tarvik_widl
