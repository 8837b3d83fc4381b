// get: a service's definition, imported from the web knowledge base when
// the index does not know it.
#include "cli/Commands.h"

#include <cstring>

#include "cli/authoring/Check.h"
#include "widl/WIDLDoc.h"

namespace tarvik_cli {

namespace {

const char kMask[] = "********";

CString Secret(const CString& s, bool bShow) { return (bShow || s.IsEmpty()) ? s : CString(kMask); }

// A variable's value, masked as authpass is when its usage says it is a
// password.
CString ValueOf(const CWIDLVariable& v, bool bShow) {
  return v.m_strUsage.CompareNoCase("PASSWORD") == 0 ? Secret(v.m_strValue, bShow) : v.m_strValue;
}

void JsonBinding(CJson& j, const CWIDLBinding& b, bool bShow) {
  j.BeginObject().Field("name", b.m_strName).Field("type", b.m_strType).Key("variables").BeginArray();
  for (int i = 0; i < b.m_arrVariables.GetSize(); ++i) {
    auto* v = static_cast<CWIDLVariable*>(b.m_arrVariables.GetAt(i));
    j.BeginObject()
        .Field("name", v->m_strName)
        .Field("formname", v->m_strFormName)
        .Field("value", ValueOf(*v, bShow))
        .Field("type", v->m_strType)
        .Field("usage", v->m_strUsage)
        .Field("reference", v->m_strReference)
        .Field("mask", v->m_strMask)
        .Field("nullock", v->m_strNullOK)
        .EndObject();
  }
  j.EndArray().EndObject();
}

void TextBinding(CText& t, const char* role, const CString& ref, const CWIDLBinding& b, bool bShow) {
  t << "  " << role << (std::strlen(role) < 6 ? "     " : "    ");
  if (ref.IsEmpty()) {
    t << "none\n";
    return;
  }
  t << "binding " << ref;
  if (!b.m_strType.IsEmpty()) t << " (" << b.m_strType << ")";
  const int n = b.m_arrVariables.GetSize();
  t << ", " << n << (n == 1 ? " variable\n" : " variables\n");
  for (int i = 0; i < n; ++i) {
    auto* v = static_cast<CWIDLVariable*>(b.m_arrVariables.GetAt(i));
    t << "    " << Pad(v->m_strName, 12) << " formname=" << v->m_strFormName << " type=" << v->m_strType
      << " usage=" << v->m_strUsage;
    if (!v->m_strValue.IsEmpty()) t << " value=" << ValueOf(*v, bShow);
    if (!v->m_strReference.IsEmpty()) t << " reference=" << v->m_strReference;
    if (!v->m_strMask.IsEmpty()) t << " mask=" << v->m_strMask;
    if (!v->m_strNullOK.IsEmpty()) t << " nullock=" << v->m_strNullOK;
    t << "\n";
  }
}

}  // namespace

int CmdGet(const COptions& o) {
  CKey key;
  CFailure f;
  if (!KeyArgs(o, key, f)) return Fail(o, f);
  CHost host;
  if (!host.Open(PathsOf(o), true, f)) return Fail(o, f);
  CUKDLDoc& doc = *host.Doc();
  const bool bWasIndexed = FindEntry(doc, key) != nullptr;
  std::vector<CChange> refreshed;
  if (!LoadWeb(host, o, refreshed, f)) return Fail(o, f);
  const bool bWebOK = host.WebState() == 0;
  const std::vector<CMissed> missed = NotReimported(host);

  CWIDLService svc;
  const int r = doc.GetService(key.strName, key.strExtend, key.strProvider, svc);
  const int nImport = doc.GetLastImportError();
  if (!r) {
    if (nImport != UKDL_IMPORT_OK && nImport != UKDL_IMPORT_NOT_IN_WEB) {
      const int nEdit = doc.m_pLocalKB ? doc.m_pLocalKB->GetLastEditError() : WIDL_EDIT_OK;
      return Fail(o, {EXIT_FILES, ImportFailureKind(nImport, nEdit),
                      "the web knowledge base has " + S(KeyOf(key)) + ", but it was not imported: " +
                          ImportFailureText(host, nImport, nEdit) + "; nothing was saved"});
    }
    if (!host.Messages().empty()) {
      if (o.bJson) return Fail(o, {EXIT_NOT_FOUND, "not-supported", host.Messages()});
      CText t;
      t << host.Messages() << "\n";
      int rc = PrintText(o, t, stderr);
      return rc ? rc : EXIT_NOT_FOUND;
    }
    if (FindEntry(doc, key)) {
      return Fail(o, {EXIT_NOT_FOUND, "no-definition",
                   S(KeyOf(key)) + " is in the index, but the local knowledge base " +
                       NativeToCP936(host.Paths().strLocal) + " holds no definition for it (see tarvik check)"});
    }
    if (!bWebOK) {
      return Fail(o, {EXIT_FILES, "web-failed", S(KeyOf(key)) + " is not in the index, and " + host.WebFailureText()});
    }
    return Fail(o, {EXIT_NOT_FOUND, "not-found", S(KeyOf(key)) + " is not in the index"});
  }

  const bool bImported = !bWasIndexed;
  if (bImported && (nImport == UKDL_IMPORT_INDEX_NOT_SAVED || !IndexSaved(host, doc))) {
    return Fail(o, {EXIT_FILES, "save-failed",
                    S(KeyOf(key)) + " was imported into the local knowledge base, but the index " +
                        NativeToCP936(host.Paths().strIndex) + " could not be saved (" + SaveFailureReason(doc) +
                        "); it will be imported again at the next request"});
  }
  const CUKDLService* entry = FindEntry(doc, key);
  const CString indexVersion = entry ? entry->m_strVersion : CString();
  const bool bShow = o.bShowSecrets;
  const std::vector<CSource> sources = {{host.Paths().strLocal, doc.m_pLocalKB},
                                        {host.Paths().strWeb, doc.m_pWebKB},
                                        {host.Paths().strIndex, &doc}};

  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(missed.empty());
    JsonMissedError(j, missed);
    j.Key("source").Ascii(bImported ? "imported" : "index");
    j.Key("indexVersion").Str(indexVersion);
    j.Key("webKnowledgeBase").Ascii(bWebOK ? "loaded" : "failed");
    j.Key("service").BeginObject();
    j.Field("name", svc.m_strName).Field("extend", svc.m_strExtend).Field("provider", svc.m_strProvider);
    j.Field("version", svc.m_strVer).Field("url", svc.m_strUrl).Field("header", svc.m_strHeader);
    j.Field("method", svc.m_strMethod).Field("timeout", svc.m_strTimeout).Field("retries", svc.m_strRetries);
    j.Field("authuser", Secret(svc.m_strAuthUser, bShow)).Field("authpass", Secret(svc.m_strAuthPass, bShow));
    j.Key("input");
    if (svc.m_strInput.IsEmpty()) j.Null(); else JsonBinding(j, svc.m_InputBinding, bShow);
    j.Key("output");
    if (svc.m_strOutput.IsEmpty()) j.Null(); else JsonBinding(j, svc.m_OutputBinding, bShow);
    j.EndObject();
    return EndRefreshJson(j, "refreshed", refreshed, missed, sources);
  }

  if (!bWebOK) {
    CText n;
    n << "tarvik: note: " << host.WebFailureText() << "; the index was used alone\n";
    Note(o, n);
  }
  if (!refreshed.empty()) {
    CText n;
    n << "tarvik: refreshed from the web knowledge base on loading:\n";
    TextChanges(n, refreshed, "  ");
    Note(o, n);
  }
  if (!missed.empty()) {
    CText n;
    TextMissedNote(n, missed);
    Warn(o, n);
  }
  CText t;
  t << KeyOf(key) << ": ";
  if (bImported) t << "imported from the web knowledge base into ";
  else t << "found in the index, defined in ";
  t.Native(host.Paths().strLocal) << "\n";
  t << "  version   " << svc.m_strVer;
  if (indexVersion != svc.m_strVer) t << " (the index records " << indexVersion << ")";
  t << "\n";
  t << "  url       " << svc.m_strUrl << "\n";
  t << "  header    " << svc.m_strHeader << "\n";
  t << "  method    " << svc.m_strMethod << "\n";
  t << "  timeout   " << svc.m_strTimeout << "\n";
  t << "  retries   " << svc.m_strRetries << "\n";
  t << "  authuser  " << Secret(svc.m_strAuthUser, bShow) << "\n";
  t << "  authpass  " << Secret(svc.m_strAuthPass, bShow) << "\n";
  TextBinding(t, "input", svc.m_strInput, svc.m_InputBinding, bShow);
  TextBinding(t, "output", svc.m_strOutput, svc.m_OutputBinding, bShow);
  return RefreshExit(PrintText(o, t, stdout, sources), missed);
}
}  // namespace tarvik_cli
