/*
 * Parses a knowledge base with pugixml into the library's record types, so the result can be
 * compared with what the library read. Read loads the file, walks the tree once to collect
 * services and bindings, then fills one CWIDLService per service node, copying variables from the
 * bindings it names. SameAsLibrary compares that result with a CWIDLDoc.
 */
#include "bench/pugi_reader.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace pugireader {
namespace {

CString Attr(const pugi::xml_node& node, const char* name) { return CString(node.attribute(name).value()); }

CString Lowered(const pugi::xml_node& node, const char* name) {
  CString s = Attr(node, name);
  s.MakeLower();
  return s;
}

// pugixml gives an empty string for a missing attribute, so a missing and an empty one both take
// the fallback.
CString OrDefault(const pugi::xml_node& node, const char* name, const char* fallback) {
  const char* v = node.attribute(name).value();
  return CString(*v ? v : fallback);
}

// The next node after n in document order inside top (n's own subtree
// first), or null at the end of top.
pugi::xml_node NextInside(pugi::xml_node n, const pugi::xml_node& top) {
  // Climbing stops at top, so the walk never steps to top's own sibling. From the last child of a
  // binding it climbs to the binding and returns null, even if another service follows.
  if (n.first_child()) return n.first_child();
  while (n != top && !n.next_sibling()) n = n.parent();
  return n == top ? pugi::xml_node() : n.next_sibling();
}

// The walk enters nested elements, so variables of an inner binding also count for each binding
// around it.
void ReadVariables(const pugi::xml_node& binding, CWIDLBinding& out) {
  out.m_strName = Attr(binding, "name");
  out.m_strType = Attr(binding, "type");
  // Every variable between the binding's opening and closing tags.
  for (pugi::xml_node n = binding.first_child(); n; n = NextInside(n, binding)) {
    if (n.type() != pugi::node_element || std::strcmp(n.name(), "variable") != 0) continue;
    auto* v = new CWIDLVariable;
    v->m_strName = Attr(n, "name");
    if (v->m_strName == "username") v->m_strName = "us";
    else if (v->m_strName == "password") v->m_strName = "ps";
    v->m_strFormName = Attr(n, "formname");
    v->m_strType = OrDefault(n, "type", "STRING");
    v->m_strUsage = OrDefault(n, "usage", "NORMAL");
    v->m_strReference = Attr(n, "reference");
    v->m_strValue = Attr(n, "value");
    v->m_strMask = Attr(n, "mask");
    v->m_strNullOK = Attr(n, "nullock");
    out.m_arrVariables.Add(v);
  }
}

}  // namespace

bool Load(pugi::xml_document& doc, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (size < 0) {
    std::fclose(f);
    return false;
  }
  // The buffer must come from pugixml's allocator because the document later frees it with the
  // matching function. The extra byte keeps the request above zero for an empty file.
  void* buf = pugi::get_memory_allocation_function()(static_cast<size_t>(size) + 1);
  bool ok = buf && std::fread(buf, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
  std::fclose(f);
  if (!ok) {
    if (buf) pugi::get_memory_deallocation_function()(buf);
    return false;
  }
  // The document owns buf from here on, even if parsing fails. Declaring UTF-8 makes the parser
  // keep the bytes as they are, so GBK text passes through unconverted.
  return static_cast<bool>(
      doc.load_buffer_inplace_own(buf, static_cast<size_t>(size), pugi::parse_default, pugi::encoding_utf8));
}

bool Read(const std::string& path, KnowledgeBase& kb) {
  if (!Load(kb.dom, path)) return false;
  // One walk: the first widl element, every service in document order, and
  // the first binding of each name.
  pugi::xml_node root;
  std::vector<pugi::xml_node> serviceNodes;
  // Keys view attribute text inside kb.dom, so the tree must not change while the map is used.
  // emplace ignores a name already present, which keeps the first binding.
  std::unordered_map<std::string_view, pugi::xml_node> bindings;
  for (pugi::xml_node n = kb.dom.first_child(); n; n = NextInside(n, kb.dom)) {
    if (n.type() != pugi::node_element) continue;
    const char* name = n.name();
    if (std::strcmp(name, "service") == 0) serviceNodes.push_back(n);
    else if (std::strcmp(name, "binding") == 0) bindings.emplace(n.attribute("name").value(), n);
    else if (!root && std::strcmp(name, "widl") == 0) root = n;
  }
  if (!root) return false;
  kb.name = Attr(root, "name");
  kb.version = Attr(root, "version");
  kb.templ = Attr(root, "template");
  kb.baseUrl = Attr(root, "baseurl");
  kb.objMode = Attr(root, "objmode");

  kb.services.reserve(serviceNodes.size());
  // Runs after the walk because a service may name a binding that comes later. Records are
  // appended, so kb.services should start empty.
  for (const pugi::xml_node& n : serviceNodes) {
    auto s = std::make_unique<CWIDLService>();
    s->m_strName = Lowered(n, "name");
    s->m_strExtend = Lowered(n, "extend");
    s->m_strProvider = Lowered(n, "provider");
    s->m_strVer = OrDefault(n, "ver", "0000");
    s->m_strUrl = Attr(n, "url");
    s->m_strHeader = Attr(n, "header");
    s->m_strMethod = Lowered(n, "method");
    s->m_strInput = Attr(n, "input");
    s->m_strOutput = Attr(n, "output");
    s->m_strAuthUser = Attr(n, "authuser");
    s->m_strAuthPass = Attr(n, "authpass");
    s->m_strTimeout = Attr(n, "timeout");
    s->m_strRetries = Attr(n, "retries");
    const CString* names[2] = {&s->m_strInput, &s->m_strOutput};
    CWIDLBinding* targets[2] = {&s->m_InputBinding, &s->m_OutputBinding};
    for (int k = 0; k < 2; ++k) {
      if (names[k]->IsEmpty()) continue;
      auto it = bindings.find(std::string_view(names[k]->GetString(), static_cast<size_t>(names[k]->GetLength())));
      // An unknown binding name fails the whole read and leaves kb partly filled; an empty name
      // was skipped above.
      if (it == bindings.end()) return false;
      ReadVariables(it->second, *targets[k]);
    }
    kb.services.push_back(std::move(s));
  }
  return true;
}

bool SameAsLibrary(const KnowledgeBase& kb, const CWIDLDoc& doc) {
  if (kb.name != doc.m_strName || kb.version != doc.m_strVersion || kb.templ != doc.m_strTemplate ||
      kb.baseUrl != doc.m_strBaseUrl || kb.objMode != doc.m_strObjMode)
    return false;
  // Equal sizes must be established first, since the loop uses one index for both lists. Services
  // have to match in order too.
  if (static_cast<size_t>(doc.m_arrServices.GetSize()) != kb.services.size()) return false;
  for (size_t i = 0; i < kb.services.size(); ++i) {
    if (*kb.services[i] != *static_cast<const CWIDLService*>(doc.m_arrServices.GetAt(static_cast<int>(i))))
      return false;
  }
  return true;
}

}  // namespace pugireader
