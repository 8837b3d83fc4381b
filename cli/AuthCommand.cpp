// auth: show the auth record of the index, or change it.
#include "cli/Commands.h"

namespace tarvik_cli {

namespace {

// One CRecord feeds both the JSON and the text, so the two forms show the same fields. Only the
// JSON says outright whether anything changed.
int PrintAuth(const COptions& o, const CHost& host, const CUKDLAuth& a, bool bChanged) {
  const std::vector<CSource> sources = {{host.Paths().strIndex, host.Doc()}};
  CRecord auth;
  auth.Text("name", a.m_strName, "name").Text("id", a.m_strID, "id").Text("date", a.m_strDate, "date");
  if (o.bJson) {
    CJson j;
    JsonRecord(j, CRecord().Bool("ok", true).Bool("changed", bChanged).Record("auth", auth));
    return PrintJson(j, sources);
  }
  CText t;
  if (bChanged) t << "auth record saved\n";
  TextLines(t, auth, "", 6);
  // A change is confirmed; the record shown is what was asked for.
  return bChanged ? PrintDone(o, t, stdout, sources) : PrintText(o, t, stdout, sources);
}

}  // namespace

int CmdAuth(const COptions& o) {
  if (!o.args.empty()) return Fail(o, {EXIT_USAGE, "usage", "auth takes no arguments; use --name, --id and --date"});
  CFailure f;
  // The order of the rows matters: values[0], values[1] and values[2] are copied by index into
  // name, ID and date below.
  struct {
    OptionId id;
    CString str;
  } values[3] = {{OptionId::Name, {}}, {OptionId::Id, {}}, {OptionId::Date, {}}};
  const bool bChange = o.Has(OptionId::Name) || o.Has(OptionId::Id) || o.Has(OptionId::Date);
  // All values are converted and checked before the index is opened, so a bad argument leaves the
  // file alone.
  for (auto& v : values) {
    // Has tells an option not given from one given as "": the first keeps the old value, the
    // second empties it.
    if (!o.Has(v.id)) continue;
    if (!ConvertArg(o.Value(v.id), v.str, f)) return Fail(o, f);
    const std::string name = OptionRow(v.id).pszName;
    if (v.str == "null")
      return Fail(o, {EXIT_USAGE, "usage", std::string("the index reads the text null as an empty value, so ") +
                                               name + " null cannot be stored; give " + name +
                                               " \"\" for an empty value"});
  }
  CHost host;
  if (!host.Open(PathsOf(o), false, f)) return Fail(o, f);
  CUKDLDoc& doc = *host.Doc();
  // Without options this returns before any assignment or SaveAuth, so showing the record does not
  // write the index.
  if (!bChange) return PrintAuth(o, host, *doc.m_pAuth, false);
  if (o.Has(OptionId::Name)) doc.m_pAuth->m_strName = values[0].str;
  if (o.Has(OptionId::Id)) doc.m_pAuth->m_strID = values[1].str;
  if (o.Has(OptionId::Date)) doc.m_pAuth->m_strDate = values[2].str;
  if (!doc.SaveAuth())
    return Fail(o, {EXIT_FILES, "save-failed", "cannot save the index " + NativeToCP936(host.Paths().strIndex) + " (" +
                                                    SaveFailureReason(doc) + ")" +
                                                 "; it keeps its old auth record"});
  // Shows the record from memory, after the save has succeeded.
  return PrintAuth(o, host, *doc.m_pAuth, true);
}
}  // namespace tarvik_cli
