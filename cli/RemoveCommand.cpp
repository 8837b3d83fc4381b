// remove: delete a service from the index (every entry of its key) and
// from the local knowledge base.
#include "cli/Commands.h"

namespace tarvik_cli {

int CmdRemove(const COptions& o) {
  CKey key;
  CFailure f;
  if (!KeyArgs(o, key, f)) return Fail(o, f);
  CHost host;
  if (!host.Open(PathsOf(o), false, f)) return Fail(o, f);
  CUKDLDoc& doc = *host.Doc();
  CWIDLDoc& kb = *doc.m_pLocalKB;
  const std::string index = NativeToCP936(host.Paths().strIndex), local = NativeToCP936(host.Paths().strLocal);
  if (!FindEntry(doc, key))
    return Fail(o, {EXIT_NOT_FOUND, "not-found", S(KeyOf(key)) + " is not in the index " + index + "; nothing was changed"});
  if (!kb.GetService(key.strName, key.strExtend, key.strProvider))
    return Fail(o, {EXIT_NOT_FOUND, "not-found",
                    S(KeyOf(key)) + " is in the index but not in the local knowledge base " + local +
                        "; nothing was changed"});

  // Every entry of the key goes: one left behind would have no definition.
  CUKDLService entry;
  entry.m_strName = key.strName;
  entry.m_strExtend = key.strExtend;
  entry.m_strProvider = key.strProvider;
  const int nEntries = doc.DelServiceAll(&entry);
  // Each deletion removes one definition, so the loop ends.
  int nDefinitions = 0;
  for (int n = kb.m_arrServices.GetSize(); n > 0 && kb.GetService(key.strName, key.strExtend, key.strProvider); --n) {
    if (!kb.DelService(key.strName, key.strExtend, key.strProvider)) break;
    ++nDefinitions;
  }
  if (FindEntry(doc, key) || nDefinitions == 0)
    return Fail(o, {EXIT_NOT_FOUND, "not-deleted", "the library could not delete " + S(KeyOf(key)) + "; nothing was saved"});
  // The index first: a definition left behind in the local knowledge base
  // is harmless, an index entry without its definition is not.
  if (!doc.SaveXMLDoc())
    return Fail(o, {EXIT_FILES, "save-failed",
                    "cannot save the index " + index + " (" + SaveFailureReason(doc) + "); nothing was changed"});
  if (!kb.SaveXMLDoc())
    return Fail(o, {EXIT_FILES, "save-failed",
                    "the index " + index + " no longer lists " + S(KeyOf(key)) + ", but the local knowledge base " +
                        local + " could not be saved (" + SaveFailureReason(kb) + ") and still holds its definition"});
  if (o.bJson) {
    CRecord removed;
    removed.Text("name", key.strName).Text("extend", key.strExtend).Text("provider", key.strProvider);
    removed.Int("entries", nEntries);
    CJson j;
    JsonRecord(j, CRecord().Bool("ok", true).Record("removed", removed));
    return PrintJson(j);
  }
  CText t;
  t << "removed " << KeyOf(key) << " from ";
  t.Native(host.Paths().strIndex) << " (" << nEntries << (nEntries == 1 ? " entry" : " entries") << ") and ";
  t.Native(host.Paths().strLocal) << "\n";
  return PrintDone(o, t);
}

}  // namespace tarvik_cli
