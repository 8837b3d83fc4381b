// The JSON import of a knowledge base from any bytes, with its round trip:
// a JSON text that imports exports to a text that imports as the same
// lines, and exports again to the same text. A text that does not import
// leaves the document without lines and says why.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "cli/authoring/KbJson.h"

using namespace tarvik_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SilenceMessageBoxes();
  CXMLDoc doc;
  std::string kind, error;
  if (!tarvik_cli::ImportJson(reinterpret_cast<const char*>(data), size, doc, kind, error)) {
    Check(doc.GetLineCount() == 0, "a refused import leaves no lines");
    Check(!error.empty(), "a refused import says why");
    return 0;
  }
  Check(kind == "widl" || kind == "ukdl", "the kind is one of the two");
  const std::string json = tarvik_cli::ExportJson(doc, kind);
  CXMLDoc back;
  std::string backKind;
  Check(tarvik_cli::ImportJson(json, back, backKind, error), "an export imports");
  Check(backKind == kind, "the kind comes back");
  CheckSame(doc.GetXMLDoc(), back.GetXMLDoc(), "the export imports as the same lines");
  const std::string again = tarvik_cli::ExportJson(back, kind);
  CheckSame(CString(json.data(), static_cast<int>(json.size())), CString(again.data(), static_cast<int>(again.size())),
            "the second export is the first");
  return 0;
}
