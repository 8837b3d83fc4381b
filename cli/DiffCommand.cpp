// diff: services added, removed and changed between two knowledge bases
// (or two indexes), field by field and variable by variable; bump: raises
// the version of each service diff finds changed with its version unchanged.
#include "cli/Commands.h"

#include "cli/Record.h"
#include "cli/StdStreams.h"
#include "cli/authoring/Check.h"
#include "cli/authoring/Diff.h"
#include "cli/authoring/Secrets.h"
#include "cli/authoring/UnifiedDiff.h"
#include "linedoc/XMLDoc.h"
#include "widl/WIDLNames.h"

namespace tarvik_cli {

namespace {

// Whether a changed field's values are masked: authuser, authpass and the
// value of a PASSWORD variable, unless secrets are shown by request.
bool Masked(const CFieldChange& f, bool bSecretVariable, bool bShowSecrets) {
  // The attribute names count as secret in whatever list they appear, while "value" counts only
  // when the caller says the variable is a password one. So "value" of an ordinary variable stays
  // readable. Each printer below, text or JSON, asks here, which keeps the two outputs masking the
  // same fields.
  return !bShowSecrets && (IsSecretServiceAttr(f.strName) || (bSecretVariable && f.strName == "value"));
}

// A value as the output shows it: masked when secret (and not shown by
// request), quoted otherwise, "(none)" when absent.
std::string Shown(const CString& v, bool bPresent, bool bMask) {
  // Absence is tested before masking, so a secret that is not there reads "(none)" and not as a
  // masked one. A value that is present but empty comes out as a pair of quotes, distinct from
  // "(none)".
  if (!bPresent) return "(none)";
  if (bMask) return kMaskedSecret;
  return "\"" + S(v) + "\"";
}

// Two layouts share this loop. For a change, each field gets a line of its own with old and new
// value. With bWhole the fields run on as " name=value" on the line the caller has begun, indent
// goes unused, and the caller must end the line.
void TextFields(CText& t, const std::vector<CFieldChange>& fields, const char* indent, bool bSecretVariable,
                bool bShowSecrets, bool bWhole = false) {
  for (const CFieldChange& f : fields) {
    const bool bMask = Masked(f, bSecretVariable, bShowSecrets);
    if (bWhole) {  // an added or removed item: its values as they stand
      // An added item has its values on the new side and a removed one on the old side, so bNew
      // picks the side that holds something. That is why Shown is told the value is present.
      t << " " << f.strName << "=" << Shown(f.bNew ? f.strNew : f.strOld, true, bMask);
      continue;
    }
    t << indent << Pad(f.strName, 10) << " ";
    // Neither side is printed for a secret: masked, both would look alike and the line would seem
    // to report no change.
    if (bMask) t << "changed (masked)";
    else t << Shown(f.strOld, f.bOld, false) << " -> " << Shown(f.strNew, f.bNew, false);
    t << "\n";
  }
}

// A changed variable lists its fields on lines two spaces deeper than its own heading. An added or
// removed one stays on a single line, such as: variable X added: value="1".
void TextVariables(CText& t, const std::vector<CVariableChange>& vars, const char* indent, bool bShowSecrets) {
  std::string deeper = std::string(indent) + "  ";
  for (const CVariableChange& v : vars) {
    t << indent << "variable " << v.strName << " " << v.strChange;
    if (v.strChange == "changed") {
      t << ":\n";
      TextFields(t, v.fields, deeper.c_str(), v.bPassword, bShowSecrets);
    } else {
      t << ":";
      std::vector<CFieldChange> rest;
      // The heading has just printed the variable's name, so the field "name" is dropped from the
      // one-line form. In a changed variable it is kept.
      for (const CFieldChange& f : v.fields)
        if (f.strName != "name") rest.push_back(f);
      TextFields(t, rest, "", v.bPassword, bShowSecrets, true);
      t << "\n";
    }
  }
}

// The changes as records, for the JSON: a field's old and new value
// (masked when secret and not shown by request, null when absent).
std::vector<CRecord> FieldRecords(const std::vector<CFieldChange>& fields, bool bSecretVariable, bool bShowSecrets) {
  std::vector<CRecord> r;
  for (const CFieldChange& f : fields) {
    const bool bMask = Masked(f, bSecretVariable, bShowSecrets);
    CRecord c;
    c.Text("field", f.strName);
    // The same order as in Shown: null for absent comes before the mask. A secret that was added
    // therefore gives null for "old" and the mask for "new", which the text form's "changed
    // (masked)" does not tell.
    auto side = [&](const char* key, bool bPresent, const CString& v) {
      if (!bPresent) c.Null(key);
      else if (bMask) c.Ascii(key, kMaskedSecret);
      else c.Text(key, v);
    };
    side("old", f.bOld, f.strOld);
    side("new", f.bNew, f.strNew);
    r.push_back(std::move(c));
  }
  return r;
}

std::vector<CRecord> VariableRecords(const std::vector<CVariableChange>& vars, bool bShowSecrets) {
  std::vector<CRecord> r;
  for (const CVariableChange& v : vars) {
    CRecord c;
    c.Ascii("change", v.strChange).Text("name", v.strName).Int("old_line", v.nOldLine).Int("new_line", v.nNewLine);
    // The password flag belongs to the variable and is handed on here; without it a password's
    // "value" would be written out in the clear.
    c.List("fields", FieldRecords(v.fields, v.bPassword, bShowSecrets));
    r.push_back(std::move(c));
  }
  return r;
}

CRecord ServiceRecord(const CServiceChange& s, bool bShowSecrets) {
  CRecord c;
  c.Ascii("change", s.strChange).Text("name", s.strName).Text("extend", s.strExtend).Text("provider", s.strProvider);
  // A line number of 0 means the service is not in that file. Its version is then null, so a
  // reader of the JSON can tell a missing service from one whose version is empty.
  if (s.nOldLine) c.Text("old_version", s.strOldVersion);
  else c.Null("old_version");
  if (s.nNewLine) c.Text("new_version", s.strNewVersion);
  else c.Null("new_version");
  c.Int("old_line", s.nOldLine).Int("new_line", s.nNewLine).Bool("version_unchanged", s.bVersionUnchanged);
  // False, because these are fields of a service and not of a variable: they are masked by
  // attribute name alone. Password values sit in the bindings' variables, which VariableRecords
  // handles.
  c.List("fields", FieldRecords(s.fields, false, bShowSecrets));
  std::vector<CRecord> bindings;
  for (const CBindingChange& bc : s.bindings) {
    CRecord b;
    b.Ascii("role", bc.strRole).Ascii("change", bc.strChange).Bool("missing_old", bc.bMissingOld);
    b.Bool("missing_new", bc.bMissingNew).Bool("reordered", bc.bReordered);
    b.List("fields", FieldRecords(bc.fields, false, bShowSecrets)).List("variables", VariableRecords(bc.variables, bShowSecrets));
    bindings.push_back(std::move(b));
  }
  c.List("bindings", std::move(bindings));
  return c;
}

// On false the failure has already been reported through Fail and rc holds the exit status, so the
// caller just returns rc. On true rc is left alone, and doc and kind are filled.
bool LoadFor(const COptions& o, const std::string& path, CXMLDoc& doc, std::string& kind, int& rc) {
  CFailure failure;
  if (!LoadInput(path, doc, failure)) {
    rc = Fail(o, failure);
    return false;
  }
  // A file can load well and still have some other root; the empty kind catches that here, so
  // callers deal with the two known kinds only.
  kind = DocumentKind(doc);
  if (kind.empty()) {
    rc = Fail(o, {EXIT_FILES, "wrong-kind",
                  PathText(path) + " is neither a WIDL knowledge base nor a UKDL index (no widl or ukdl root)"});
    return false;
  }
  return true;
}

// OLD and NEW loaded, at most one of them standard input.
bool LoadPair(const COptions& o, const char* pszCommand, CXMLDoc& a, CXMLDoc& b, std::string& ka, std::string& kb,
              int& rc) {
  if (o.args.size() != 2) {
    rc = Fail(o, {EXIT_USAGE, "usage",
                  std::string(pszCommand) + " takes two files: OLD NEW (see tarvik " + pszCommand + " --help)"});
    return false;
  }
  // Standard input can be read to its end only once, so the second document would find nothing
  // left. The test stands before both loads, so no input is consumed when it fails.
  if (IsStdStream(o.args[0]) && IsStdStream(o.args[1])) {
    rc = Fail(o, {EXIT_USAGE, "usage", std::string(pszCommand) + " reads standard input (-) once"});
    return false;
  }
  // NEW is not loaded once OLD has failed, so at most one failure is reported and rc belongs to
  // it.
  return LoadFor(o, o.args[0], a, ka, rc) && LoadFor(o, o.args[1], b, kb, rc);
}

}  // namespace

int CmdDiff(const COptions& o) {
  CXMLDoc a, b;
  std::string ka, kb;
  int rc = 0;
  if (!LoadPair(o, "diff", a, b, ka, kb, rc)) return rc;
  // DiffDocuments is given a single kind for both documents, so they must agree before it is
  // called.
  if (ka != kb)
    return Fail(o, {EXIT_USAGE, "wrong-kind",
                    PathText(o.args[0]) + " is a " + (ka == tarvik_widl::kTagWidl ? "WIDL knowledge base" : "UKDL index") +
                        " and " + PathText(o.args[1]) + " is not: diff compares two of one kind"});
  if (o.Has(OptionId::Unified)) {
    if (o.bJson) return Fail(o, {EXIT_USAGE, "usage", "diff --unified writes text hunks: --json cannot go with it"});
    // Compared with their secrets, shown masked: a changed secret is a
    // changed line, as diff without --unified reports it.
    const std::vector<std::string> shownA = ShownLines(a, o.bShowSecrets), shownB = ShownLines(b, o.bShowSecrets);
    const std::string hunks = UnifiedDiff(ShownLines(a, true), ShownLines(b, true),
                                          IsStdStream(o.args[0]) ? "-" : o.args[0], o.args[1], 3, &shownA, &shownB);
    if (!hunks.empty() && !WriteStdout(hunks.data(), hunks.size()))
      return Fail(o, {EXIT_FILES, "write-failed", "cannot write the diff to standard output"});
    return hunks.empty() ? EXIT_OK : EXIT_NOT_FOUND;
  }
  const CDocumentDiff d = DiffDocuments(a, b, ka);
  const bool bShow = o.bShowSecrets;
  size_t added = 0, removed = 0, changed = 0, unraised = 0;
  // The conditional yields one of the three counters itself, which is then incremented; whatever
  // is neither added nor removed counts as changed. The unraised count overlaps these: two changed
  // services, one with its version left alone, give changed 2 and unraised 1.
  for (const CServiceChange& s : d.services) {
    (s.strChange == "added" ? added : s.strChange == "removed" ? removed : changed)++;
    if (s.bVersionUnchanged) ++unraised;
  }
  // Files that differ give 1; --strict also makes a change that clients
  // would never take a failure of the comparison ("ok": false), for checks
  // before publishing.
  const bool bStrictFails = o.Has(OptionId::Strict) && unraised > 0;
  // Differing files and a strict failure share one exit status. The JSON tells them apart: a plain
  // difference has "ok" true and "same" false, a strict failure has "ok" false.
  const int status = d.Same() && !bStrictFails ? EXIT_OK : EXIT_NOT_FOUND;

  if (o.bJson) {
    CRecord result;
    result.Bool("ok", !bStrictFails).Bool("same", d.Same()).Ascii("kind", ka);
    result.Native("old", o.args[0]).Native("new", o.args[1]).List("root", FieldRecords(d.root, false, bShow));
    // Only an index has these two parts, so for a knowledge base the keys are left out of the JSON
    // altogether, not written as empty lists.
    if (ka == "ukdl") {
      result.List("auth", FieldRecords(d.auth, false, bShow)).List("query", VariableRecords(d.query, bShow));
    }
    std::vector<CRecord> services;
    for (const CServiceChange& s : d.services) services.push_back(ServiceRecord(s, bShow));
    result.List("services", std::move(services));
    result.Int("added", static_cast<long long>(added)).Int("removed", static_cast<long long>(removed));
    result.Int("changed", static_cast<long long>(changed)).Int("version_unchanged", static_cast<long long>(unraised));
    result.Bool("strict", o.Has(OptionId::Strict));
    CJson j;
    JsonRecord(j, result);
    const int printed = PrintJson(j);
    // A failed write outranks the result of the comparison: the status must not say "same" or
    // "differs" when the output never got out.
    return printed ? printed : status;
  }

  CText t;
  if (!d.root.empty()) {
    t << "root (" << ka << " line):\n";
    TextFields(t, d.root, "  ", false, bShow);
  }
  if (!d.auth.empty()) {
    t << "auth line:\n";
    TextFields(t, d.auth, "  ", false, bShow);
  }
  if (!d.query.empty()) {
    t << "query form:\n";
    TextVariables(t, d.query, "  ", bShow);
  }
  for (const CServiceChange& s : d.services) {
    t << s.strChange << " " << KeyText(s.strName, s.strExtend, s.strProvider) << "  ";
    // The order of the tests matters: an added service has only a new version and a removed one
    // only an old version, so both are settled before the two are compared. After that, a raised
    // version prints as "0100 -> 0101", and equal ones get the warning only if bVersionUnchanged
    // is set.
    if (s.strChange == "added") t << s.strNewVersion;
    else if (s.strChange == "removed") t << s.strOldVersion;
    else if (s.strOldVersion != s.strNewVersion) t << s.strOldVersion << " -> " << s.strNewVersion;
    else if (s.bVersionUnchanged)
      t << s.strNewVersion << " (changed, version unchanged: clients holding " << s.strNewVersion
        << " keep the old definition)";
    else t << s.strNewVersion << " (version unchanged)";
    t << "\n";
    // A removed service gets its heading and no details in the text. The JSON still lists what its
    // record holds.
    if (s.strChange == "removed") continue;
    // For a changed service the version field is left out, since the heading has shown it already.
    // The field's name depends on the kind of document, hence the choice in the test.
    std::vector<CFieldChange> fields;
    for (const CFieldChange& f : s.fields)
      if (s.strChange == "added" || f.strName != (ka == tarvik_widl::kTagWidl ? tarvik_widl::kAttrVer : "version")) fields.push_back(f);
    // An added service has no old values to compare with, so its fields go on one line in the
    // bWhole form, and the line is ended here.
    if (s.strChange == "added") {
      t << " ";
      TextFields(t, fields, "", false, bShow, true);
      t << "\n";
    } else {
      TextFields(t, fields, "  ", false, bShow);
    }
    for (const CBindingChange& bc : s.bindings) {
      t << "  " << bc.strRole << " binding " << bc.strChange;
      if (bc.bMissingOld) t << " (the old file has no binding line of that name)";
      if (bc.bMissingNew) t << " (the new file has no binding line of that name)";
      if (bc.strChange == "changed") {
        t << ":\n";
        TextFields(t, bc.fields, "    ", false, bShow);
      } else {
        t << ":";
        TextFields(t, bc.fields, "", false, bShow, true);
        t << "\n";
      }
      // Called for added and removed bindings too, so their variables are listed under the
      // one-line heading, each by its own change.
      TextVariables(t, bc.variables, "    ", bShow);
      // Order is reported apart from the fields, as a binding can hold the same variables with the
      // same values and still differ in their sequence.
      if (bc.bReordered) t << "    variables in another order\n";
    }
  }
  // The counts and the advice are notes: --quiet leaves the changes alone.
  if (o.bQuiet) {
  } else if (d.Same()) {
    t << "no differences\n";
  } else {
    // The total covers services alone. When the difference lies elsewhere, such as in the root
    // line, this reads "0 services differ" below the section that shows it.
    const size_t n = d.services.size();
    t << n << (n == 1 ? " service differs" : " services differ") << ": " << added << " added, " << removed
      << " removed, " << changed << " changed\n";
  }
  if (unraised && !o.bQuiet)
    t << unraised << (unraised == 1 ? " service changed" : " services changed")
      << " with the version unchanged: raise it with tarvik bump OLD NEW before signing\n";
  const int printed = PrintText(o, t);
  return printed ? printed : status;
}

// NEW is both read and saved back, so it has to be a file; OLD is only read and may be standard
// input. The size test keeps args[1] from being read when it is not there, and a wrong number of
// arguments is left for LoadPair to report.
int CmdBump(const COptions& o) {
  if (o.args.size() == 2 && IsStdStream(o.args[1]))
    return Fail(o, {EXIT_USAGE, "usage", "bump raises the versions in the file NEW, which cannot be standard input"});
  CXMLDoc a, b;
  std::string ka, kb;
  int rc = 0;
  if (!LoadPair(o, "bump", a, b, ka, kb, rc)) return rc;
  // One index among the two is enough to refuse. The message names the first file that is not a
  // knowledge base, OLD before NEW.
  if (ka != tarvik_widl::kTagWidl || kb != tarvik_widl::kTagWidl)
    return Fail(o, {EXIT_USAGE, "wrong-kind", "bump raises versions in WIDL knowledge bases; " +
                                                  NativeToCP936(o.args[ka != tarvik_widl::kTagWidl ? 0 : 1]) + " is a UKDL index"});
  std::vector<CVersionBump> bumps;
  // The versions are raised in the loaded document b; the file changes only at SaveXMLDoc below.
  // Leaving in between on a failure makes the command all or nothing: one version that cannot be
  // raised keeps the others from being saved as well.
  const bool bRaised = BumpVersions(a, b, bumps);
  if (!bRaised) {
    std::string text = NativeToCP936(o.args[1]) + ": these versions cannot be raised (four digits below 9999 can):";
    // The list may also hold services whose version could be raised. An empty strNew marks those
    // that could not, such as one at "9999", and only they are named.
    for (const CVersionBump& v : bumps)
      if (v.strNew.IsEmpty())
        text += "\n  line " + std::to_string(v.nLine) + ": " + S(KeyText(v.strName, v.strExtend, v.strProvider)) +
                " ver=\"" + S(v.strOld) + "\"";
    return Fail(o, {EXIT_NOT_FOUND, "version-not-raisable", text + "\nnothing was written"});
  }
  // With nothing to raise the save is skipped, so NEW is not rewritten. The report of raised
  // versions comes after this point, so it is never printed for a save that failed.
  if (!bumps.empty() && !b.SaveXMLDoc())
    return Fail(o, {EXIT_FILES, "save-failed",
                    WriteFailureText(o.args[1], b) + "; it is as it was"});
  // Nothing to raise is a success here as well: "raised" is then an empty array, and --quiet has
  // no say in it.
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("old").Native(o.args[0]).Key("new").Native(o.args[1]);
    j.Key("raised").BeginArray();
    for (const CVersionBump& v : bumps) {
      j.BeginObject().Field("name", v.strName).Field("extend", v.strExtend).Field("provider", v.strProvider);
      j.Key("line").Int(v.nLine).Field("old_version", v.strOld).Field("new_version", v.strNew).EndObject();
    }
    j.EndArray().EndObject();
    return PrintJson(j);
  }
  CText t;
  // Under --quiet this case prints nothing and gives EXIT_OK, since the sentence is only a note.
  if (bumps.empty()) {
    if (o.bQuiet) return EXIT_OK;
    t << "nothing to raise: every service of ";
    t.Native(o.args[1]) << " that differs from ";
    t.Native(o.args[0]) << " has a new version\n";
    return PrintText(o, t);
  }
  // These lines are the result of the command and stay under --quiet; only the total after them is
  // dropped.
  for (const CVersionBump& v : bumps)
    t << KeyText(v.strName, v.strExtend, v.strProvider) << "  " << v.strOld << " -> " << v.strNew << "\n";
  if (!o.bQuiet) {
    t << "raised " << bumps.size() << (bumps.size() == 1 ? " version" : " versions") << " in ";
    t.Native(o.args[1]) << "\n";
  }
  return PrintText(o, t);
}

}  // namespace tarvik_cli
