/*
 * Finds out what a refresh from the web knowledge base did to the index, and reports it. LoadWeb
 * waits for the host's own loading and RefreshFrom installs a given document; both take Entries
 * before and after and let Changes compare them. What failed is read afterwards from the failure
 * list the index document keeps, by NotReimported for the report and by IndexSavedByRefresh for
 * the return value. The record and text functions render both lists, and PrintReimported combines
 * them into the command's output and exit status.
 */
#include "cli/Refresh.h"

#include "cli/authoring/Check.h"
#include "cli/Report.h"
#include "cli/Terminal.h"

namespace tarvik_cli {

namespace {

// false with failure set when the last refresh says the index file does
// not record some of its imports.
bool IndexSavedByRefresh(const CHost& host, CFailure& failure) {
  const CUKDLDoc& doc = *host.Doc();
  // Looks only for the one reason that concerns the index file and stops at the first; failures of
  // other reasons do not make this false and are left to NotReimported.
  for (int i = 0; i < doc.GetRefreshFailureCount(); ++i) {
    const CUKDLRefreshFailure* f = doc.GetRefreshFailure(i);
    if (f == nullptr || f->m_nReason != UKDL_IMPORT_INDEX_NOT_SAVED) continue;
    failure = {EXIT_FILES, "save-failed",
               "the library refreshed services from the web knowledge base but could not save the index " +
                   NativeToCP936(host.Paths().strIndex) + " (" + SaveFailureReason(doc) + ")"};
    return false;
  }
  return true;
}

}  // namespace

std::vector<CEntry> Entries(const CUKDLDoc& doc) {
  std::vector<CEntry> r;
  for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
    auto* e = static_cast<CUKDLService*>(doc.m_arrServices.GetAt(i));
    r.push_back({e->m_strName, e->m_strExtend, e->m_strProvider, e->m_strVersion});
  }
  return r;
}

bool SameKey(const CEntry& a, const CEntry& b) {
  return a.strName == b.strName && a.strExtend == b.strExtend && a.strProvider == b.strProvider;
}

// Compares the key exactly, so a caller must bring it in the case the index uses. The first match
// is returned; it belongs to doc.
const CUKDLService* FindEntry(const CUKDLDoc& doc, const CKey& k) {
  for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
    auto* e = static_cast<CUKDLService*>(doc.m_arrServices.GetAt(i));
    if (e->m_strName == k.strName && e->m_strExtend == k.strExtend && e->m_strProvider == k.strProvider) return e;
  }
  return nullptr;
}

// Pairs each entry of after with the first unpaired entry of before that has its key. An entry
// found on one side only is no change.
std::vector<CChange> Changes(const std::vector<CEntry>& before, const std::vector<CEntry>& after) {
  std::vector<CChange> r;
  // Needed when a key occurs twice: with versions 1 and 2 before and 1 and 3 after, the second
  // pair gives the change 2 -> 3. Without the marks the second entry would meet version 1 again
  // and be reported as 1 -> 3.
  std::vector<bool> used(before.size(), false);
  for (const CEntry& a : after) {
    for (size_t i = 0; i < before.size(); ++i) {
      if (used[i] || !SameKey(before[i], a)) continue;
      used[i] = true;
      if (before[i].strVersion != a.strVersion) r.push_back({a, before[i].strVersion});
      // Also reached when the versions are equal: the entry has found its partner and must not
      // take another.
      break;
    }
  }
  return r;
}

// The fields carry no label, so TextLines and TextPairs would show none of them; the text form is
// TextChanges.
std::vector<CRecord> ChangeRecords(const std::vector<CChange>& changes) {
  std::vector<CRecord> r;
  for (const CChange& c : changes) {
    CRecord row;
    row.Text("name", c.entry.strName).Text("extend", c.entry.strExtend).Text("provider", c.entry.strProvider);
    row.Text("old", c.strOld).Text("new", c.entry.strVersion);
    r.push_back(std::move(row));
  }
  return r;
}

void TextChanges(CText& t, const std::vector<CChange>& changes, const char* indent) {
  for (const CChange& c : changes)
    t << indent << KeyText(c.entry.strName, c.entry.strExtend, c.entry.strProvider) << "  " << c.strOld << " -> "
      << c.entry.strVersion << "\n";
}

// A return of false means that the index was not saved, and refreshed is filled even then. A
// failed wait does not come back to the caller: the process ends here with the failure's exit
// status.
bool LoadWeb(CHost& host, const COptions& o, std::vector<CChange>& refreshed, CFailure& failure) {
  // Taken before the wait, because the refresh happens during it; afterwards the old versions
  // could no longer be read from the index.
  std::vector<CEntry> before = Entries(*host.Doc());
  if (!host.WaitForWebKB(o.deadline, o.nWait, !o.bJson && !o.bQuiet && StderrIsTerminal(), failure)) {
    // The loader may still be parsing, and ending the document would wait
    // for it: report, and end here, saving nothing.
    Fail(o, failure);
    QuitNow(failure.nExit);
  }
  refreshed = Changes(before, Entries(*host.Doc()));
  return IndexSavedByRefresh(host, failure);
}

// Takes over web: the document that doc held is deleted and doc keeps the new one. Pointers into
// the old web document are invalid after this call.
bool RefreshFrom(CHost& host, std::unique_ptr<CWIDLDoc> web, std::vector<CChange>& refreshed, CFailure& failure) {
  CUKDLDoc& doc = *host.Doc();
  const std::vector<CEntry> before = Entries(doc);
  delete doc.m_pWebKB;
  doc.m_pWebKB = web.release();
  doc.m_nWebKBState = 0;
  // Has to come after the pointer and the state are set, since it works on the web document doc
  // holds at that moment, and after before was taken.
  doc.UpdateKB();
  refreshed = Changes(before, Entries(doc));
  return IndexSavedByRefresh(host, failure);
}

// nEditError counts only for a refused import, where it separates a file that is not WIDL from
// other refusals. A failed save of the local file and of the index share one word;
// ImportFailureText tells them apart.
const char* ImportFailureKind(int nReason, int nEditError) {
  switch (nReason) {
    case UKDL_IMPORT_NO_KB: return "no-kb";
    case UKDL_IMPORT_NOT_IN_WEB: return "not-in-web";
    case UKDL_IMPORT_REFUSED: return nEditError == WIDL_EDIT_NO_ROOT ? "not-widl" : "import-refused";
    case UKDL_IMPORT_LOCAL_NOT_SAVED:
    case UKDL_IMPORT_INDEX_NOT_SAVED: return "save-failed";
    case UKDL_IMPORT_NO_MEMORY: return "no-memory";
    default: return "import-failed";
  }
}

// Paths are converted first, so the whole text is in code page 936. The document may be null, as
// may its local knowledge base: the reason in parentheses is then empty.
std::string ImportFailureText(const CHost& host, int nReason, int nEditError) {
  const std::string index = NativeToCP936(host.Paths().strIndex), local = NativeToCP936(host.Paths().strLocal);
  const CUKDLDoc* doc = host.Doc();
  switch (nReason) {
    case UKDL_IMPORT_NO_KB: return "there is no web or no local knowledge base";
    case UKDL_IMPORT_NOT_IN_WEB: return "the web knowledge base has no definition with exactly this key";
    case UKDL_IMPORT_REFUSED:
      switch (nEditError) {
        case WIDL_EDIT_NO_ROOT:
          return "the local knowledge base " + local + " is not a WIDL knowledge base (it has no widl root line)";
        case WIDL_EDIT_NO_LINES: return "the local knowledge base " + local + " has no lines";
        case WIDL_EDIT_NO_BINDING_NUMBER:
          return "the local knowledge base " + local +
                 " has no free binding number left (it holds 9998 service lines or more)";
        default: return "the local knowledge base " + local + " refused the definition";
      }
    case UKDL_IMPORT_LOCAL_NOT_SAVED:
      return "the local knowledge base " + local + " could not be saved (" +
             (doc && doc->m_pLocalKB ? SaveFailureReason(*doc->m_pLocalKB) : std::string()) + ")";
    case UKDL_IMPORT_INDEX_NOT_SAVED:
      return "the index " + index + " could not be saved (" + (doc ? SaveFailureReason(*doc) : std::string()) + ")";
    case UKDL_IMPORT_NO_MEMORY: return "memory ran out";
    default: return "the import failed";
  }
}

// Has no prefix or closing punctuation, because it serves both as the JSON message and inside the
// line of TextMissedNote: 1 gives "1 outdated service was not re-imported".
std::string NotReimportedText(size_t n) {
  return std::to_string(n) + (n == 1 ? " outdated service was" : " outdated services were") + " not re-imported";
}

// Lists the failures of the last refresh whatever their reason, with the indexed version and the
// one the web offered. Without a document the list is empty, which callers read as nothing missed.
std::vector<CMissed> NotReimported(const CHost& host) {
  std::vector<CMissed> r;
  const CUKDLDoc* doc = host.Doc();
  if (!doc) return r;
  for (int i = 0; i < doc->GetRefreshFailureCount(); ++i) {
    const CUKDLRefreshFailure* f = doc->GetRefreshFailure(i);
    if (!f) continue;
    r.push_back({{f->m_strName, f->m_strExtend, f->m_strProvider, f->m_strVersion},
                 f->m_strWebVersion,
                 ImportFailureKind(f->m_nReason, f->m_nEditError),
                 ImportFailureText(host, f->m_nReason, f->m_nEditError)});
  }
  return r;
}

std::vector<CRecord> MissedRecords(const std::vector<CMissed>& missed) {
  std::vector<CRecord> r;
  for (const CMissed& m : missed) {
    CRecord row;
    row.Text("name", m.entry.strName).Text("extend", m.entry.strExtend).Text("provider", m.entry.strProvider);
    row.Text("old", m.entry.strVersion).Text("new", m.strWebVersion);
    // The kind is a fixed ASCII word, but the message may hold a path converted to code page 936
    // and so must go in as Text.
    row.Ascii("error", m.strKind).Text("message", m.strReason);
    r.push_back(std::move(row));
  }
  return r;
}

void TextMissed(CText& t, const std::vector<CMissed>& missed, const char* indent) {
  for (const CMissed& m : missed)
    t << indent << KeyText(m.entry.strName, m.entry.strExtend, m.entry.strProvider) << "  " << m.entry.strVersion
      << " -> " << m.strWebVersion << " not re-imported: " << m.strReason << "\n";
}

void TextMissedNote(CText& t, const std::vector<CMissed>& missed) {
  if (missed.empty()) return;
  t << "tarvik: " << NotReimportedText(missed.size()) << ":\n";
  TextMissed(t, missed, "  ");
}

// The list of changes is present even when empty, whereas error, message and not_reimported appear
// only if something was missed. "ok" is left to the caller, which puts it in front.
CRecord RefreshRecord(const char* pszChangesKey, const std::vector<CChange>& changes,
                      const std::vector<CMissed>& missed) {
  CRecord r;
  if (!missed.empty()) r.Ascii("error", "not-reimported").Text("message", NotReimportedText(missed.size()));
  r.List(pszChangesKey, ChangeRecords(changes));
  if (!missed.empty()) r.List("not_reimported", MissedRecords(missed));
  return r;
}

// A failed output comes first; otherwise a single missed service is enough for EXIT_FILES, even if
// others were re-imported.
int RefreshExit(int nPrinted, const std::vector<CMissed>& missed) {
  return nPrinted ? nPrinted : (missed.empty() ? EXIT_OK : EXIT_FILES);
}

// JSON carries changes and misses in one document on standard output. In text the misses go to
// standard error, so standard output holds only what was done.
int PrintReimported(const COptions& o, const CHost& host, const std::vector<CChange>& changes,
                    const std::vector<CMissed>& missed) {
  const std::vector<CSource> sources = {{host.Paths().strIndex, host.Doc()}};
  if (o.bJson) {
    CJson j;
    JsonRecord(j, CRecord().Bool("ok", missed.empty()).Append(RefreshRecord("reimported", changes, missed)));
    return RefreshExit(PrintJson(j, sources), missed);
  }
  if (!missed.empty()) {
    CText n;
    TextMissedNote(n, missed);
    // The result of this print is not used; the exit status follows the print to standard output
    // and the misses.
    PrintText(o, n, stderr, sources);
  }
  CText t;
  // "Up to date" may be said only if nothing was missed either: with no changes and 2 misses the
  // text is "no service was re-imported".
  if (changes.empty() && missed.empty()) {
    t << "every indexed service is up to date with the web knowledge base\n";
  } else if (changes.empty()) {
    t << "no service was re-imported\n";
  } else {
    t << "re-imported from the web knowledge base (old -> new version):\n";
    TextChanges(t, changes, "  ");
    t << changes.size() << (changes.size() == 1 ? " service re-imported\n" : " services re-imported\n");
  }
  return RefreshExit(PrintDone(o, t, stdout, sources), missed);
}

}  // namespace tarvik_cli
