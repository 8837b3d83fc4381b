#include "cli/authoring/KbJson.h"

#include <cstdio>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "cli/authoring/Encoding.h"
#include "cli/authoring/Secrets.h"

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

// The text of the export, laid out as nlohmann's dump with an indent of two
// lays out the same document (its every string written by nlohmann), handed
// to the sink in pieces of about 64 KiB.
class CJsonWriter {
 public:
  CJsonWriter(const JsonSink& sink, bool bMask) : m_sink(sink), m_bMask(bMask) { m_buf.reserve(kChunk + 4096); }

  bool Finish() {
    Flush();
    return m_bOK;
  }
  void Raw(const char* p, size_t n) {
    m_buf.append(p, n);
    if (m_buf.size() >= kChunk) Flush();
  }
  void Raw(const char* psz) { Raw(psz, std::char_traits<char>::length(psz)); }
  void Raw(const std::string& s) { Raw(s.data(), s.size()); }
  // A line break and the indent of depth.
  void Newline(size_t depth) {
    m_buf += '\n';
    m_buf.append(2 * depth, ' ');
  }
  // A string, quoted and escaped.
  void Str(const std::string& utf8) { Raw(Json(utf8).dump()); }
  // A text of the document: a string when it converts plainly, else
  // {"escaped": "..."} opened at depth.
  void Text(const CString& s, size_t depth) {
    CExportedText t = ExportText(S(s));
    if (!t.bEscaped) return Str(t.strUTF8);
    Raw("{");
    Newline(depth + 1);
    Raw("\"escaped\": ");
    Str(t.strUTF8);
    Newline(depth);
    Raw("}");
  }
  // Attribute k's value of line.
  void Value(const CXMLLine& line, int k, size_t depth) {
    if (m_bMask && IsSecretAttr(line, line.GetAttrName(k))) return Str(kMaskedSecret);
    Text(line.GetAttrValueAt(k), depth);
  }

  // "{" and the members that say what the entry of line is (its text, or
  // its element and attributes), the entry opened at depth; the caller
  // adds any further member and the closing brace.
  void Head(const CXMLLine& line, size_t d) {
    Raw("{");
    Newline(d + 1);
    if (line.GetType() == XMLLINE_RAW) {
      Raw("\"raw\": ");
      return Text(line.GetRawText(), d + 1);
    }
    if (line.GetType() == XMLLINE_CLOSE) {
      Raw("\"close\": ");
      return Text(line.GetElement(), d + 1);
    }
    const int n = line.GetAttrCount();
    if (NamedForm(line)) {
      Str(S(line.GetElement()));
      Raw(": ");
      if (n == 0) return Raw("{}");
      Raw("{");
      for (int k = 0; k < n; ++k) {
        if (k) Raw(",");
        Newline(d + 2);
        Str(ExportText(S(line.GetAttrName(k))).strUTF8);
        Raw(": ");
        Value(line, k, d + 2);
      }
      Newline(d + 1);
      return Raw("}");
    }
    Raw("\"element\": ");
    Text(line.GetElement(), d + 1);
    Raw(",");
    Newline(d + 1);
    Raw("\"attributes\": ");
    if (n == 0) return Raw("[]");
    Raw("[");
    for (int k = 0; k < n; ++k) {
      if (k) Raw(",");
      Newline(d + 2);
      Raw("[");
      Newline(d + 3);
      Text(line.GetAttrName(k), d + 3);
      Raw(",");
      Newline(d + 3);
      Value(line, k, d + 3);
      Newline(d + 2);
      Raw("]");
    }
    Newline(d + 1);
    Raw("]");
  }

 private:
  static const size_t kChunk = 64 * 1024;

  // The named form when the element is one of the formats', its attribute
  // names are distinct and all convert plainly.
  static bool NamedForm(const CXMLLine& line) {
    if (!kNamed.count(S(line.GetElement()))) return false;
    std::unordered_set<std::string> seen;
    for (int k = 0; k < line.GetAttrCount(); ++k) {
      const std::string name = S(line.GetAttrName(k));
      if (ExportText(name).bEscaped || !seen.insert(name).second) return false;
    }
    return true;
  }
  void Flush() {
    if (m_bOK && !m_buf.empty()) m_bOK = m_sink(m_buf.data(), m_buf.size());
    m_buf.clear();
  }

  const JsonSink& m_sink;
  const bool m_bMask;
  std::string m_buf;
  bool m_bOK = true;
};

// ---- Import --------------------------------------------------------------------------

// A text as the JSON gives it: a string, or {"escaped": "..."}.
struct CJsonText {
  std::string strUTF8;
  bool bEscaped = false;
};

// One entry being read: what its keys said so far.
struct CEntry {
  std::string strWhich;  // the key naming it: raw, close, element or an element's name
  CJsonText text;        // raw, close: the text; element: the element's name
  std::vector<std::pair<CJsonText, CJsonText>> attrs;
  bool bAttributes = false;  // an "attributes" key was given
  bool bOpen = false;        // "open": true
  bool bLines = false;       // a "lines" array was given
  int nHead = -1;            // its line among the new lines, once placed
  bool bHeadMade = false;    // that line holds the element and attributes
  size_t nKeys = 0;
};

// What a value of the JSON is read as, by where it stands.
enum class Ctx {
  kDocument,  // before the top-level value
  kTop,       // the top-level object
  kLines,     // a "lines" array: entries
  kEntry,     // an entry object
  kText,      // {"escaped": "..."}
  kNamedAttrs,  // the attributes object of the named form
  kAttrList,  // the "attributes" array of the element form
  kPair,      // one [name, value] pair of it
  kDone,      // after the top-level value
};

struct CFrame {
  Ctx ctx;
  std::string strPath;  // "lines[2].lines", "lines[2].service", ...
  std::string strKey;   // objects: the key whose value comes next
  std::unordered_set<std::string> keys;  // objects: the keys given so far
  size_t nIndex = 0;    // arrays: the index of the next element
  CEntry entry;         // kEntry
  int nOpenLine = -1;   // kLines: the block's opening line among the new lines, -1 at the top
  CJsonText* pText = nullptr;  // kText: where the text goes
  std::pair<CJsonText, CJsonText>* pPair = nullptr;  // kPair: the pair being filled
};

// Builds the lines of a JSON export as the parser reports what it reads.
// Each handler returns false to stop the parse at the first fault, which
// strError then describes.
class CImport {
 public:
  explicit CImport(CXMLDoc& doc) : m_doc(doc) {
    m_stack.push_back(Frame(Ctx::kDocument, ""));
  }
  ~CImport() {
    for (int i = 0; i < m_lines.GetSize(); ++i) delete static_cast<CXMLLine*>(m_lines.GetAt(i));
  }

  std::string strError;
  bool bEncoding = false;
  std::string strKind;

  // After a parse that went through: what the top level still lacks.
  bool Complete() {
    if (!m_bFormat) return Fail("", "\"format\" is not \"tarvik-kb\": this is not a knowledge base exported by tarvik");
    if (!m_bVersion) return Fail("", "\"version\" is missing or not a whole number");
    if (strKind.empty()) return Fail("", "\"kind\" is \"widl\" or \"ukdl\"");
    if (!m_bLines) return Fail("", "\"lines\" is missing or not an array");
    return true;
  }
  // Hands the lines to doc.
  void Give() {
    m_doc.AddLine(0, m_lines);
    m_lines.RemoveAll();
  }

  // ---- The parser's events ----
  bool null() { return Scalar("null", nullptr, nullptr); }
  bool boolean(bool b) { return Scalar("boolean", nullptr, &b); }
  bool number_integer(Json::number_integer_t v) { return Number(std::to_string(v), true, v == kKbJsonVersion); }
  bool number_unsigned(Json::number_unsigned_t v) {
    return Number(std::to_string(v), true, v == static_cast<Json::number_unsigned_t>(kKbJsonVersion));
  }
  bool number_float(Json::number_float_t, const std::string&) { return Number("", false, false); }
  bool binary(Json::binary_t&) { return Scalar("binary", nullptr, nullptr); }
  bool string(std::string& s) { return Scalar("string", &s, nullptr); }

  bool start_object(std::size_t) {
    CFrame& f = m_stack.back();
    switch (f.ctx) {
      case Ctx::kDocument:
        f.ctx = Ctx::kDone;
        m_stack.push_back(Frame(Ctx::kTop, ""));
        return true;
      case Ctx::kTop:
        return TopValue(f.strKey, nullptr);
      case Ctx::kLines: {
        const std::string path = f.strPath + "[" + std::to_string(f.nIndex) + "]";
        ++f.nIndex;
        m_stack.push_back(Frame(Ctx::kEntry, path));
        return true;
      }
      case Ctx::kEntry: {
        const std::string& k = f.strKey;
        const std::string here = f.strPath + "." + k;
        if (k == "raw" || k == "close" || k == "element") return OpenText(here, &f.entry.text);
        if (k == "attributes") return Fail(f.strPath, "an element entry holds an \"attributes\" array");
        if (k == "lines") return Fail(here, "\"lines\" is an array");
        if (k == "open") return Fail(here, "\"open\" is true or absent");
        m_stack.push_back(Frame(Ctx::kNamedAttrs, here));  // the attributes of the named form
        return true;
      }
      case Ctx::kNamedAttrs: {
        f.entry.attrs.emplace_back();
        f.entry.attrs.back().first.strUTF8 = f.strKey;
        return OpenText(f.strPath + "." + f.strKey, &f.entry.attrs.back().second);
      }
      case Ctx::kPair: {
        const size_t k = f.nIndex++;
        if (k > 1) return Fail(PairPath(), "an attribute is a pair [name, value]");
        return OpenText(f.strPath + "[" + std::to_string(k) + "]", k == 0 ? &f.pPair->first : &f.pPair->second);
      }
      case Ctx::kAttrList:
        return Fail(f.strPath + "[" + std::to_string(f.nIndex) + "]", "an attribute is a pair [name, value]");
      case Ctx::kText:
        return Fail(f.strPath, "a text is a string or {\"escaped\": \"...\"}");
      case Ctx::kDone:
        break;
    }
    return false;
  }

  bool key(std::string& k) {
    CFrame& f = m_stack.back();
    if (!f.keys.insert(k).second) return Fail("", "the key \"" + k + "\" appears twice in one object");
    f.strKey = k;
    if (f.ctx == Ctx::kTop) {
      if (k != "format" && k != "version" && k != "kind" && k != "lines")
        return Fail("", "unknown key \"" + k + "\" at the top");
    } else if (f.ctx == Ctx::kEntry) {
      ++f.entry.nKeys;
      if (k == "attributes" || k == "lines" || k == "open") return true;
      if (!f.entry.strWhich.empty())
        return Fail(f.strPath, "an entry holds one of raw, close, element or an element's name, not \"" +
                                   f.entry.strWhich + "\" and \"" + k + "\"");
      if (k != "raw" && k != "close" && k != "element" && !kNamed.count(k))
        return Fail(f.strPath, "unknown key \"" + k + "\"");
      f.entry.strWhich = k;
    } else if (f.ctx == Ctx::kText) {
      if (k != "escaped") return Fail(f.strPath, "a text is a string or {\"escaped\": \"...\"}");
    }
    return true;
  }

  bool end_object() {
    CFrame f = std::move(m_stack.back());
    m_stack.pop_back();
    m_stack.back().strKey.clear();  // the value of that key is read
    switch (f.ctx) {
      case Ctx::kTop:
        return true;
      case Ctx::kEntry:
        return EndEntry(f);
      case Ctx::kText:
        if (f.keys.empty()) return Fail(f.strPath, "a text is a string or {\"escaped\": \"...\"}");
        return true;
      case Ctx::kNamedAttrs:
        m_stack.back().entry.attrs = std::move(f.entry.attrs);
        return true;
      default:
        return false;
    }
  }

  bool start_array(std::size_t) {
    CFrame& f = m_stack.back();
    switch (f.ctx) {
      case Ctx::kDocument:
        return Fail("", "the document is a JSON object");
      case Ctx::kTop:
        if (f.strKey != "lines") return TopValue(f.strKey, nullptr);
        m_bLines = true;
        m_stack.push_back(Frame(Ctx::kLines, "lines"));
        return true;
      case Ctx::kLines:
        return Fail(f.strPath + "[" + std::to_string(f.nIndex) + "]", "an entry is an object, not array");
      case Ctx::kEntry: {
        const std::string& k = f.strKey;
        CEntry& e = f.entry;
        if (k == "attributes") {
          if (!e.strWhich.empty() && e.strWhich != "element")
            return Fail(f.strPath, "\"attributes\" belongs to the element form");
          e.bAttributes = true;
          m_stack.push_back(Frame(Ctx::kAttrList, f.strPath + ".attributes"));
          return true;
        }
        if (k == "lines") return StartLines(f);
        if (k == "raw" || k == "close" || k == "element")
          return Fail(f.strPath + "." + k, "a text is a string or {\"escaped\": \"...\"}");
        if (k == "open") return Fail(f.strPath + ".open", "\"open\" is true or absent");
        return Fail(f.strPath + "." + k, "the attributes are an object, not array");
      }
      case Ctx::kAttrList: {
        const std::string path = f.strPath + "[" + std::to_string(f.nIndex++) + "]";
        f.entry.attrs.emplace_back();
        CFrame pair = Frame(Ctx::kPair, path);
        pair.pPair = &f.entry.attrs.back();
        m_stack.push_back(std::move(pair));
        return true;
      }
      case Ctx::kPair:
        return Fail(PairPath(), "an attribute is a pair [name, value]");
      case Ctx::kNamedAttrs:
        return Fail(f.strPath + "." + f.strKey, "a text is a string or {\"escaped\": \"...\"}");
      case Ctx::kText:
        return Fail(f.strPath, "a text is a string or {\"escaped\": \"...\"}");
      case Ctx::kDone:
        break;
    }
    return false;
  }

  bool end_array() {
    CFrame f = std::move(m_stack.back());
    m_stack.pop_back();
    m_stack.back().strKey.clear();  // the value of that key is read
    switch (f.ctx) {
      case Ctx::kLines:
        // An entry's lines are read (its closing line is made at its end).
        if (m_stack.back().ctx == Ctx::kEntry) m_stack.back().entry.bLines = true;
        return true;
      case Ctx::kAttrList:
        m_stack.back().entry.attrs = std::move(f.entry.attrs);
        return true;
      case Ctx::kPair:
        if (f.nIndex != 2) return Fail(f.strPath, "an attribute is a pair [name, value]");
        return true;
      default:
        return false;
    }
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // Where, never what: the parser's own text quotes what it last read,
    // which may be part of a password. Its words up to that quote, and the
    // line and column it counted, are kept.
    const std::string what = ex.what();
    std::string at = "not valid JSON";
    const size_t line = what.find(" at line ");
    const size_t colon = what.find(": ", line == std::string::npos ? 0 : line);
    if (line != std::string::npos && colon != std::string::npos) at += what.substr(line, colon - line);
    const std::string path = WherePath();
    if (!path.empty()) at += " (in " + path + ")";
    const size_t from = what.find("syntax error while parsing ");
    std::string why = from == std::string::npos ? std::string() : what.substr(from);
    const size_t quoted = why.find("; last read:");
    if (quoted != std::string::npos) why.erase(quoted);
    strError = why.empty() ? at : at + ": " + why;
    return false;
  }

 private:
  static CFrame Frame(Ctx ctx, const std::string& path) {
    CFrame f;
    f.ctx = ctx;
    f.strPath = path;
    return f;
  }

  bool Fail(const std::string& path, const std::string& why) {
    if (strError.empty()) strError = path.empty() ? why : path + ": " + why;
    return false;
  }

  // The path of the value being read, for a fault of the JSON text.
  std::string WherePath() const {
    const CFrame& f = m_stack.back();
    switch (f.ctx) {
      case Ctx::kEntry:
      case Ctx::kNamedAttrs:
        return f.strKey.empty() ? f.strPath : f.strPath + "." + f.strKey;
      case Ctx::kTop:
        return f.strKey;
      case Ctx::kLines:
      case Ctx::kAttrList:
      case Ctx::kPair:
        return f.strPath + "[" + std::to_string(f.nIndex) + "]";
      default:
        return f.strPath;
    }
  }
  std::string PairPath() const { return m_stack.back().strPath; }

  bool OpenText(const std::string& path, CJsonText* pText) {
    pText->bEscaped = true;
    CFrame t = Frame(Ctx::kText, path);
    t.pText = pText;
    m_stack.push_back(std::move(t));
    return true;
  }

  bool Number(const std::string& shown, bool bWhole, bool bThisVersion) {
    CFrame& f = m_stack.back();
    if (f.ctx == Ctx::kTop && f.strKey == "version") {
      if (!bWhole) return Fail("", "\"version\" is missing or not a whole number");
      if (!bThisVersion)
        return Fail("", "\"version\" is " + shown + "; this tarvik reads version " + std::to_string(kKbJsonVersion) +
                            " only");
      m_bVersion = true;
      f.strKey.clear();
      return true;
    }
    return Scalar("number", nullptr, nullptr);
  }

  // The value of the top-level key k: pString for a string, nullptr for
  // any other value.
  bool TopValue(const std::string& k, const std::string* pString) {
    const bool bString = pString != nullptr;
    if (k == "format") {
      if (!bString || *pString != kFormat)
        return Fail("", "\"format\" is not \"tarvik-kb\": this is not a knowledge base exported by tarvik");
      m_bFormat = true;
      return true;
    }
    if (k == "version") return Fail("", "\"version\" is missing or not a whole number");
    if (k == "kind") {
      if (!bString || (*pString != "widl" && *pString != "ukdl")) return Fail("", "\"kind\" is \"widl\" or \"ukdl\"");
      strKind = *pString;
      return true;
    }
    return Fail("", "\"lines\" is missing or not an array");
  }

  // A value that is no object and no array.
  bool Scalar(const char* type, std::string* pString, const bool* pBool) {
    if (!ReadScalar(type, pString, pBool)) return false;
    m_stack.back().strKey.clear();  // the value of that key is read
    return true;
  }
  bool ReadScalar(const char* type, std::string* pString, const bool* pBool) {
    CFrame& f = m_stack.back();
    switch (f.ctx) {
      case Ctx::kDocument:
        return Fail("", "the document is a JSON object");
      case Ctx::kTop:
        return TopValue(f.strKey, pString);
      case Ctx::kLines:
        return Fail(f.strPath + "[" + std::to_string(f.nIndex) + "]", std::string("an entry is an object, not ") + type);
      case Ctx::kEntry: {
        const std::string& k = f.strKey;
        if (k == "open") {
          if (!pBool || !*pBool) return Fail(f.strPath + ".open", "\"open\" is true or absent");
          f.entry.bOpen = true;
          return true;
        }
        if (k == "raw" || k == "close" || k == "element") {
          if (!pString) return Fail(f.strPath + "." + k, "a text is a string or {\"escaped\": \"...\"}");
          f.entry.text.strUTF8 = std::move(*pString);
          return true;
        }
        if (k == "attributes") return Fail(f.strPath, "an element entry holds an \"attributes\" array");
        if (k == "lines") return Fail(f.strPath + ".lines", "\"lines\" is an array");
        return Fail(f.strPath + "." + k, std::string("the attributes are an object, not ") + type);
      }
      case Ctx::kNamedAttrs: {
        if (!pString) return Fail(f.strPath + "." + f.strKey, "a text is a string or {\"escaped\": \"...\"}");
        f.entry.attrs.emplace_back();
        f.entry.attrs.back().first.strUTF8 = f.strKey;
        f.entry.attrs.back().second.strUTF8 = std::move(*pString);
        return true;
      }
      case Ctx::kAttrList:
        return Fail(f.strPath + "[" + std::to_string(f.nIndex) + "]", "an attribute is a pair [name, value]");
      case Ctx::kPair: {
        const size_t k = f.nIndex++;
        if (k > 1) return Fail(f.strPath, "an attribute is a pair [name, value]");
        if (!pString) return Fail(f.strPath + "[" + std::to_string(k) + "]", "a text is a string or {\"escaped\": \"...\"}");
        (k == 0 ? f.pPair->first : f.pPair->second).strUTF8 = std::move(*pString);
        return true;
      }
      case Ctx::kText:
        if (!pString) return Fail(f.strPath, "a text is a string or {\"escaped\": \"...\"}");
        f.pText->strUTF8 = std::move(*pString);
        return true;
      case Ctx::kDone:
        break;
    }
    return false;
  }

  // A text of the JSON in code page 936. bSecret: the text is a secret's
  // value, of which the message says nothing (not even which character).
  bool ReadText(const CJsonText& t, const std::string& path, bool bSecret, std::string& out) {
    std::string problem;
    if (!ImportText(t.strUTF8, t.bEscaped, out, problem)) {
      const bool bChar = !t.bEscaped || problem.compare(0, 13, "the character") == 0;
      bEncoding = bChar;
      if (bSecret)
        return Fail(path, bChar ? "a character of this secret has no code-page-936 form (the value is not shown)"
                                : "an escape in this secret is not \\xNN or \\\\ (the value is not shown)");
      return Fail(path, bChar ? problem + " has no code-page-936 form" : problem);
    }
    if (out.find('\0') != std::string::npos) return Fail(path, "a NUL character cannot be stored");
    return true;
  }

  // "lines" opens: the entry's line comes first, its lines after it.
  bool StartLines(CFrame& f) {
    CEntry& e = f.entry;
    if (e.bOpen) return Fail(f.strPath, "an entry is open (no closing line) or has lines, not both");
    if (e.strWhich == "raw" || e.strWhich == "close") return Fail(f.strPath, "a " + e.strWhich + " entry holds nothing else");
    // The stack holds the document, the top, then a "lines" and an entry
    // for each level.
    if ((m_stack.size() - 2) / 2 > kMaxImportDepth)
      return Fail(f.strPath, "blocks nest deeper than " + std::to_string(kMaxImportDepth) +
                                 " (write deeper lines as \"open\" and \"close\" entries)");
    // The line is made once the entry has said what it is; until then a
    // place is kept for it.
    e.nHead = Add(new CXMLLine(m_doc.m_strLineContext));
    const bool bKnown = e.strWhich == "element" ? e.bAttributes : !e.strWhich.empty();
    if (bKnown && !MakeHead(f, *LineAt(e.nHead), XMLLINE_OPEN)) return false;
    CFrame lines = Frame(Ctx::kLines, f.strPath + ".lines");
    lines.nOpenLine = e.nHead;
    m_stack.push_back(std::move(lines));
    return true;
  }

  CXMLLine* LineAt(int i) const { return static_cast<CXMLLine*>(m_lines.GetAt(i)); }

  // Adds a new line (owned from then on); its index.
  int Add(CXMLLine* p) {
    m_lines.Add(p);
    return m_lines.GetSize() - 1;
  }

  // Fills line with the element entry's element and attributes, as a line
  // of nType.
  bool MakeHead(CFrame& f, CXMLLine& line, int nType) {
    CEntry& e = f.entry;
    std::string element;
    if (e.strWhich == "element") {
      if (!ReadText(e.text, f.strPath + ".element", false, element)) return false;
      if (!e.bAttributes) return Fail(f.strPath, "an element entry holds an \"attributes\" array");
    } else {
      element = e.strWhich;
      if (e.bAttributes) return Fail(f.strPath, "\"attributes\" belongs to the element form");
    }
    line.SetElement(C(element));
    // Which values are secrets follows from the names (and a variable's
    // usage), read before any value.
    std::vector<std::string> names(e.attrs.size());
    const std::string named = f.strPath + "." + e.strWhich;
    for (size_t k = 0; k < e.attrs.size(); ++k) {
      if (e.strWhich == "element") {
        if (!ReadText(e.attrs[k].first, f.strPath + ".attributes[" + std::to_string(k) + "][0]", false, names[k]))
          return false;
      } else {
        std::string problem;
        if (!ImportText(e.attrs[k].first.strUTF8, false, names[k], problem)) {
          bEncoding = true;
          return Fail(named, "the attribute name \"" + e.attrs[k].first.strUTF8 + "\": " + problem +
                                 " has no code-page-936 form");
        }
      }
    }
    bool bSecretVariable = false;
    if (element == "variable") {
      for (size_t k = 0; k < e.attrs.size(); ++k) {
        if (names[k] != "usage") continue;
        std::string usage, problem;
        bSecretVariable = ImportText(e.attrs[k].second.strUTF8, e.attrs[k].second.bEscaped, usage, problem) &&
                          IsPasswordUsage(C(usage));
        break;  // the first usage counts
      }
    }
    for (size_t k = 0; k < e.attrs.size(); ++k) {
      const bool bSecret = element == "service" ? IsSecretServiceAttr(C(names[k]))
                                                : bSecretVariable && names[k] == "value";
      const std::string at = e.strWhich == "element" ? f.strPath + ".attributes[" + std::to_string(k) + "][1]"
                                                     : named + "." + e.attrs[k].first.strUTF8;
      std::string value;
      if (!ReadText(e.attrs[k].second, at, bSecret, value)) return false;
      line.AddAttribute(C(names[k]), C(value));
    }
    e.attrs.clear();
    e.attrs.shrink_to_fit();
    e.bHeadMade = true;
    line.SetType(nType);
    return Verify(line, f.strPath);
  }

  bool EndEntry(CFrame& f) {
    CEntry& e = f.entry;
    if (e.strWhich.empty()) return Fail(f.strPath, "an entry holds raw, close, element or an element's name");
    if (e.strWhich == "raw" || e.strWhich == "close") {
      if (e.nKeys != 1) return Fail(f.strPath, "a " + e.strWhich + " entry holds nothing else");
      std::string text;
      if (!ReadText(e.text, f.strPath + "." + e.strWhich, false, text)) return false;
      std::unique_ptr<CXMLLine> line(new CXMLLine(m_doc.m_strLineContext));
      if (e.strWhich == "raw") {
        if (!line->SetLine(C(text), TRUE, -1))
          return Fail(f.strPath + ".raw", "this text does not read back as one line of a document");
        if (line->GetType() != XMLLINE_RAW)
          return Fail(f.strPath + ".raw", "this text reads as a tag, which a raw line may not hold: write the line as "
                                          "an element entry");
      } else {
        line->SetElement(C(text));
        line->SetType(XMLLINE_CLOSE);
      }
      if (!Verify(*line, f.strPath)) return false;
      Add(line.release());
      return true;
    }
    if (e.bOpen && e.bLines) return Fail(f.strPath, "an entry is open (no closing line) or has lines, not both");
    if (!e.bLines) {
      std::unique_ptr<CXMLLine> line(new CXMLLine(m_doc.m_strLineContext));
      if (!MakeHead(f, *line, e.bOpen ? XMLLINE_OPEN : XMLLINE_CLOSED)) return false;
      Add(line.release());
      return true;
    }
    CXMLLine* head = LineAt(e.nHead);
    if (!e.bHeadMade && !MakeHead(f, *head, XMLLINE_OPEN)) return false;  // its lines came first
    std::unique_ptr<CXMLLine> close(new CXMLLine(m_doc.m_strLineContext));
    close->SetElement(head->GetElement());
    close->SetType(XMLLINE_CLOSE);
    if (!Verify(*close, f.strPath + " (its closing line)")) return false;
    Add(close.release());
    return true;
  }

  // The line must read back as itself once written: names that are not
  // names, or text that reads as markup, would change on the way.
  bool Verify(const CXMLLine& line, const std::string& path) {
    const CString text = line.GetLine();
    if (m_scratch.SetXMLDoc(text) != XMLDOC_LOAD_OK)
      return Fail(path, std::string("the document would not read back (") + XMLDocLoadCodeText(m_scratch.m_nLoadError) +
                            ")");
    if (m_scratch.GetLineCount() != 1 || !SameLine(line, *m_scratch.GetLine(0)))
      return Fail(path, "this line would read back as a different line (a name that is not a name, or text that reads "
                        "as markup)");
    return true;
  }

  static bool SameLine(const CXMLLine& a, const CXMLLine& b) {
    if (a.GetType() != b.GetType()) return false;
    if (a.GetType() == XMLLINE_RAW) return a.GetRawText() == b.GetRawText();
    if (a.GetElement() != b.GetElement() || a.GetAttrCount() != b.GetAttrCount()) return false;
    for (int k = 0; k < a.GetAttrCount(); ++k)
      if (a.GetAttrName(k) != b.GetAttrName(k) || a.GetAttrValueAt(k) != b.GetAttrValueAt(k)) return false;
    return true;
  }

  CXMLDoc& m_doc;
  std::deque<CFrame> m_stack;  // a deque: frames point into the ones below them
  CPtrArray m_lines;  // new lines, owned until handed to the document
  CXMLDoc m_scratch;  // each new line read back
  bool m_bFormat = false, m_bVersion = false, m_bLines = false;
};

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

bool WriteJson(const CXMLDoc& doc, const std::string& strKind, const JsonSink& sink, bool bMaskSecrets) {
  const int n = doc.m_arrLines.GetSize();
  const std::vector<int> match = PairLines(doc);
  CJsonWriter w(sink, bMaskSecrets);
  w.Raw("{");
  w.Newline(1);
  w.Raw("\"format\": ");
  w.Str(kFormat);
  w.Raw(",");
  w.Newline(1);
  w.Raw("\"version\": " + std::to_string(kKbJsonVersion) + ",");
  w.Newline(1);
  w.Raw("\"kind\": ");
  w.Str(strKind);
  w.Raw(",");
  w.Newline(1);
  w.Raw("\"lines\": ");
  // The walk keeps a stack of open "lines" arrays: the index of the line
  // that closes each block, and the depth of its entries.
  struct CBlock {
    int nEnd;
    size_t nDepth;
    bool bFirst;
  };
  std::vector<CBlock> stack;
  if (n == 0) {
    w.Raw("[]");
  } else {
    w.Raw("[");
    stack.push_back({n, 2, true});
  }
  for (int i = 0; !stack.empty();) {
    CBlock& top = stack.back();
    if (i == top.nEnd) {
      const size_t d = top.nDepth;
      w.Newline(d - 1);
      w.Raw("]");
      stack.pop_back();
      if (stack.empty()) break;
      w.Newline(d - 2);
      w.Raw("}");
      ++i;  // past the closing line
      continue;
    }
    const size_t d = top.nDepth;
    if (!top.bFirst) w.Raw(",");
    top.bFirst = false;
    w.Newline(d);
    const CXMLLine& line = *LineAt(doc, i);
    w.Head(line, d);
    if (line.GetType() == XMLLINE_OPEN) {
      const int m = match[static_cast<size_t>(i)];
      if (m != -1 && m < top.nEnd && stack.size() <= kMaxDepth) {
        w.Raw(",");
        w.Newline(d + 1);
        w.Raw("\"lines\": ");
        if (m == i + 1) {
          w.Raw("[]");
          w.Newline(d);
          w.Raw("}");
          i = m + 1;
        } else {
          w.Raw("[");
          stack.push_back({m, d + 2, true});
          ++i;
        }
        continue;
      }
      w.Raw(",");  // its closing line lies outside the block, or there is none
      w.Newline(d + 1);
      w.Raw("\"open\": true");
    }
    w.Newline(d);
    w.Raw("}");
    ++i;
  }
  w.Newline(0);
  w.Raw("}\n");
  return w.Finish();
}

std::string ExportJson(const CXMLDoc& doc, const std::string& strKind, bool bMaskSecrets) {
  std::string out;
  WriteJson(doc, strKind,
            [&out](const char* p, size_t n) {
              out.append(p, n);
              return true;
            },
            bMaskSecrets);
  return out;
}

namespace {

// The bytes of a C stream, read in pieces, as an input iterator for the
// parser; at most nMax of them.
struct CStreamBytes {
  std::FILE* f;
  size_t nMax;
  char buf[64 * 1024];
  size_t nPos = 0, nLen = 0, nTotal = 0;
  bool bEnd = false, bTooLarge = false, bReadFailed = false;

  // True when no byte is left (after trying to read more).
  bool AtEnd() {
    if (nPos < nLen) return false;
    if (bEnd) return true;
    nPos = 0;
    nLen = std::fread(buf, 1, sizeof buf, f);
    if (nLen == 0) {
      bReadFailed = std::ferror(f) != 0;
      return bEnd = true;
    }
    if (nTotal + nLen > nMax) {
      bTooLarge = true;
      nLen = 0;
      return bEnd = true;
    }
    nTotal += nLen;
    return false;
  }
};

class CStreamIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  explicit CStreamIterator(CStreamBytes* p = nullptr) : m_p(p) {}
  const char& operator*() const { return m_p->buf[m_p->nPos]; }
  CStreamIterator& operator++() {
    ++m_p->nPos;
    return *this;
  }
  // Only "at the end or not" is compared: the end is the iterator without
  // a stream.
  bool operator==(const CStreamIterator& o) const { return Done() == o.Done(); }
  bool operator!=(const CStreamIterator& o) const { return !(*this == o); }

 private:
  bool Done() const { return !m_p || m_p->AtEnd(); }
  CStreamBytes* m_p;
};

bool Finish(CImport& build, bool bParsed, std::string& strKind, std::string& strError, bool* pEncoding) {
  bParsed = bParsed && build.Complete();
  if (!bParsed) {
    strError = build.strError.empty() ? "not valid JSON" : build.strError;
    if (pEncoding) *pEncoding = build.bEncoding;
    return false;
  }
  strKind = build.strKind;
  build.Give();
  return true;
}

}  // namespace

bool ImportJson(const char* p, size_t n, CXMLDoc& doc, std::string& strKind, std::string& strError,
                bool* pEncoding) {
  if (pEncoding) *pEncoding = false;
  CImport build(doc);
  return Finish(build, Json::sax_parse(p, p + n, &build), strKind, strError, pEncoding);
}

bool ImportJson(std::FILE* f, size_t nMax, CXMLDoc& doc, std::string& strKind, std::string& strError,
                bool* pEncoding, bool* pTooLarge) {
  if (pEncoding) *pEncoding = false;
  if (pTooLarge) *pTooLarge = false;
  std::unique_ptr<CStreamBytes> bytes(new CStreamBytes());
  bytes->f = f;
  bytes->nMax = nMax;
  CImport build(doc);
  const bool bParsed = Json::sax_parse(CStreamIterator(bytes.get()), CStreamIterator(), &build);
  if (bytes->bTooLarge || bytes->bReadFailed) {
    if (pTooLarge) *pTooLarge = bytes->bTooLarge;
    strError = bytes->bTooLarge ? "the text holds more than the document size limit (" + std::to_string(nMax) + " bytes)"
                                : std::string("a read failed");
    return false;
  }
  return Finish(build, bParsed, strKind, strError, pEncoding);
}

}  // namespace tarvik_cli
