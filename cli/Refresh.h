// Index snapshots, and the refresh the library makes when the web
// knowledge base has loaded: which indexed services it re-imported, and
// whether it saved the index.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Host.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/Report.h"
#include "ukdl/UKDLDoc.h"

namespace tarvik_cli {

struct CEntry {
  CString strName, strExtend, strProvider, strVersion;
};

// The index entries in memory, in order.
std::vector<CEntry> Entries(const CUKDLDoc& doc);
bool SameKey(const CEntry& a, const CEntry& b);
const CUKDLService* FindEntry(const CUKDLDoc& doc, const CKey& k);

struct CChange {
  CEntry entry;  // with the new version
  CString strOld;
};

// The entries whose version changed from before to after; entries with the
// same key are paired in order.
std::vector<CChange> Changes(const std::vector<CEntry>& before, const std::vector<CEntry>& after);

// The changes as records {name, extend, provider, old, new}, and as text
// lines "KEY  OLD -> NEW".
std::vector<CRecord> ChangeRecords(const std::vector<CChange>& changes);
void TextChanges(CText& t, const std::vector<CChange>& changes, const char* indent);

// Waits for the web knowledge base (until o.deadline, progress on a
// terminal); then the services the library refreshed on the way. false
// with failure set when the refresh could not save the index (the library
// reports it among the entries of its refresh). When the web
// knowledge base has not loaded by the deadline, it reports that and ends
// the process (QuitNow) without saving anything.
bool LoadWeb(CHost& host, const COptions& o, std::vector<CChange>& refreshed, CFailure& failure);
// As LoadWeb, for an index opened without its loader (CHost::Open with
// bWebPart false) and a web knowledge base already loaded and parsed: web
// becomes the index's web knowledge base, which then refreshes as the
// loader's completion would have it refresh.
bool RefreshFrom(CHost& host, std::unique_ptr<CWIDLDoc> web, std::vector<CChange>& refreshed, CFailure& failure);

// Why an import from the web knowledge base did not happen (a UKDL_IMPORT_
// reason, with UKDL_IMPORT_REFUSED the local knowledge base's WIDL_EDIT_
// error): a short kind for JSON ("not-widl", "import-refused",
// "save-failed", "no-memory", "not-in-web", "no-kb") and a sentence in
// code page 936 naming the file and, for a save, why it failed.
const char* ImportFailureKind(int nReason, int nEditError);
std::string ImportFailureText(const CHost& host, int nReason, int nEditError);

// An outdated entry the library's refresh did not re-import.
struct CMissed {
  CEntry entry;  // with the version the index records
  CString strWebVersion;
  std::string strKind, strReason;
};

// "N outdated service(s) was/were not re-imported".
std::string NotReimportedText(size_t n);

// The outdated entries the last refresh did not re-import, with why.
std::vector<CMissed> NotReimported(const CHost& host);

// As records {name, extend, provider, old, new, error, message}, and as
// text lines "KEY  OLD -> NEW not re-imported: REASON".
std::vector<CRecord> MissedRecords(const std::vector<CMissed>& missed);
void TextMissed(CText& t, const std::vector<CMissed>& missed, const char* indent);

// The note on them in text: "tarvik: N outdated services were not
// re-imported:" and a line for each (TextMissed), nothing when none.
void TextMissedNote(CText& t, const std::vector<CMissed>& missed);
// The parts of a JSON report that say what a refresh did, as the fields of
// a record: "error" and "message" when an entry was not re-imported, the
// changes under pszChangesKey, the entries not re-imported under
// "not_reimported" (when any).
CRecord RefreshRecord(const char* pszChangesKey, const std::vector<CChange>& changes,
                      const std::vector<CMissed>& missed);
// The exit status of a report printed with status nPrinted: its failure, or
// 3 (EXIT_FILES) when some outdated entry was not re-imported.
int RefreshExit(int nPrinted, const std::vector<CMissed>& missed);

// Prints what update prints for the refresh: the re-imported services with
// their old and new versions, or that every one is up to date; then the
// outdated ones it could not re-import, with why (exit 3 when there are).
int PrintReimported(const COptions& o, const CHost& host, const std::vector<CChange>& changes,
                    const std::vector<CMissed>& missed = {});

}  // namespace tarvik_cli
