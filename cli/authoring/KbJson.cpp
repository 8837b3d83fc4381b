#include "cli/authoring/KbJson.h"

#include <map>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "cli/authoring/Encoding.h"

namespace tarvik_cli {

namespace {

using Json = nlohmann::ordered_json;

const char kFormat[] = "tarvik-kb";

// Blocks nested deeper than this are written as their lines, each opening
// line "open" and each closing line a "close" entry: the same lines, without
// a nesting that a reader would have to follow as deep.
const size_t kMaxDepth = 64;
// Import reads blocks this deep at most.
const size_t kMaxImportDepth = 256;

// Elements written in the named form, {"service": {...}}: the elements of
// both formats. No other key of an entry ("raw", "close", "element",
// "attributes", "lines", "open") is among them.
const std::set<std::string> kNamed = {"widl", "service", "binding", "variable", "ukdl", "auth", "input"};

std::string S(const CString& s) { return ToStdString(s); }
CString C(const std::string& s) { return ToCString(s); }
CXMLLine* LineAt(const CXMLDoc& doc, int i) { return static_cast<CXMLLine*>(doc.m_arrLines.GetAt(i)); }

// ---- Export --------------------------------------------------------------------------

Json Text(const CString& s) {
  CExportedText t = ExportText(S(s));
  if (!t.bEscaped) return Json(std::move(t.strUTF8));
  Json o = Json::object();
  o["escaped"] = std::move(t.strUTF8);
  return o;
}

// The named form when the element is one of the formats', its attribute
// names are distinct and all convert plainly.
bool NamedForm(const CXMLLine& line) {
  if (!kNamed.count(S(line.GetElement()))) return false;
  std::set<std::string> seen;
  for (int k = 0; k < line.GetAttrCount(); ++k) {
    const std::string name = S(line.GetAttrName(k));
    if (ExportText(name).bEscaped || !seen.insert(name).second) return false;
  }
  return true;
}

Json ElementEntry(const CXMLLine& line) {
  Json e = Json::object();
  if (NamedForm(line)) {
    Json attrs = Json::object();
    for (int k = 0; k < line.GetAttrCount(); ++k)
      attrs[ExportText(S(line.GetAttrName(k))).strUTF8] = Text(line.GetAttrValueAt(k));
    e[S(line.GetElement())] = std::move(attrs);
    return e;
  }
  e["element"] = Text(line.GetElement());
  Json attrs = Json::array();
  for (int k = 0; k < line.GetAttrCount(); ++k)
    attrs.push_back(Json::array({Text(line.GetAttrName(k)), Text(line.GetAttrValueAt(k))}));
  e["attributes"] = std::move(attrs);
  return e;
}

// ---- Import --------------------------------------------------------------------------

struct CBuild {
  CXMLDoc* pDoc;
  CPtrArray lines;                // new lines, owned until handed to the document
  // The entry each line comes from: its block's opening line (-1 at the
  // top) and its place in that block's "lines"; a closing line points to
  // its opening line with nIndex -1.
  struct CWhere {
    int nParent;
    long long nIndex;
  };
  std::vector<CWhere> where;
  std::string error;
  bool bEncoding = false;  // the failure is a text code page 936 cannot hold

  ~CBuild() {
    for (int i = 0; i < lines.GetSize(); ++i) delete static_cast<CXMLLine*>(lines.GetAt(i));
  }
  bool Fail(const std::string& path, const std::string& why) {
    error = path + ": " + why;
    return false;
  }
  void Add(CXMLLine* p, int nParent, long long nIndex) {
    lines.Add(p);
    where.push_back({nParent, nIndex});
  }
  // "lines[2].lines[0]" for line i.
  std::string PathOf(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= where.size()) return "lines";
    std::vector<long long> chain;
    bool bClose = where[static_cast<size_t>(i)].nIndex < 0;
    if (bClose) i = where[static_cast<size_t>(i)].nParent;
    for (; i >= 0; i = where[static_cast<size_t>(i)].nParent) chain.push_back(where[static_cast<size_t>(i)].nIndex);
    std::string r = "lines";
    for (size_t k = chain.size(); k-- > 0;) r += "[" + std::to_string(chain[k]) + "]" + (k ? ".lines" : "");
    return bClose ? r + " (its closing line)" : r;
  }
};

// A text of the JSON (a string, or {"escaped": "..."}) in code page 936.
bool ReadText(const Json& v, const std::string& path, CBuild& b, std::string& out) {
  std::string problem;
  if (v.is_string()) {
    if (!ImportText(v.get_ref<const std::string&>(), false, out, problem)) {
      b.bEncoding = true;
      return b.Fail(path, problem + " has no code-page-936 form");
    }
  } else if (v.is_object() && v.size() == 1 && v.contains("escaped") && v["escaped"].is_string()) {
    if (!ImportText(v["escaped"].get_ref<const std::string&>(), true, out, problem)) {
      b.bEncoding = problem.compare(0, 13, "the character") == 0;
      return b.Fail(path, b.bEncoding ? problem + " has no code-page-936 form" : problem);
    }
  } else {
    return b.Fail(path, "a text is a string or {\"escaped\": \"...\"}");
  }
  if (out.find('\0') != std::string::npos) return b.Fail(path, "a NUL character cannot be stored");
  return true;
}

const char* TypeName(const Json& v) { return v.type_name(); }

// One frame of the walk over nested "lines" arrays.
struct CFrame {
  const Json* pLines;
  size_t nNext;
  std::string strPath;
  std::string strClose;  // element whose closing line follows the array ("" at the top)
  int nOpenLine;         // index of the block's opening line among the new lines, -1 at the top
};

bool BuildEntry(const Json& e, const std::string& path, CBuild& b, std::vector<CFrame>& stack) {
  const int parent = stack.back().nOpenLine;
  const long long index = static_cast<long long>(stack.back().nNext) - 1;
  if (!e.is_object()) return b.Fail(path, std::string("an entry is an object, not ") + TypeName(e));
  std::string which;  // the key naming the entry
  for (auto it = e.begin(); it != e.end(); ++it) {
    const std::string& k = it.key();
    if (k == "attributes" || k == "lines" || k == "open") continue;
    if (!which.empty()) return b.Fail(path, "an entry holds one of raw, close, element or an element's name, not \"" +
                                                which + "\" and \"" + k + "\"");
    if (k != "raw" && k != "close" && k != "element" && !kNamed.count(k))
      return b.Fail(path, "unknown key \"" + k + "\"");
    which = k;
  }
  if (which.empty()) return b.Fail(path, "an entry holds raw, close, element or an element's name");
  const std::string here = path + "." + which;
  std::unique_ptr<CXMLLine> line(new CXMLLine(b.pDoc->m_strLineContext));

  if (which == "raw" || which == "close") {
    if (e.size() != 1) return b.Fail(path, "a " + which + " entry holds nothing else");
    std::string text;
    if (!ReadText(e[which], here, b, text)) return false;
    if (which == "raw") {
      if (!line->SetLine(C(text), TRUE, -1))
        return b.Fail(here, "this text does not read back as one line of a document");
    } else {
      line->SetElement(C(text));
      line->SetType(XMLLINE_CLOSE);
    }
    b.Add(line.release(), parent, index);
    return true;
  }

  // An element: named or generic form.
  std::string element;
  line->SetType(XMLLINE_CLOSED);
  if (which == "element") {
    if (!ReadText(e["element"], here, b, element)) return false;
    if (!e.contains("attributes") || !e["attributes"].is_array())
      return b.Fail(path, "an element entry holds an \"attributes\" array");
    const Json& attrs = e["attributes"];
    for (size_t k = 0; k < attrs.size(); ++k) {
      const std::string at = path + ".attributes[" + std::to_string(k) + "]";
      if (!attrs[k].is_array() || attrs[k].size() != 2) return b.Fail(at, "an attribute is a pair [name, value]");
      std::string name, value;
      if (!ReadText(attrs[k][0], at + "[0]", b, name) || !ReadText(attrs[k][1], at + "[1]", b, value)) return false;
      line->AddAttribute(C(name), C(value));
    }
  } else {
    element = which;
    if (e.contains("attributes")) return b.Fail(path, "\"attributes\" belongs to the element form");
    const Json& attrs = e[which];
    if (!attrs.is_object()) return b.Fail(here, std::string("the attributes are an object, not ") + TypeName(attrs));
    for (auto it = attrs.begin(); it != attrs.end(); ++it) {
      std::string name, value, problem;
      if (!ImportText(it.key(), false, name, problem)) {
        b.bEncoding = true;
        return b.Fail(here, "the attribute name \"" + it.key() + "\": " + problem + " has no code-page-936 form");
      }
      if (!ReadText(it.value(), here + "." + it.key(), b, value)) return false;
      line->AddAttribute(C(name), C(value));
    }
  }
  line->SetElement(C(element));

  const bool bOpen = e.contains("open");
  if (bOpen && !(e["open"].is_boolean() && e["open"].get<bool>()))
    return b.Fail(path + ".open", "\"open\" is true or absent");
  if (bOpen && e.contains("lines")) return b.Fail(path, "an entry is open (no closing line) or has lines, not both");
  if (bOpen) line->SetType(XMLLINE_OPEN);
  b.Add(line.release(), parent, index);
  if (e.contains("lines")) {
    if (!e["lines"].is_array()) return b.Fail(path + ".lines", "\"lines\" is an array");
    static_cast<CXMLLine*>(b.lines.GetAt(b.lines.GetSize() - 1))->SetType(XMLLINE_OPEN);
    if (stack.size() > kMaxImportDepth)
      return b.Fail(path, "blocks nest deeper than " + std::to_string(kMaxImportDepth) +
                              " (write deeper lines as \"open\" and \"close\" entries)");
    stack.push_back({&e["lines"], 0, path + ".lines", element, b.lines.GetSize() - 1});
  }
  return true;
}

// A pass over the JSON text that finds the first key given twice in one
// object (the parsed document keeps only one of them).
struct CDuplicateKeys {
  std::vector<std::set<std::string>> open;  // the keys of each object being read
  std::string strFirst;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) {
    open.emplace_back();
    return true;
  }
  bool key(std::string& k) {
    if (!open.back().insert(k).second && strFirst.empty()) strFirst = k;
    return true;
  }
  bool end_object() {
    open.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

bool SameLine(const CXMLLine& a, const CXMLLine& b) {
  if (a.GetType() != b.GetType()) return false;
  if (a.GetType() == XMLLINE_RAW) return a.GetRawText() == b.GetRawText();
  if (a.GetElement() != b.GetElement() || a.GetAttrCount() != b.GetAttrCount()) return false;
  for (int k = 0; k < a.GetAttrCount(); ++k)
    if (a.GetAttrName(k) != b.GetAttrName(k) || a.GetAttrValueAt(k) != b.GetAttrValueAt(k)) return false;
  return true;
}

}  // namespace

std::vector<int> PairLines(const CXMLDoc& doc) {
  const int n = doc.m_arrLines.GetSize();
  std::vector<int> match(static_cast<size_t>(n), -1);
  std::map<std::string, std::vector<int>> open;  // element -> opening lines not yet closed
  for (int i = 0; i < n; ++i) {
    const CXMLLine* p = LineAt(doc, i);
    if (p->GetType() == XMLLINE_OPEN) {
      open[S(p->GetElement())].push_back(i);
    } else if (p->GetType() == XMLLINE_CLOSE) {
      auto it = open.find(S(p->GetElement()));
      if (it == open.end() || it->second.empty()) continue;
      match[static_cast<size_t>(it->second.back())] = i;
      it->second.pop_back();
    }
  }
  return match;
}

std::string ExportJson(const CXMLDoc& doc, const std::string& strKind) {
  const int n = doc.m_arrLines.GetSize();
  const std::vector<int> match = PairLines(doc);
  // The walk keeps a stack of open blocks: an entry whose lines are being
  // gathered, and the index of its closing line.
  struct CBlock {
    Json entry;
    Json lines;
    int nEnd;
  };
  std::vector<CBlock> stack;
  stack.push_back({Json(), Json::array(), n});
  for (int i = 0;;) {
    if (i == stack.back().nEnd) {
      if (stack.size() == 1) break;
      CBlock done = std::move(stack.back());
      stack.pop_back();
      done.entry["lines"] = std::move(done.lines);
      stack.back().lines.push_back(std::move(done.entry));
      ++i;  // past the closing line
      continue;
    }
    const CXMLLine& line = *LineAt(doc, i);
    Json e = Json::object();
    switch (line.GetType()) {
      case XMLLINE_RAW:
        e["raw"] = Text(line.GetRawText());
        break;
      case XMLLINE_CLOSE:
        e["close"] = Text(line.GetElement());
        break;
      case XMLLINE_OPEN: {
        e = ElementEntry(line);
        const int m = match[static_cast<size_t>(i)];
        if (m != -1 && m < stack.back().nEnd && stack.size() <= kMaxDepth) {
          stack.push_back({std::move(e), Json::array(), m});
          ++i;
          continue;
        }
        e["open"] = true;  // its closing line lies outside the block, or there is none
        break;
      }
      default:
        e = ElementEntry(line);
        break;
    }
    stack.back().lines.push_back(std::move(e));
    ++i;
  }
  Json root = Json::object();
  root["format"] = kFormat;
  root["version"] = kKbJsonVersion;
  root["kind"] = strKind;
  root["lines"] = std::move(stack.front().lines);
  return root.dump(2) + "\n";
}

bool ImportJson(const std::string& strJson, CXMLDoc& doc, std::string& strKind, std::string& strError,
                bool* pEncoding) {
  if (pEncoding) *pEncoding = false;
  Json root;
  try {
    root = Json::parse(strJson);
  } catch (const Json::exception& e) {
    strError = std::string("not valid JSON: ") + e.what();
    return false;
  }
  // Keys that appear twice in one object would be lost without a word.
  CDuplicateKeys keys;
  Json::sax_parse(strJson, &keys);
  const std::string& dup = keys.strFirst;
  if (!dup.empty()) {
    strError = "the key \"" + dup + "\" appears twice in one object";
    return false;
  }
  if (!root.is_object()) {
    strError = "the document is a JSON object";
    return false;
  }
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (it.key() != "format" && it.key() != "version" && it.key() != "kind" && it.key() != "lines") {
      strError = "unknown key \"" + it.key() + "\" at the top";
      return false;
    }
  }
  if (!root.contains("format") || root["format"] != kFormat) {
    strError = "\"format\" is not \"tarvik-kb\": this is not a knowledge base exported by tarvik";
    return false;
  }
  if (!root.contains("version") || !root["version"].is_number_integer()) {
    strError = "\"version\" is missing or not a whole number";
    return false;
  }
  if (root["version"] != kKbJsonVersion) {
    strError = "\"version\" is " + root["version"].dump() + "; this tarvik reads version " +
               std::to_string(kKbJsonVersion) + " only";
    return false;
  }
  if (!root.contains("kind") || (root["kind"] != "widl" && root["kind"] != "ukdl")) {
    strError = "\"kind\" is \"widl\" or \"ukdl\"";
    return false;
  }
  strKind = root["kind"].get<std::string>();
  if (!root.contains("lines") || !root["lines"].is_array()) {
    strError = "\"lines\" is missing or not an array";
    return false;
  }

  CBuild b;
  b.pDoc = &doc;
  std::vector<CFrame> stack;
  stack.push_back({&root["lines"], 0, "lines", "", -1});
  while (!stack.empty()) {
    CFrame& top = stack.back();
    if (top.nNext == top.pLines->size()) {
      if (stack.size() > 1) {
        CXMLLine* close = new CXMLLine(doc.m_strLineContext);
        close->SetElement(C(top.strClose));
        close->SetType(XMLLINE_CLOSE);
        b.Add(close, top.nOpenLine, -1);
      }
      stack.pop_back();
      continue;
    }
    const size_t k = top.nNext++;
    const std::string path = top.strPath + "[" + std::to_string(k) + "]";
    if (!BuildEntry((*top.pLines)[k], path, b, stack)) {
      strError = b.error;
      if (pEncoding) *pEncoding = b.bEncoding;
      return false;
    }
  }

  // The lines must read back as themselves once written: names that are not
  // names, or raw text that reads as markup, would change on the way.
  CXMLDoc built;
  built.AddLine(0, b.lines);  // the document owns them now
  CXMLDoc back;
  const CString text = built.GetXMLDoc();
  if (back.SetXMLDoc(text) != XMLDOC_LOAD_OK) {
    const int line = back.m_nLoadErrorLine;
    strError = b.PathOf(line - 1) + ": the document would not read back (" + XMLDocLoadCodeText(back.m_nLoadError) + ")";
    return false;
  }
  const int n = built.GetLineCount();
  for (int i = 0; i < n || i < back.GetLineCount(); ++i) {
    if (i >= n || i >= back.GetLineCount() || !SameLine(*built.GetLine(i), *back.GetLine(i))) {
      strError = b.PathOf(i) +
                 ": this line would read back as a different line (a name that is not a name, or text that reads as "
                 "markup)";
      return false;
    }
  }
  // Hand the lines over to the caller's document.
  CPtrArray moved;
  for (int i = 0; i < n; ++i) moved.Add(built.m_arrLines.GetAt(i));
  built.m_arrLines.RemoveAll();
  doc.AddLine(0, moved);
  return true;
}

}  // namespace tarvik_cli
