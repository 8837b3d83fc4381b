// export and import: a knowledge base or an index as JSON, and back.
#include "cli/Commands.h"

#include <cstdio>
#include <filesystem>

#include "cli/authoring/Check.h"
#include "cli/authoring/KbJson.h"
#include "cli/StdStreams.h"
#include "cli/Terminal.h"
#include "linedoc/XMLDoc.h"
#include "platform/AtomicFile.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace tarvik_cli {

namespace {

// A message built from UTF-8 (names taken from JSON) in code page 936, with
// what does not convert escaped.
std::string FromUTF8(const std::string& s) {
  std::string cp;
  // The converted text is used only if the whole of it converts; otherwise all of s goes through
  // EscapeBytes, not just the character that failed.
  if (ConvertText("UTF-8", "CP936", s, cp)) return cp;
  return EscapeBytes(s);
}

// Only the success of the lookup counts, the mode is dropped. A path whose mode cannot be read is
// therefore taken as absent.
bool Exists(const std::string& path) {
  unsigned mode = 0;
  return tarvik_file::GetFileMode(path.c_str(), &mode);
}

// True when a and b name one file (through links, or two names of it).
bool SameFile(const std::string& a, const std::string& b) {
  // The overload with an error code reports failure instead of throwing. An output that does not
  // exist yet, the usual case, therefore counts as a different file.
  std::error_code ec;
  return std::filesystem::equivalent(std::filesystem::path(a), std::filesystem::path(b), ec) && !ec;
}

}  // namespace

// Usage is checked first, then the input is loaded and its kind determined, and only then does
// output begin. A refused or unreadable input thus leaves an existing output file alone.
int CmdExport(const COptions& o) {
  if (o.args.size() != 1) return Fail(o, {EXIT_USAGE, "usage", "export takes one file (see tarvik export --help)"});
  const std::string& path = o.args[0];
  std::string out = o.Value(OptionId::Output);
  // An empty value alone could also mean that the option was not given; Has tells the two apart.
  // Without this test, --output "" would send the export to standard output.
  if (o.Has(OptionId::Output) && out.empty()) return Fail(o, {EXIT_USAGE, "usage", "--output needs a file name"});
  const bool bToStdout = out.empty() || IsStdStream(out);
  const bool bMask = o.Has(OptionId::MaskSecrets);
  // Every value goes out as it is stored, secrets included, unless masked.
  if (bToStdout && !bMask && !o.bShowSecrets && tarvik_terminal::IsTerminal(1))
    return Fail(o, {EXIT_USAGE, "secrets",
                    "export writes every value as it is stored, passwords included; it writes them to a terminal "
                    "only with --show-secrets (or give --mask-secrets, --output FILE, or redirect standard output)"});
  // The same-file test comes before the one for existence, so --force cannot get past it. Standard
  // input has no path to compare and skips it.
  if (!bToStdout) {
    if (IsStdStream(path) ? false : SameFile(path, out))
      return Fail(o, {EXIT_USAGE, "same-file",
                      NativeToCP936(out) + " is the file being exported; give another output file"});
    if (Exists(out) && !o.Has(OptionId::Force))
      return Fail(o, {EXIT_USAGE, "exists", NativeToCP936(out) + " exists; give --force to replace it"});
  }
  CXMLDoc doc;
  CFailure failure;
  if (!LoadInput(path, doc, failure)) return Fail(o, failure);
  const std::string kind = DocumentKind(doc);
  // An empty kind means that neither root was found. The upper-case dialect is mentioned as a
  // likely cause, but it is refused all the same.
  if (kind.empty()) {
    std::string why = PathText(path) + " is neither a WIDL knowledge base nor a UKDL index (no widl or ukdl root)";
    if (IsUpperCaseDialect(doc)) why += "; its elements are upper-case, a WIDL dialect that tarvik does not read";
    return Fail(o, {EXIT_FILES, "wrong-kind", why});
  }
  // On standard output there is no replacement step: if a write fails midway, the part already
  // written stays written.
  if (bToStdout) {
    if (!WriteJson(doc, kind, WriteStdout, bMask))
      return Fail(o, {EXIT_FILES, "write-failed", "cannot write the export to standard output"});
    return EXIT_OK;
  }
  // Streamed into the replacement of OUT, which takes its place whole or
  // not at all.
  CAtomicFile file;
  // The && chain carries the guarantee: Commit is reached only when Begin and every write
  // succeeded, so a failure at any earlier step leaves out as it was.
  const bool bWritten =
      file.Begin(out.c_str()) &&
      WriteJson(doc, kind, [&file](const char* p, size_t n) { return file.Write(p, n); }, bMask) && file.Commit();
  if (!bWritten) return Fail(o, {EXIT_FILES, "save-failed", WriteFailureText(out, file) + "; it is as it was"});
  // The report may use standard output here because the export itself went to a file.
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("file").Native(path).Key("output").Native(out);
    j.Key("kind").Ascii(kind.c_str()).Key("lines").Int(doc.GetLineCount()).EndObject();
    return PrintJson(j);
  }
  CText t;
  t << "exported " << PathText(path) << " (" << kind << ", " << doc.GetLineCount() << " lines) to ";
  t.Native(out) << "\n";
  return PrintDone(o, t);
}

int CmdImport(const COptions& o) {
  if (o.args.size() != 2) return Fail(o, {EXIT_USAGE, "usage", "import takes two files: JSON OUT (see tarvik import --help)"});
  const std::string& in = o.args[0];
  const std::string& out = o.args[1];
  const bool bToStdout = IsStdStream(out);
  // Both the document and the JSON report would go into one stream, and neither could be read back
  // from it.
  if (bToStdout && o.bJson)
    return Fail(o, {EXIT_USAGE, "usage", "import writes the document to standard output: --json cannot go there too"});
  if (!bToStdout && Exists(out) && !o.Has(OptionId::Force))
    return Fail(o, {EXIT_USAGE, "exists", NativeToCP936(out) + " exists; give --force to replace it"});
  // A file is read as it is parsed, never whole; standard input (or what
  // cannot be opened so, for the reason) is read first, within the same limit.
  CXMLDoc doc;
  std::string kind, error;
  bool bEncoding = false, bTooLarge = false, bImported = false;
  tarvik_file::FileInfo info{};
  // The tests run left to right, and fopen is reached only for a regular file. Anything else
  // leaves f null and goes through ReadInput below, which supplies the failure text.
  std::FILE* f = !IsStdStream(in) && tarvik_file::GetFileInfo(in.c_str(), &info) && info.bRegular
                     ? std::fopen(in.c_str(), "rb")
                     : nullptr;
  if (f) {
    bImported = ImportJson(f, CXMLDoc::GetMaxDocumentSize(), doc, kind, error, &bEncoding, &bTooLarge);
    // Closed before any result is looked at, so none of the returns below can leak the handle.
    std::fclose(f);
    // Exceeding the size limit is reported as a load failure, since it says nothing about whether
    // the JSON is well formed.
    if (bTooLarge) return Fail(o, {EXIT_FILES, "load-failed", "cannot read " + PathText(in) + ": " + error});
  } else {
    CString text;
    CFailure failure;
    if (!ReadInput(in, text, failure)) return Fail(o, failure);
    bImported = ImportJson(text.GetString(), static_cast<size_t>(text.GetLength()), doc, kind, error, &bEncoding);
  }
  // A text that does not convert exits with EXIT_USAGE (2), malformed JSON with EXIT_FILES (3).
  // The error can quote names from the JSON, hence FromUTF8.
  if (!bImported) {
    return Fail(o, {bEncoding ? EXIT_USAGE : EXIT_FILES, bEncoding ? "encoding" : "bad-json",
                    PathText(in) + ": " + FromUTF8(error) + "; nothing was written"});
  }
  // Compares the kind the JSON declares with the one its lines amount to. A file that says "ukdl"
  // but whose lines have a widl root is refused here.
  if (DocumentKind(doc) != kind)
    return Fail(o, {EXIT_FILES, "wrong-kind",
                    PathText(in) + ": \"kind\" is \"" + kind + "\" but the lines hold no " + kind +
                        " root; nothing was written"});
  CFailure written;
  // The first step that touches OUT. The refusals above can say that nothing was written only
  // because they come before it; a new check belongs above this line.
  if (!WriteDocument(doc, out, written)) return Fail(o, written);
  // Nothing more may be printed: a closing sentence would end up inside the document on standard
  // output.
  if (bToStdout) return EXIT_OK;
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("file").Native(in).Key("output").Native(out);
    j.Key("kind").Ascii(kind.c_str()).Key("lines").Int(doc.GetLineCount()).EndObject();
    return PrintJson(j);
  }
  CText t;
  t << "wrote ";
  t.Native(out) << " (" << kind << ", " << doc.GetLineCount() << " lines) from " << PathText(in) << "\n";
  return PrintDone(o, t);
}

}  // namespace tarvik_cli
