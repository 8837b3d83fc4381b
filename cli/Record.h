// Results as records: a command fills one record (fields in order, each
// with its JSON key and, when the text shows it among the fields, its
// label), then renders it: the JSON document from every field, the text's
// field lines and tables from the labelled ones. One list of fields thus
// decides what both show and in which order.
#pragma once

#include <string>
#include <vector>

#include "cli/Output.h"
#include "platform/platform.h"

namespace tarvik_cli {

class CRecord {
 public:
  enum class Kind { Null, Bool, Int, Text, Native, Ascii, Record, List };
  struct CField {
    std::string strKey;
    const char* pszLabel = nullptr;  // nullptr: not among the text's fields
    bool bTextWhenEmpty = true;      // false: the text leaves it out when empty
    Kind kind = Kind::Null;
    CString strText;              // Text: code page 936, a text of the knowledge base
    std::string str;              // Native: the terminal's encoding (a path); Ascii: our own word
    long long n = 0;              // Int; Bool (0 or 1)
    std::vector<CRecord> items;   // Record: one; List: each
  };

  // A text of the knowledge base (code page 936).
  CRecord& Text(const char* pszKey, const CString& strCP936, const char* pszLabel = nullptr,
                bool bTextWhenEmpty = true);
  CRecord& Text(const char* pszKey, const std::string& strCP936, const char* pszLabel = nullptr) {
    return Text(pszKey, ToCString(strCP936), pszLabel);
  }
  // A path or another text in the terminal's encoding.
  CRecord& Native(const char* pszKey, const std::string& strText, const char* pszLabel = nullptr);
  // A word of our own (ASCII): a kind, an outcome.
  CRecord& Ascii(const char* pszKey, const std::string& strWord, const char* pszLabel = nullptr);
  CRecord& Int(const char* pszKey, long long n, const char* pszLabel = nullptr);
  CRecord& Bool(const char* pszKey, bool b);
  CRecord& Null(const char* pszKey);
  CRecord& Record(const char* pszKey, CRecord record);
  CRecord& List(const char* pszKey, std::vector<CRecord> items);
  // The fields of other after these.
  CRecord& Append(const CRecord& other);

  const std::vector<CField>& Fields() const { return m_fields; }
  // The field of that key, or nullptr.
  const CField* Find(const char* pszKey) const;

 private:
  CField& Add(const char* pszKey, Kind kind, const char* pszLabel);
  std::vector<CField> m_fields;
};

// The record as a JSON object at the place j stands (after a Key, in an
// array, or as the document): every field under its key, in order.
void JsonRecord(CJson& j, const CRecord& record);
// A list of records as a JSON array.
void JsonList(CJson& j, const std::vector<CRecord>& items);

// A field's value as the text shows it: a text of the knowledge base with
// its control characters escaped, a number, true or false; "" for a record
// or a list.
std::string TextValue(const CRecord::CField& field);

// The labelled fields of record, a line each: indent, the label padded to
// nWidth columns, the value ("  url       https://...").
void TextLines(CText& t, const CRecord& record, const char* pszIndent, size_t nWidth);
// The labelled fields of record on one line, "label=value" with a space
// before each ("formname=user type=STRING usage=NORMAL").
void TextPairs(CText& t, const CRecord& record);
// The records as a table: a head of the labels, a row per record, the
// columns as wide as their widest text as shown (two spaces between them).
void TextTable(CText& t, const std::vector<CRecord>& rows, const CRecord& head);

}  // namespace tarvik_cli
