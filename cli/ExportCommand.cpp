// export and import: a knowledge base or an index as JSON, and back.
#include "cli/Commands.h"

#include "cli/authoring/Check.h"
#include "cli/authoring/KbJson.h"
#include "cli/Terminal.h"
#include "linedoc/XMLDoc.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace tarvik_cli {

namespace {

// A message built from UTF-8 (names taken from JSON) in code page 936, with
// what does not convert escaped.
std::string FromUTF8(const std::string& s) {
  std::string cp;
  if (ConvertText("UTF-8", "CP936", s, cp)) return cp;
  return EscapeBytes(s);
}

bool Exists(const std::string& path) {
  unsigned mode = 0;
  return tarvik_file::GetFileMode(path.c_str(), &mode);
}

}  // namespace

int CmdExport(const COptions& o) {
  if (o.args.size() != 1) return Fail(o, {EXIT_USAGE, "usage", "export takes one file (see tarvik export --help)"});
  const std::string& path = o.args[0];
  const std::string& out = o.Value(OptionId::Output);
  if (o.Has(OptionId::Output) && out.empty()) return Fail(o, {EXIT_USAGE, "usage", "--output needs a file name"});
  // Every value goes out as it is stored, secrets included.
  if (out.empty() && !o.bShowSecrets && tarvik_terminal::IsTerminal(1))
    return Fail(o, {EXIT_USAGE, "secrets",
                    "export writes every value as it is stored, passwords included; it writes them to a terminal "
                    "only with --show-secrets (or give --output FILE, or redirect standard output)"});
  CXMLDoc doc;
  if (doc.LoadXMLDoc(path.c_str()) != XMLDOC_LOAD_OK) return Fail(o, {EXIT_FILES, "load-failed", LoadFailureText("file", path, doc)});
  const std::string kind = DocumentKind(doc);
  if (kind.empty()) {
    std::string why = NativeToCP936(path) + " is neither a WIDL knowledge base nor a UKDL index (no widl or ukdl root)";
    if (IsUpperCaseDialect(doc)) why += "; its elements are upper-case, a WIDL dialect that tarvik does not read";
    return Fail(o, {EXIT_FILES, "wrong-kind", why});
  }
  const std::string json = ExportJson(doc, kind);
  if (out.empty()) {
    WriteOut(json, stdout);
    return EXIT_OK;
  }
  if (!doc.SaveToFile(out.c_str(), ToCString(json)))
    return Fail(o, {EXIT_FILES, "save-failed", WriteFailureText(out, doc)});
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("file").Native(path).Key("output").Native(out);
    j.Key("kind").Ascii(kind.c_str()).Key("lines").Int(doc.GetLineCount()).EndObject();
    return PrintJson(j);
  }
  CText t;
  t << "exported ";
  t.Native(path) << " (" << kind << ", " << doc.GetLineCount() << " lines) to ";
  t.Native(out) << "\n";
  return PrintDone(o, t);
}

int CmdImport(const COptions& o) {
  if (o.args.size() != 2) return Fail(o, {EXIT_USAGE, "usage", "import takes two files: JSON OUT (see tarvik import --help)"});
  const std::string& in = o.args[0];
  const std::string& out = o.args[1];
  if (Exists(out) && !o.Has(OptionId::Force))
    return Fail(o, {EXIT_USAGE, "exists", NativeToCP936(out) + " exists; give --force to replace it"});
  CXMLDoc reader;
  CString text;
  if (const int nRead = reader.ReadFromFile(in.c_str(), text); nRead != XMLDOC_LOAD_OK)
    return Fail(o, {EXIT_FILES, "load-failed", ReadFailureText(in, reader, nRead)});
  CXMLDoc doc;
  std::string kind, error;
  bool bEncoding = false;
  if (!ImportJson(S(text), doc, kind, error, &bEncoding)) {
    return Fail(o, {bEncoding ? EXIT_USAGE : EXIT_FILES, bEncoding ? "encoding" : "bad-json",
                    NativeToCP936(in) + ": " + FromUTF8(error) + "; nothing was written"});
  }
  if (DocumentKind(doc) != kind)
    return Fail(o, {EXIT_FILES, "wrong-kind",
                    NativeToCP936(in) + ": \"kind\" is \"" + kind + "\" but the lines hold no " + kind +
                        " root; nothing was written"});
  if (!doc.SaveXMLDocAs(out.c_str()))
    return Fail(o, {EXIT_FILES, "save-failed", WriteFailureText(out, doc) + "; it is as it was"});
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("file").Native(in).Key("output").Native(out);
    j.Key("kind").Ascii(kind.c_str()).Key("lines").Int(doc.GetLineCount()).EndObject();
    return PrintJson(j);
  }
  CText t;
  t << "wrote ";
  t.Native(out) << " (" << kind << ", " << doc.GetLineCount() << " lines) from ";
  t.Native(in) << "\n";
  return PrintDone(o, t);
}

}  // namespace tarvik_cli
