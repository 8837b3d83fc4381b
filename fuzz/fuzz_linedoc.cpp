// The line-document reader on any bytes. A read either fails with its own
// code and leaves the document as it was, or gives lines that the library
// writes out and reads back to the same text; reading the bytes from a file
// agrees with reading them from memory, and the size limit holds.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "linedoc/XMLDoc.h"

using namespace tarvik_fuzz;

namespace {

const char kBefore[] = "<a x=\"1\">\r\n<b/>\r\n</a>\r\n";

bool KnownFailure(int code) {
  return code == XMLDOC_LOAD_CANNOT_OPEN || code == XMLDOC_LOAD_CANNOT_READ || code == XMLDOC_LOAD_MALFORMED ||
         code == XMLDOC_LOAD_TOO_LARGE;
}

void CheckLineQueries(const CXMLDoc& doc) {
  const int n = doc.GetLineCount();
  for (int i = 0; i < n; ++i) {
    const CXMLLine* line = doc.GetLine(i);
    Check(line != nullptr, "a line index inside the document gives no line");
    const int match = doc.GetMatchTagLine(i);
    Check(match == -1 || (match > i && match < n), "GetMatchTagLine outside the document");
    if (match > i) Check(doc.GetLine(match)->GetType() == XMLLINE_CLOSE, "GetMatchTagLine gives no closing line");
    const int tag = doc.GetTagLine(i, line->GetElement());
    Check(tag == -1 || (tag >= i && tag < n), "GetTagLine outside the document");
  }
  Check(doc.GetTagLine(n, "a") == -1 && doc.GetMatchTagLine(n) == -1, "queries past the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CString text(reinterpret_cast<const char*>(data), static_cast<int>(size));

  CXMLDoc doc;
  Check(doc.SetXMLDoc(kBefore) == XMLDOC_LOAD_OK, "the starting document");
  const CString before = doc.GetXMLDoc();
  const int code = doc.SetXMLDoc(text);
  if (code != XMLDOC_LOAD_OK) {
    Check(KnownFailure(code), "an unknown load code");
    Check(doc.m_nLoadError == code, "the failed load's code is not kept");
    CheckSame(before, doc.GetXMLDoc(), "a failed read changed the document");
  } else {
    Check(doc.m_nLoadError == 0, "a good read kept an old error");
    CheckLineQueries(doc);
    const CString written = doc.GetXMLDoc();
    CXMLDoc again;
    Check(again.SetXMLDoc(written) == XMLDOC_LOAD_OK, "what the library wrote does not read");
    Check(again.GetLineCount() == doc.GetLineCount(), "a written document reads back with other lines");
    CheckSame(written, again.GetXMLDoc(), "a written document reads back to another text");
  }

  // One input in eight also goes through a file, half of those over the
  // size limit.
  if (size > 0 && data[size - 1] % 8 == 0) {
    const CString path = ScratchFile("doc.xml");
    Check(WriteWholeFile(path, text), "cannot write the scratch file");
    const bool bLimited = data[0] % 2 == 1;
    const size_t limit = CXMLDoc::GetMaxDocumentSize();
    if (bLimited) CXMLDoc::SetMaxDocumentSize(size - 1);
    CXMLDoc fromFile;
    const int fileCode = fromFile.LoadXMLDoc(path);
    CXMLDoc::SetMaxDocumentSize(limit);
    if (bLimited) {
      Check(fileCode == XMLDOC_LOAD_TOO_LARGE, "a file over the limit was read");
      Check(fromFile.GetLineCount() == 0, "a file over the limit gave lines");
    } else {
      Check(fileCode == code, "a file reads otherwise than the same bytes in memory");
      if (code == XMLDOC_LOAD_OK) CheckSame(doc.GetXMLDoc(), fromFile.GetXMLDoc(), "a file gives other lines");
    }
  }
  return 0;
}
