#include "cli/Refresh.h"

#include "cli/Check.h"
#include "cli/Report.h"
#include "cli/Terminal.h"
#include "linedoc/XMLDoc.h"

namespace tarvik_cli {

namespace {

// The service lines of the index file on disk, read afresh.
bool EntriesOnDisk(const std::string& path, std::vector<CEntry>& out) {
  CXMLDoc doc;
  if (doc.LoadXMLDoc(path.c_str()) != XMLDOC_LOAD_OK) return false;
  for (int i = 0; i < doc.m_arrLines.GetSize(); ++i) {
    auto* l = static_cast<CXMLLine*>(doc.m_arrLines.GetAt(i));
    if (!l->IsElementOK("service")) continue;
    out.push_back({l->GetAttrValue("name"), l->GetAttrValue("extend"), l->GetAttrValue("provider"),
                   l->GetAttrValue("version")});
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

const CUKDLService* FindEntry(const CUKDLDoc& doc, const CKey& k) {
  for (int i = 0; i < doc.m_arrServices.GetSize(); ++i) {
    auto* e = static_cast<CUKDLService*>(doc.m_arrServices.GetAt(i));
    if (e->m_strName == k.strName && e->m_strExtend == k.strExtend && e->m_strProvider == k.strProvider) return e;
  }
  return nullptr;
}

std::vector<CChange> Changes(const std::vector<CEntry>& before, const std::vector<CEntry>& after) {
  std::vector<CChange> r;
  std::vector<bool> used(before.size(), false);
  for (const CEntry& a : after) {
    for (size_t i = 0; i < before.size(); ++i) {
      if (used[i] || !SameKey(before[i], a)) continue;
      used[i] = true;
      if (before[i].strVersion != a.strVersion) r.push_back({a, before[i].strVersion});
      break;
    }
  }
  return r;
}

bool IndexSaved(const CHost& host, const CUKDLDoc& doc) {
  std::vector<CEntry> disk;
  if (!EntriesOnDisk(host.Paths().strIndex, disk)) return false;
  std::vector<CEntry> mem = Entries(doc);
  if (disk.size() != mem.size()) return false;
  for (size_t i = 0; i < disk.size(); ++i)
    if (!SameKey(disk[i], mem[i]) || disk[i].strVersion != mem[i].strVersion) return false;
  return true;
}

void JsonChanges(CJson& j, const std::vector<CChange>& changes) {
  j.BeginArray();
  for (const CChange& c : changes) {
    j.BeginObject()
        .Field("name", c.entry.strName)
        .Field("extend", c.entry.strExtend)
        .Field("provider", c.entry.strProvider)
        .Field("old", c.strOld)
        .Field("new", c.entry.strVersion)
        .EndObject();
  }
  j.EndArray();
}

void TextChanges(CText& t, const std::vector<CChange>& changes, const char* indent) {
  for (const CChange& c : changes)
    t << indent << KeyText(c.entry.strName, c.entry.strExtend, c.entry.strProvider) << "  " << c.strOld << " -> "
      << c.entry.strVersion << "\n";
}

bool LoadWeb(CHost& host, const COptions& o, std::vector<CChange>& refreshed, CFailure& failure) {
  std::vector<CEntry> before = Entries(*host.Doc());
  if (!host.WaitForWebKB(o.deadline, o.nWait, !o.bJson && StderrIsTerminal(), failure)) {
    // The loader may still be parsing, and ending the document would wait
    // for it: report, and end here, saving nothing.
    Fail(o, failure);
    QuitNow(failure.nExit);
  }
  refreshed = Changes(before, Entries(*host.Doc()));
  if (!refreshed.empty() && !IndexSaved(host, *host.Doc())) {
    failure = {EXIT_FILES, "save-failed",
               "the library refreshed services from the web knowledge base but could not save the index " +
                   NativeToCP936(host.Paths().strIndex)};
    return false;
  }
  return true;
}

int PrintReimported(const COptions& o, const CHost& host, const std::vector<CChange>& changes) {
  const std::vector<CSource> sources = {{host.Paths().strIndex, host.Doc()}};
  if (o.bJson) {
    CJson j;
    j.BeginObject().Key("ok").Bool(true).Key("reimported");
    JsonChanges(j, changes);
    j.EndObject();
    return PrintJson(j, sources);
  }
  CText t;
  if (changes.empty()) {
    t << "every indexed service is up to date with the web knowledge base\n";
  } else {
    t << "re-imported from the web knowledge base (old -> new version):\n";
    TextChanges(t, changes, "  ");
    t << changes.size() << (changes.size() == 1 ? " service re-imported\n" : " services re-imported\n");
  }
  return PrintText(o, t, stdout, sources);
}

}  // namespace tarvik_cli
