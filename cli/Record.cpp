/*
 * Collects a command's results as ordered fields and renders them as JSON or text. The methods of
 * CRecord append through Add and return the record, so calls can be chained; the kind given to Add
 * decides which member of the field holds the value. JsonRecord and JsonList call each other to
 * write nested records. The text functions pass over fields without a label and take their values
 * from TextValue, except knowledge-base texts, which they hand to CText unescaped.
 */
#include "cli/Record.h"

#include <algorithm>

#include "cli/Args.h"

namespace tarvik_cli {

// The reference points into m_fields and holds only until the next field is added, so callers fill
// the value at once. The label is kept as a pointer, not copied: its text must live as long as the
// record, as a string literal does.
CRecord::CField& CRecord::Add(const char* pszKey, Kind kind, const char* pszLabel) {
  m_fields.emplace_back();
  CField& f = m_fields.back();
  f.strKey = pszKey;
  f.kind = kind;
  f.pszLabel = pszLabel;
  return f;
}

CRecord& CRecord::Text(const char* pszKey, const CString& strCP936, const char* pszLabel, bool bTextWhenEmpty) {
  CField& f = Add(pszKey, Kind::Text, pszLabel);
  f.strText = strCP936;
  f.bTextWhenEmpty = bTextWhenEmpty;
  return *this;
}

CRecord& CRecord::Native(const char* pszKey, const std::string& strText, const char* pszLabel) {
  Add(pszKey, Kind::Native, pszLabel).str = strText;
  return *this;
}

CRecord& CRecord::Ascii(const char* pszKey, const std::string& strWord, const char* pszLabel) {
  Add(pszKey, Kind::Ascii, pszLabel).str = strWord;
  return *this;
}

CRecord& CRecord::Int(const char* pszKey, long long n, const char* pszLabel) {
  Add(pszKey, Kind::Int, pszLabel).n = n;
  return *this;
}

CRecord& CRecord::Bool(const char* pszKey, bool b) {
  Add(pszKey, Kind::Bool, nullptr).n = b ? 1 : 0;
  return *this;
}

CRecord& CRecord::Null(const char* pszKey) {
  Add(pszKey, Kind::Null, nullptr);
  return *this;
}

// Puts exactly one element into items; JsonRecord depends on that when it takes items.front().
CRecord& CRecord::Record(const char* pszKey, CRecord record) {
  Add(pszKey, Kind::Record, nullptr).items.push_back(std::move(record));
  return *this;
}

CRecord& CRecord::List(const char* pszKey, std::vector<CRecord> items) {
  Add(pszKey, Kind::List, nullptr).items = std::move(items);
  return *this;
}

CRecord& CRecord::Append(const CRecord& other) {
  m_fields.insert(m_fields.end(), other.m_fields.begin(), other.m_fields.end());
  return *this;
}

// Keys are not checked for duplicates when added: this finds the first field of a key, while
// JsonRecord writes every one.
const CRecord::CField* CRecord::Find(const char* pszKey) const {
  for (const CField& f : m_fields)
    if (f.strKey == pszKey) return &f;
  return nullptr;
}

void JsonRecord(CJson& j, const CRecord& record) {
  j.BeginObject();
  for (const CRecord::CField& f : record.Fields()) {
    j.Key(f.strKey.c_str());
    switch (f.kind) {
      case CRecord::Kind::Null: j.Null(); break;
      case CRecord::Kind::Bool: j.Bool(f.n != 0); break;
      case CRecord::Kind::Int: j.Int(f.n); break;
      case CRecord::Kind::Text: j.Str(f.strText); break;
      case CRecord::Kind::Native: j.Native(f.str); break;
      case CRecord::Kind::Ascii: j.Ascii(f.str.c_str()); break;
      case CRecord::Kind::Record: JsonRecord(j, f.items.front()); break;
      case CRecord::Kind::List: JsonList(j, f.items); break;
    }
  }
  j.EndObject();
}

void JsonList(CJson& j, const std::vector<CRecord>& items) {
  j.BeginArray();
  for (const CRecord& r : items) JsonRecord(j, r);
  j.EndArray();
}

std::string TextValue(const CRecord::CField& f) {
  switch (f.kind) {
    case CRecord::Kind::Bool: return f.n ? "true" : "false";
    case CRecord::Kind::Int: return std::to_string(f.n);
    case CRecord::Kind::Text: return ShownText(f.strText);
    case CRecord::Kind::Native: return NativeToCP936(f.str);
    case CRecord::Kind::Ascii: return f.str;
    default: return "";
  }
}

namespace {

// TextLines and TextPairs share this test. A field marked bTextWhenEmpty = false disappears from
// the text when empty but stays in the JSON.
bool Shown(const CRecord::CField& f) {
  return f.pszLabel && (f.bTextWhenEmpty || !TextValue(f).empty());
}

}  // namespace

void TextLines(CText& t, const CRecord& record, const char* pszIndent, size_t nWidth) {
  for (const CRecord::CField& f : record.Fields()) {
    if (!Shown(f)) continue;
    std::string label = f.pszLabel;
    // Padding only lengthens: with nWidth 10, "url" gets 7 spaces, while a label of 10 or more
    // characters is followed by its value without a gap. Callers choose a width above their
    // longest label.
    if (label.size() < nWidth) label.append(nWidth - label.size(), ' ');
    t << pszIndent << label.c_str();
    // The value as shown, its control characters already escaped.
    if (f.kind == CRecord::Kind::Text) t << f.strText;
    else t << TextValue(f);
    t << "\n";
  }
}

void TextPairs(CText& t, const CRecord& record) {
  for (const CRecord::CField& f : record.Fields()) {
    if (!Shown(f)) continue;
    t << " " << f.pszLabel << "=";
    if (f.kind == CRecord::Kind::Text) t << f.strText;
    else t << TextValue(f);
  }
}

// Runs over the rows twice, first to find each column's width and then to print. Cells are looked
// up by the keys of head, so a row may hold its fields in another order, and one it lacks is left
// blank.
void TextTable(CText& t, const std::vector<CRecord>& rows, const CRecord& head) {
  // The columns: the labelled fields of head, in its order.
  std::vector<std::string> keys;
  std::vector<size_t> widths;
  for (const CRecord::CField& f : head.Fields()) {
    if (!f.pszLabel) continue;
    keys.push_back(f.strKey);
    widths.push_back(std::char_traits<char>::length(f.pszLabel));
  }
  // A knowledge-base text is returned unescaped, since the output operator escapes it; ShownWidth
  // is what measures it for the column.
  auto cell = [](const CRecord& r, const std::string& key) {
    const CRecord::CField* f = r.Find(key.c_str());
    if (!f) return CString();
    if (f->kind == CRecord::Kind::Text) return f->strText;
    return C(TextValue(*f));
  };
  for (const CRecord& r : rows)
    for (size_t c = 0; c < keys.size(); ++c) widths[c] = std::max(widths[c], ShownWidth(cell(r, keys[c])));
  size_t c = 0;
  for (const CRecord::CField& f : head.Fields()) {
    if (!f.pszLabel) continue;
    // The last column is not padded, so lines do not end in filler. Any other column takes its
    // widest text plus 2: a label of 4 over a cell of 9 makes 11.
    if (c + 1 < keys.size()) t << Pad(CString(f.pszLabel), widths[c] + 2);
    else t << f.pszLabel;
    ++c;
  }
  t << "\n";
  for (const CRecord& r : rows) {
    for (c = 0; c < keys.size(); ++c) {
      if (c + 1 < keys.size()) t << Pad(cell(r, keys[c]), widths[c] + 2);
      else t << cell(r, keys[c]);
    }
    t << "\n";
  }
}

}  // namespace tarvik_cli
