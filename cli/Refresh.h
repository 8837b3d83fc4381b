// Index snapshots, and the refresh the library makes when the web
// knowledge base has loaded: which indexed services it re-imported, and
// whether it saved the index.
#pragma once

#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Host.h"
#include "cli/Options.h"
#include "cli/Output.h"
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

// True when the index file holds what the document holds in memory, that
// is, when the library's saves of it (which it does not report) succeeded.
bool IndexSaved(const CHost& host, const CUKDLDoc& doc);

// The changes as a JSON array, and as text lines "KEY  OLD -> NEW".
void JsonChanges(CJson& j, const std::vector<CChange>& changes);
void TextChanges(CText& t, const std::vector<CChange>& changes, const char* indent);

// Waits for the web knowledge base (until o.deadline, progress on a
// terminal); then the services the library refreshed on the way. false
// with failure set when the refreshed index was not saved. When the web
// knowledge base has not loaded by the deadline, it reports that and ends
// the process (QuitNow) without saving anything.
bool LoadWeb(CHost& host, const COptions& o, std::vector<CChange>& refreshed, CFailure& failure);

// Prints what update prints for the refresh: the re-imported services with
// their old and new versions, or that every one is up to date.
int PrintReimported(const COptions& o, const CHost& host, const std::vector<CChange>& changes);

}  // namespace tarvik_cli
