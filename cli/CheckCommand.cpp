// check: what the library would trip on in the files of a knowledge base.
#include "cli/Commands.h"

#include <algorithm>
#include <map>
#include <set>

#include "cli/Record.h"
#include "cli/StdStreams.h"
#include "cli/authoring/Check.h"
#include "cli/authoring/Encoding.h"
#include "linedoc/XMLDoc.h"
#include "widl/WIDLNames.h"

namespace tarvik_cli {

namespace {

// The record for one file, filled in three stages: its own checks, the comparison of index keys,
// then counting and printing. CmdCheck builds it from positional braces, so the field order is
// part of the contract.
struct CFileReport {
  std::string strPath;
  std::string strKind;  // "ukdl", "widl", "" when unknown or not loaded
  std::vector<CProblem> problems;
  std::vector<CKeyAt> keys;  // index entries, or the services the reader lists
  std::string strRole;       // "index", "local", "web", "" for a file given by name
};

}  // namespace

int CmdCheck(const COptions& o) {
  std::vector<CFileReport> files;
  if (o.args.empty()) {
    CPaths p = PathsOf(o);
    files.push_back({p.strIndex, "", {}, {}, "index"});
    files.push_back({p.strLocal, "", {}, {}, "local"});
    files.push_back({p.strWeb, "", {}, {}, "web"});
  } else {
    for (const std::string& a : o.args) files.push_back({a, "", {}, {}, ""});
  }
  size_t nStdin = 0;
  for (const CFileReport& r : files) nStdin += IsStdStream(r.strPath);
  if (nStdin > 1) return Fail(o, {EXIT_USAGE, "usage", "check reads standard input (-) once"});
  for (CFileReport& r : files) {
    // The bytes first: a file in another encoding may not load at all.
    const bool bStdin = IsStdStream(r.strPath);
    CXMLDoc reader;
    CString bytes;
    CFailure unread;
    if (bStdin) {
      if (!ReadInput(r.strPath, bytes, unread)) {
        r.problems.push_back({0, "load-failed", unread.strText});
        continue;
      }
      CheckEncoding(S(bytes), r.problems);
    } else if (reader.ReadFromFile(r.strPath.c_str(), bytes) == XMLDOC_LOAD_OK) {
      CheckEncoding(S(bytes), r.problems);
    }
    // Side files of saves that were killed midway.
    CStringArray sides;
    if (!bStdin && XMLDocListSideFiles(r.strPath.c_str(), sides) > 0) {
      for (int k = 0; k < sides.GetSize(); ++k)
        r.problems.push_back({0, "side-file",
                              "an interrupted save left " + NativeToCP936(S(sides[k])) +
                                  ": nothing reads it; remove it",
                              "warning"});
    }
    CXMLDoc doc;
    if ((bStdin ? doc.SetXMLDoc(bytes) : doc.LoadXMLDoc(r.strPath.c_str())) != XMLDOC_LOAD_OK) {
      // The reason with the system's part ("not a regular file"), as get and
      // list give it.
      r.problems.push_back({doc.m_nLoadErrorLine, "load-failed", "the file does not load: " + LoadFailureReason(doc)});
      continue;
    }
    r.strKind = DocumentKind(doc);
    const bool bDialect = IsUpperCaseDialect(doc);
    const std::string expected = r.strRole.empty() ? r.strKind : (r.strRole == "index" ? "ukdl" : tarvik_widl::kTagWidl);
    if ((r.strKind != expected || r.strKind.empty()) && !(bDialect && r.strKind.empty())) {
      r.problems.push_back({0, "wrong-kind", expected == "ukdl" ? "this is not a UKDL index (no ukdl root)"
                                             : expected == tarvik_widl::kTagWidl ? "this is not a WIDL knowledge base (no widl root)"
                                                                  : "this is neither a UKDL index nor a WIDL knowledge base"});
    }
    if (r.strKind.empty()) {
      if (bDialect) CheckFormat(doc, tarvik_widl::kTagWidl, r.problems);
      continue;
    }
    if (r.strKind == "ukdl") CheckUkdl(doc, r.problems, &r.keys);
    else CheckWidl(doc, r.problems, &r.keys);
    CheckFormat(doc, r.strKind, r.problems);
  }

  // Index entries against the knowledge bases that loaded.
  std::vector<const CFileReport*> kbs;
  for (const CFileReport& r : files)
    if (r.strKind == tarvik_widl::kTagWidl) kbs.push_back(&r);
  // Each knowledge base's keys in a set: as many look-ups as entries.
  std::map<const CFileReport*, std::set<std::string>> keysOf;
  auto keyOf = [](const CKeyAt& k) {
    return S(k.strName) + '\x01' + S(k.strExtend) + '\x01' + S(k.strProvider);
  };
  for (const CFileReport* kb : kbs)
    for (const CKeyAt& k : kb->keys) keysOf[kb].insert(keyOf(k));
  auto listed = [&](const CFileReport& kb, const CKeyAt& e) { return keysOf[&kb].count(keyOf(e)) > 0; };
  if (!kbs.empty()) {
    for (CFileReport& r : files) {
      if (r.strKind != "ukdl") continue;
      for (const CKeyAt& e : r.keys) {
        const CFileReport* local = nullptr;
        bool bAnywhere = false;
        for (const CFileReport* kb : kbs) {
          if (kb->strRole == "local") local = kb;
          if (listed(*kb, e)) bAnywhere = true;
        }
        CString key = KeyText(e.strName, e.strExtend, e.strProvider);
        if (!bAnywhere) {
          r.problems.push_back({e.nLine, "entry-nowhere",
                                "entry " + S(key) +
                                    " is in no knowledge base: a request finds it in the index but gets no definition"});
        } else if (local && !listed(*local, e)) {
          r.problems.push_back({e.nLine, "entry-not-local",
                                "entry " + S(key) +
                                    " is not in the local knowledge base: a request finds it in the index but gets "
                                    "no definition"});
        }
      }
    }
  }

  // Each file's findings in the order of their lines (those of the whole
  // file first), as a compiler lists them.
  for (CFileReport& r : files)
    std::stable_sort(r.problems.begin(), r.problems.end(),
                     [](const CProblem& a, const CProblem& b) { return a.nLine < b.nLine; });

  // Errors set the exit status; warnings too with --strict; notes never.
  const bool bStrict = o.Has(OptionId::Strict);
  size_t errors = 0, warnings = 0, notes = 0;
  for (CFileReport& r : files) {
    for (CProblem& p : r.problems) {
      p.strText = EscapeInvalidCP936(p.strText);  // bytes of the file that are no text
      (p.strSeverity == "error" ? errors : p.strSeverity == "warning" ? warnings : notes)++;
    }
  }
  const size_t failing = errors + (bStrict ? warnings : 0);
  const int status = failing ? EXIT_NOT_FOUND : EXIT_OK;
  // One record of the result: the JSON is all of it, the text its findings.
  std::vector<CRecord> fileRecords;
  for (const CFileReport& r : files) {
    std::vector<CRecord> found;
    for (const CProblem& p : r.problems) {
      CRecord f;
      f.Native("file", r.strPath).Int("line", p.nLine).Ascii("kind", p.strKind).Ascii("severity", p.strSeverity);
      f.Text("message", p.strText);
      found.push_back(std::move(f));
    }
    CRecord file;
    file.Native("file", r.strPath);
    if (r.strKind.empty()) file.Null("kind");
    else file.Ascii("kind", r.strKind);
    file.List("problems", std::move(found));
    fileRecords.push_back(std::move(file));
  }
  CRecord result;
  result.Bool("ok", failing == 0).List("files", std::move(fileRecords)).Bool("strict", bStrict);
  result.Int("errors", static_cast<long long>(errors)).Int("warnings", static_cast<long long>(warnings));
  result.Int("notes", static_cast<long long>(notes));
  if (o.bJson) {
    CJson j;
    JsonRecord(j, result);
    int rc = PrintJson(j);
    return rc ? rc : status;
  }
  CText t;
  for (const CRecord& file : result.Find("files")->items) {
    for (const CRecord& p : file.Find("problems")->items) {
      t.Native(p.Find("file")->str);
      if (p.Find("line")->n > 0) t << ":" << p.Find("line")->n;
      t << ": ";
      if (p.Find("severity")->str != "error") t << p.Find("severity")->str << ": ";
      t << p.Find("message")->strText << "\n";
    }
  }
  // The count is a note: --quiet leaves the findings alone.
  if (!o.bQuiet) {
    if (failing == 0) t << "no problems found in " << files.size() << (files.size() == 1 ? " file" : " files");
    else t << failing << (failing == 1 ? " problem found" : " problems found");
    if (warnings && !bStrict) t << "; " << warnings << (warnings == 1 ? " warning" : " warnings");
    if (notes) t << "; " << notes << (notes == 1 ? " note" : " notes");
    t << "\n";
  }
  int rc = PrintText(o, t);
  return rc ? rc : status;
}
}  // namespace tarvik_cli
