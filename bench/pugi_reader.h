// The reader a user would write with pugixml in place of the library: the
// file parsed into pugixml's DOM, which stays alive beside the records (as
// the library keeps its lines), and the same service records built from it
// by the same rules as CWIDLDoc::InitWidlDoc: keys and method lowered, "ver"
// "0000" when empty, variable type "STRING" and usage "NORMAL" when empty,
// "username" read as "us" and "password" as "ps", bindings found by their
// exact name (the first binding of a name wins, wherever it stands), each
// service with its own copy of the variables.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <vector>

#include "widl/WIDLDoc.h"

namespace pugireader {

struct KnowledgeBase {
  pugi::xml_document dom;
  CString name, version, templ, baseUrl, objMode;  // the root's attributes
  std::vector<std::unique_ptr<CWIDLService>> services;
};

// Reads the file into kb (which must be fresh). False when the file cannot
// be read or parsed, has no widl root, or a service names a binding that no
// binding carries (as InitWidlDoc, the services before it stay listed).
bool Read(const std::string& path, KnowledgeBase& kb);

// The whole file into a buffer that doc owns and parses in place: one read,
// as the library does. Bytes pass unchanged (code page 936 stays as it is).
bool Load(pugi::xml_document& doc, const std::string& path);

// The services of both readers are equal, member by member, in order, and
// the root strings too.
bool SameAsLibrary(const KnowledgeBase& kb, const CWIDLDoc& doc);

}  // namespace pugireader
