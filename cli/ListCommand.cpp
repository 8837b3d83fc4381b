// list: the index entries or the services a knowledge base holds.
#include "cli/Commands.h"

#include <algorithm>

#include "cli/authoring/Check.h"
#include "widl/WIDLDoc.h"

namespace tarvik_cli {

namespace {

int PrintServices(const COptions& o, const char* what, const std::string& path, const CXMLDoc& doc,
                  const std::vector<CEntry>& rows) {
  const std::vector<CSource> sources = {{path, &doc}};
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("list").Ascii(what).Key("file").Native(path).Key("services").BeginArray();
    for (const CEntry& e : rows)
      j.BeginObject()
          .Field("name", e.strName)
          .Field("extend", e.strExtend)
          .Field("provider", e.strProvider)
          .Field("version", e.strVersion)
          .EndObject();
    j.EndArray().EndObject();
    return PrintJson(j, sources);
  }
  size_t w[3] = {4, 6, 8};
  for (const CEntry& e : rows) {
    w[0] = std::max<size_t>(w[0], ShownWidth(e.strName));
    w[1] = std::max<size_t>(w[1], ShownWidth(e.strExtend));
    w[2] = std::max<size_t>(w[2], ShownWidth(e.strProvider));
  }
  CText t;
  t << Pad("NAME", w[0] + 2) << Pad("EXTEND", w[1] + 2) << Pad("PROVIDER", w[2] + 2) << "VERSION\n";
  for (const CEntry& e : rows)
    t << Pad(e.strName, w[0] + 2) << Pad(e.strExtend, w[1] + 2) << Pad(e.strProvider, w[2] + 2) << e.strVersion
      << "\n";
  t << rows.size() << (rows.size() == 1 ? " service in " : " services in ");
  t.Native(path) << "\n";
  return PrintText(o, t, stdout, sources);
}

}  // namespace

int CmdList(const COptions& o) {
  if (o.args.size() > 1) return Fail(o, {EXIT_USAGE, "usage", "list takes at most one argument: index, local or web"});
  const std::string what = o.args.empty() ? "index" : o.args[0];
  const CPaths paths = PathsOf(o);
  CFailure f;
  if (what == "index") {
    CHost host;
    if (!host.Open(paths, false, f)) return Fail(o, f);
    return PrintServices(o, "index", paths.strIndex, *host.Doc(), Entries(*host.Doc()));
  }
  if (what != "local" && what != "web")
    return Fail(o, {EXIT_USAGE, "usage", "list takes index, local or web, not \"" + NativeToCP936(what) + "\""});
  const std::string& path = what == "local" ? paths.strLocal : paths.strWeb;
  const char* role = what == "local" ? "local knowledge base" : "web knowledge base";
  CWIDLDoc kb;
  if (kb.LoadXMLDoc(path.c_str()) != XMLDOC_LOAD_OK) return Fail(o, {EXIT_FILES, "load-failed", LoadFailureText(role, path, kb)});
  if (!kb.InitWidlDoc()) {
    int nLine = 0;
    std::string reason;
    ReaderStop(kb, nLine, reason);
    CText n;
    n << "tarvik: warning: the library stops reading ";
    n.Native(path);
    if (nLine > 0) n << " at line " << nLine;
    n << ": " << reason << "\n";
    Warn(o, n);
  }
  CStringArray names, extends, providers, versions;
  kb.GetServiceIndex(names, extends, providers, versions);
  std::vector<CEntry> rows;
  for (int i = 0; i < names.GetSize(); ++i) rows.push_back({names[i], extends[i], providers[i], versions[i]});
  return PrintServices(o, what.c_str(), path, kb, rows);
}
}  // namespace tarvik_cli
