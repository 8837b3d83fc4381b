// list: the index entries or the services a knowledge base holds.
#include "cli/Commands.h"

#include "cli/authoring/Check.h"
#include "widl/WIDLDoc.h"

namespace tarvik_cli {

namespace {

// The columns of a list: each row's fields under these labels.
CRecord ListHead() {
  CRecord head;
  // The values are empty because this record carries the columns, not a service. The keys, labels
  // and their order match the rows built in PrintServices, so a column added there belongs here
  // too.
  head.Text("name", CString(), "NAME").Text("extend", CString(), "EXTEND");
  head.Text("provider", CString(), "PROVIDER").Text("version", CString(), "VERSION");
  return head;
}

// The common end of CmdList's two ways of getting entries, so the index and the knowledge bases
// print in one form.
int PrintServices(const COptions& o, const char* what, const std::string& path, const CXMLDoc& doc,
                  const std::vector<CEntry>& entries) {
  // The entry holds a pointer to doc, not a copy, so the caller's document has to outlive the
  // printing at the end.
  const std::vector<CSource> sources = {{path, &doc}};
  WarnUTF8Sources(sources);
  std::vector<CRecord> rows;
  for (const CEntry& e : entries) {
    CRecord row;
    row.Text("name", e.strName, "NAME").Text("extend", e.strExtend, "EXTEND");
    row.Text("provider", e.strProvider, "PROVIDER").Text("version", e.strVersion, "VERSION");
    rows.push_back(std::move(row));
  }
  if (o.bJson) {
    CRecord result;
    // This empties rows; the JSON branch returns on its own, so the table and count below still
    // find them filled.
    result.Bool("ok", true).Ascii("list", what).Native("file", path).List("services", std::move(rows));
    CJson j;
    JsonRecord(j, result);
    return PrintJson(j, sources);
  }
  CText t;
  TextTable(t, rows, ListHead());
  // The count is a note: --quiet leaves the table alone.
  if (!o.bQuiet) {
    // One row gives "1 service in"; none gives "0 services in".
    t << rows.size() << (rows.size() == 1 ? " service in " : " services in ");
    t.Native(path) << "\n";
  }
  return PrintText(o, t, stdout, sources);
}

}  // namespace

// The index is read through a CHost, while local and web are loaded straight into a CWIDLDoc with
// no shell or window.
int CmdList(const COptions& o) {
  if (o.args.size() > 1) return Fail(o, {EXIT_USAGE, "usage", "list takes at most one argument: index, local or web"});
  const std::string what = o.args.empty() ? "index" : o.args[0];
  const CPaths paths = PathsOf(o);
  CFailure f;
  if (what == "index") {
    CHost host;
    // false leaves the web part out, so there is no WaitForWebKB call here.
    if (!host.Open(paths, false, f)) return Fail(o, f);
    return PrintServices(o, "index", paths.strIndex, *host.Doc(), Entries(*host.Doc()));
  }
  // Must come before the two choices below, which take anything other than "local" to mean web.
  if (what != "local" && what != "web")
    return Fail(o, {EXIT_USAGE, "usage", "list takes index, local or web, not \"" + NativeToCP936(what) + "\""});
  const std::string& path = what == "local" ? paths.strLocal : paths.strWeb;
  const char* role = what == "local" ? "local knowledge base" : "web knowledge base";
  CWIDLDoc kb;
  if (kb.LoadXMLDoc(path.c_str()) != XMLDOC_LOAD_OK) return Fail(o, {EXIT_FILES, "load-failed", LoadFailureText(role, path, kb)});
  // A reader that stopped is a warning, not a failure: the list goes on with what GetServiceIndex
  // returns. A file that could not be loaded has already ended the command.
  if (!kb.InitWidlDoc()) WarnReaderStop(o, kb, path);
  CStringArray names, extends, providers, versions;
  kb.GetServiceIndex(names, extends, providers, versions);
  std::vector<CEntry> rows;
  // The four arrays are parallel: position i in each describes the same service, and the length of
  // names governs them all.
  for (int i = 0; i < names.GetSize(); ++i) rows.push_back({names[i], extends[i], providers[i], versions[i]});
  return PrintServices(o, what.c_str(), path, kb, rows);
}
}  // namespace tarvik_cli
