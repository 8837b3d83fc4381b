// get: a service's definition, imported from the web knowledge base when
// the index does not know it.
#include "cli/Commands.h"

#include <cstring>

#include "cli/authoring/Check.h"
#include "cli/authoring/Secrets.h"
#include "widl/WIDLDoc.h"

namespace tarvik_cli {

namespace {

// An empty secret stays empty even when masked, so the output still tells a value that is not set
// from one that is hidden.
CString Secret(const CString& s, bool bShow) { return (bShow || s.IsEmpty()) ? s : CString(kMaskedSecret); }

// A variable's value, masked as authpass is when its usage says it is a
// password.
CString ValueOf(const CWIDLVariable& v, bool bShow) {
  return IsPasswordUsage(v.m_strUsage) ? Secret(v.m_strValue, bShow) : v.m_strValue;
}

// A binding as a record: its name and type, and a record per variable with
// the fields the text shows after the variable's name, in that order.
CRecord BindingRecord(const CWIDLBinding& b, bool bShow) {
  std::vector<CRecord> vars;
  // The array holds untyped elements, and the cast relies on a binding storing nothing but
  // CWIDLVariable objects in it.
  for (int i = 0; i < b.m_arrVariables.GetSize(); ++i) {
    auto* v = static_cast<CWIDLVariable*>(b.m_arrVariables.GetAt(i));
    CRecord r;
    r.Text("name", v->m_strName)
        .Text("formname", v->m_strFormName, "formname")
        .Text("type", v->m_strType, "type")
        .Text("usage", v->m_strUsage, "usage")
        .Text("value", ValueOf(*v, bShow), "value", false)
        .Text("reference", v->m_strReference, "reference", false)
        .Text("mask", v->m_strMask, "mask", false)
        .Text("nullock", v->m_strNullOK, "nullock", false);
    vars.push_back(std::move(r));
  }
  CRecord r;
  // TextBinding looks these fields up by the keys "type" and "variables" and dereferences the
  // result, so they must be added for every binding and the keys must agree.
  r.Text("name", b.m_strName).Text("type", b.m_strType).List("variables", std::move(vars));
  return r;
}

// The service as a record: the fields the text shows a line each carry
// their labels.
CRecord ServiceRecord(const CWIDLService& svc, bool bShow) {
  CRecord r;
  r.Text("name", svc.m_strName).Text("extend", svc.m_strExtend).Text("provider", svc.m_strProvider);
  r.Text("version", svc.m_strVer);  // its line says what the index records too
  r.Text("url", svc.m_strUrl, "url").Text("header", svc.m_strHeader, "header");
  r.Text("method", svc.m_strMethod, "method").Text("timeout", svc.m_strTimeout, "timeout");
  r.Text("retries", svc.m_strRetries, "retries");
  // The user name is masked along with the password; only bShow reveals either.
  r.Text("authuser", Secret(svc.m_strAuthUser, bShow), "authuser");
  r.Text("authpass", Secret(svc.m_strAuthPass, bShow), "authpass");
  // An empty reference means that the service has no such binding. It is recorded as null instead
  // of as an empty record, which TextBinding then prints as "none".
  if (svc.m_strInput.IsEmpty()) r.Null("input"); else r.Record("input", BindingRecord(svc.m_InputBinding, bShow));
  if (svc.m_strOutput.IsEmpty()) r.Null("output"); else r.Record("output", BindingRecord(svc.m_OutputBinding, bShow));
  return r;
}

// Works from the finished record, not from the service, so the values printed here have already
// been masked by BindingRecord.
void TextBinding(CText& t, const char* role, const CString& ref, const CRecord& service) {
  // Pads the role to ten columns: "input" is 5 letters plus 5 spaces, "output" 6 plus 4. That
  // lines up with the version line and with the width of 10 given to TextLines.
  t << "  " << role << (std::strlen(role) < 6 ? "     " : "    ");
  const CRecord::CField* f = service.Find(role);
  if (ref.IsEmpty() || !f || f->kind != CRecord::Kind::Record) {
    t << "none\n";
    return;
  }
  // A field of kind Record keeps its nested record as the first element of items.
  const CRecord& b = f->items.front();
  const CString& type = b.Find("type")->strText;
  const std::vector<CRecord>& vars = b.Find("variables")->items;
  t << "binding " << ref;
  if (!type.IsEmpty()) t << " (" << type << ")";
  t << ", " << vars.size() << (vars.size() == 1 ? " variable\n" : " variables\n");
  for (const CRecord& v : vars) {
    t << "    " << Pad(v.Find("name")->strText, 12);
    TextPairs(t, v);
    t << "\n";
  }
}

}  // namespace

// Runs in a fixed order: open the knowledge base, load the web part and refresh, ask for the
// service, then work out why it failed or print it. Up to and including LoadWeb a failure is
// plain; after that it goes through failed, so that what the refresh missed is not lost.
int CmdGet(const COptions& o) {
  CKey key;
  CFailure f;
  if (!KeyArgs(o, key, f)) return Fail(o, f);
  CHost host;
  if (!host.Open(PathsOf(o), true, f)) return Fail(o, f);
  CUKDLDoc& doc = *host.Doc();
  // Must be asked before GetService, which can import the service and add it to the index; asked
  // later, a fresh import would look like an old entry. Only the yes or no is kept, not the
  // pointer, as the index may change in between.
  const bool bWasIndexed = FindEntry(doc, key) != nullptr;
  std::vector<CChange> refreshed;
  if (!LoadWeb(host, o, refreshed, f)) return Fail(o, f);
  // A web knowledge base that did not load does not end the command: a service the index knows can
  // still be answered.
  const bool bWebOK = host.WebState() == 0;
  const std::vector<CMissed> missed = NotReimported(host);
  const std::vector<CSource> sources = {{host.Paths().strLocal, doc.m_pLocalKB},
                                        {host.Paths().strWeb, doc.m_pWebKB},
                                        {host.Paths().strIndex, &doc}};
  WarnUTF8Sources({sources[0], sources[2]});

  // What the refresh did not re-import, on standard error (nothing when
  // all was).
  auto warnMissed = [&] {
    if (missed.empty()) return;
    CText n;
    TextMissedNote(n, missed);
    Warn(o, n);
  };
  // A failure after the refresh reports what the refresh did not re-import
  // too: on standard error before it, in JSON beside it.
  auto failed = [&](const CFailure& failure) {
    if (!o.bJson) {
      warnMissed();
      return Fail(o, failure);
    }
    // extra stays empty when nothing was missed, so the JSON has no "not_reimported" key in that
    // case.
    CRecord extra;
    if (!missed.empty()) extra.List("not_reimported", MissedRecords(missed));
    return Fail(o, failure, extra);
  };

  CWIDLService svc;
  const int r = doc.GetService(key.strName, key.strExtend, key.strProvider, svc);
  // Read straight after GetService, since it tells about the latest import only. It is needed on
  // success too: the service may have been imported while the index was not saved.
  const int nImport = doc.GetLastImportError();
  if (!r) {
    // The causes below are tried from the most specific to the most general, and their order
    // matters. UKDL_IMPORT_NOT_IN_WEB is let through here because it means an ordinary miss, not a
    // failed import.
    if (nImport != UKDL_IMPORT_OK && nImport != UKDL_IMPORT_NOT_IN_WEB) {
      const int nEdit = doc.m_pLocalKB ? doc.m_pLocalKB->GetLastEditError() : WIDL_EDIT_OK;
      return failed({EXIT_FILES, ImportFailureKind(nImport, nEdit),
                     "the web knowledge base has " + S(KeyOf(key)) + ", but it was not imported: " +
                         ImportFailureText(host, nImport, nEdit) + "; nothing was saved"});
    }
    // These are the library's message box texts, collected by CHost. In text mode they are printed
    // as they stand, without going through failed, which is why warnMissed is called by hand.
    if (!host.Messages().empty()) {
      if (o.bJson) return failed({EXIT_NOT_FOUND, "not-supported", host.Messages()});
      warnMissed();
      CText t;
      t << host.Messages() << "\n";
      int rc = PrintText(o, t, stderr);
      // A failure to print takes precedence over the status for the missing service.
      return rc ? rc : EXIT_NOT_FOUND;
    }
    if (FindEntry(doc, key)) {
      return failed({EXIT_NOT_FOUND, "no-definition",
                     S(KeyOf(key)) + " is in the index, but the local knowledge base " +
                         NativeToCP936(host.Paths().strLocal) + " holds no definition for it (see tarvik check)"});
    }
    // Without the web knowledge base it is not known whether the service exists there, so the
    // status is EXIT_FILES (3) and not the "not found" of the last case (1).
    if (!bWebOK) {
      return failed({EXIT_FILES, "web-failed", S(KeyOf(key)) + " is not in the index, and " + host.WebFailureText()});
    }
    return failed({EXIT_NOT_FOUND, "not-found", S(KeyOf(key)) + " is not in the index"});
  }

  const bool bImported = !bWasIndexed;
  // svc is filled in at this point, yet the command fails: the definition reached the local file,
  // but the index on disk does not record it.
  if (bImported && nImport == UKDL_IMPORT_INDEX_NOT_SAVED) {
    return failed({EXIT_FILES, "save-failed",
                   S(KeyOf(key)) + " was imported into the local knowledge base, but the index " +
                       NativeToCP936(host.Paths().strIndex) + " could not be saved (" + SaveFailureReason(doc) +
                       "); it will be imported again at the next request"});
  }
  // Looked up afresh because an import may have just created the entry. The version is copied out,
  // and an absent entry leaves it empty.
  const CUKDLService* entry = FindEntry(doc, key);
  const CString indexVersion = entry ? entry->m_strVersion : CString();

  // The result, rendered as JSON whole or as text.
  const CRecord service = ServiceRecord(svc, o.bShowSecrets);
  if (o.bJson) {
    CRecord result;
    // "ok" can be false while the service is still given in full: the request was answered, but
    // the refresh did not re-import everything. RefreshExit gets both the print result and missed
    // to settle the exit status.
    result.Bool("ok", missed.empty());
    if (!missed.empty()) result.Ascii("error", "not-reimported").Text("message", NotReimportedText(missed.size()));
    result.Ascii("source", bImported ? "imported" : "index");
    result.Text("index_version", indexVersion);
    result.Ascii("web_knowledge_base", bWebOK ? "loaded" : "failed");
    result.Record("service", service);
    result.List("refreshed", ChangeRecords(refreshed));
    if (!missed.empty()) result.List("not_reimported", MissedRecords(missed));
    CJson j;
    JsonRecord(j, result);
    return RefreshExit(PrintJson(j, sources), missed);
  }

  // Only a note, as the service was found; the same condition is a failure further up, when it was
  // not.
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
  warnMissed();
  CText t;
  t << KeyOf(key) << ": ";
  if (bImported) t << "imported from the web knowledge base into ";
  else t << "found in the index, defined in ";
  t.Native(host.Paths().strLocal) << "\n";
  t << "  version   " << svc.m_strVer;
  // Added only when the two differ: a definition at 1.2 with an index entry at 1.1 prints "1.2
  // (the index records 1.1)".
  if (indexVersion != svc.m_strVer) t << " (the index records " << indexVersion << ")";
  t << "\n";
  TextLines(t, service, "  ", 10);
  TextBinding(t, "input", svc.m_strInput, service);
  TextBinding(t, "output", svc.m_strOutput, service);
  return RefreshExit(PrintText(o, t, stdout, sources), missed);
}

}  // namespace tarvik_cli
