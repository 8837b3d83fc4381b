// convert --from utf-8: a knowledge base or index saved as UTF-8, rewritten
// in code page 936.
#include "cli/Commands.h"

#include "cli/StdStreams.h"
#include "cli/authoring/Convert.h"
#include "linedoc/XMLDoc.h"
#include "platform/files.h"

namespace tarvik_cli {

// The tests run from cheap to costly: argument count, encoding name, output, then the read and the
// conversion. WriteDocument comes last, so each failure before it leaves OUT as it was, which is
// what "nothing was written" in the messages relies on.
int CmdConvert(const COptions& o) {
  if (o.args.size() != 2) return Fail(o, {EXIT_USAGE, "usage", "convert takes two files: IN OUT (see tarvik convert --help)"});
  std::string from;
  // Only A to Z are folded, by arithmetic and not by locale, so "UTF-8" and "Utf8" pass the test
  // below as "utf-8" and "utf8".
  for (char c : o.Value(OptionId::From)) from += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (from != "utf-8" && from != "utf8")
    return Fail(o, {EXIT_USAGE, "usage",
                    o.Has(OptionId::From) ? "convert reads UTF-8 files only (--from utf-8), not \"" +
                                          NativeToCP936(o.Value(OptionId::From)) + "\""
                                    : std::string("convert needs --from utf-8")});
  const std::string& in = o.args[0];
  const std::string& out = o.args[1];
  const bool bToStdout = IsStdStream(out);
  if (bToStdout && o.bJson)
    return Fail(o, {EXIT_USAGE, "usage", "convert writes the file to standard output: --json cannot go there too"});
  // GetFileMode serves as the test for an existing file; the mode it stores is not used
  // afterwards. Standard output is left out because there is no file to replace.
  unsigned mode = 0;
  if (!bToStdout && tarvik_file::GetFileMode(out.c_str(), &mode) && !o.Has(OptionId::Force))
    return Fail(o, {EXIT_USAGE, "exists", NativeToCP936(out) + " exists; give --force to replace it"});
  CString bytes;
  CFailure unread;
  if (!ReadInput(in, bytes, unread)) return Fail(o, unread);

  CXMLDoc doc;
  std::vector<CConvertProblem> problems;
  const ConvertResult r = ConvertFromUTF8(S(bytes), doc, problems);
  if (r == ConvertResult::kMalformed)
    return Fail(o, {EXIT_FILES, "load-failed",
                    (IsStdStream(in) ? "cannot load standard input: " + std::string(XMLDocLoadCodeText(doc.m_nLoadError))
                                     : LoadFailureText("file", in, doc)) +
                        "; nothing was written"});
  if (r != ConvertResult::kOK) {
    // Two results are left here and share one report. Characters with no place in the code page
    // give "encoding" and EXIT_USAGE; input that is not UTF-8 gives "not-utf8" and EXIT_FILES.
    const bool bUnmappable = r == ConvertResult::kUnmappable;
    std::string text = PathText(in) + (bUnmappable ? " holds characters that code page 936 lacks:"
                                                        : " is not UTF-8 (is it in code page 936 already?):");
    for (const CConvertProblem& p : problems)
      text += "\n  line " + std::to_string(p.nLine) + ", column " + std::to_string(p.nColumn) + ": " + p.strWhat;
    text += "\nnothing was written";
    // In JSON each problem also as a record of its own.
    std::vector<CRecord> found;
    for (const CConvertProblem& p : problems)
      found.push_back(CRecord().Int("line", p.nLine).Int("column", p.nColumn).Ascii("what", p.strWhat));
    return Fail(o, {bUnmappable ? EXIT_USAGE : EXIT_FILES, bUnmappable ? "encoding" : "not-utf8", text},
                CRecord().List("problems", std::move(found)));
  }
  CFailure written;
  if (!WriteDocument(doc, out, written)) return Fail(o, written);
  // The converted document itself went to standard output, so a closing "converted" line would end
  // up inside it.
  if (bToStdout) return EXIT_OK;
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("file").Native(in).Key("output").Native(out);
    j.Key("lines").Int(doc.GetLineCount()).EndObject();
    return PrintJson(j);
  }
  CText t;
  t << "converted ";
  t << PathText(in) << " from UTF-8 to code page 936: ";
  t.Native(out) << " (" << doc.GetLineCount() << " lines)\n";
  return PrintDone(o, t);
}

}  // namespace tarvik_cli
