// Many services copied into one WIDL document in one go, as the refresh of
// the index imports k services into a local knowledge base of n. Each Add
// answers as CWIDLDoc::AddService would at that point of a run of
// AddService calls and changes the service list as it would; after Apply
// the lines are those the run would have left. Finding a service line, a
// binding line and a listed service goes through tables built once, so a
// batch costs time linear in n + k where a run of AddService costs n per
// call. An addition the tables cannot answer for exactly (a block shared
// with another service, nested in a binding, found only ignoring case, an
// output binding) puts the batch's lines into the document and is made,
// as is every later one, by AddService itself.
//
// Use: construct, Add each service, Apply, save the document, then Commit
// to keep it all or Rollback to put it back as it was. Internal to the
// module.
#pragma once

#include <memory>
#include <vector>

#include "widl/KeyTable.h"
#include "widl/WIDLDoc.h"

namespace tarvik_widl {

struct PendingLines;

class ImportBatch {
 public:
  // Reads what the additions need of doc's lines and list, in one walk.
  // Throws std::bad_alloc, with nothing changed. Until Commit or Rollback
  // the document changes only through this batch.
  explicit ImportBatch(CWIDLDoc& doc);
  ImportBatch(const ImportBatch&) = delete;
  ImportBatch& operator=(const ImportBatch&) = delete;
  // Rolls back unless Commit ran.
  ~ImportBatch();

  // As doc.AddService(service): 2 added, 1 replaced, -1 refused, with the
  // document's GetLastEditError set as AddService sets it. The list changes
  // at once, the lines at Apply. Nothing is thrown: once memory ran out,
  // this and every later Add give -1 (WIDL_EDIT_NO_MEMORY) and Apply fails.
  int Add(const CWIDLService* service);
  // Puts the lines of the additions into the document: lines and list then
  // agree. false when memory ran out (or ran out for an Add before): the
  // caller rolls back.
  bool Apply();
  // After an Apply that succeeded: keeps what the batch put in and frees
  // the lines and services it took out.
  void Commit();
  // Puts the document's lines back as they were before the batch, byte for
  // byte, and its list: exactly, or, once an addition was made by
  // AddService itself, read again from those lines (InitWidlDoc).
  void Rollback();

 private:
  // A service's new lines, owned until Materialize hands them over.
  using Block = PendingLines;
  struct Planned;

  // The addition on the tables; false when it is not theirs to answer
  // (result then unset, nothing changed).
  bool AddOnTables(const CWIDLService* service, int& result);
  bool Replace(int listPos, const CWIDLService& service, uint64_t hash, int& result);
  bool AddNew(const CWIDLService& service, uint64_t hash, int& result);
  // Hands the additions so far to the document and lets AddService make
  // the rest.
  void ToAddService();
  // Puts the planned blocks into the document's lines.
  void Materialize();

  // The service line of slot: an original line (below m_count) or an
  // added block's (m_count + its index), as the batch has it now.
  const CXMLLine* Head(int slot) const;
  bool SameKey(const CXMLLine* line, const CWIDLService& service) const;
  // Whether a service line of the batch matches service's key ignoring
  // ASCII case (one walk of the lines).
  bool HasFoldedLine(const CWIDLService& service) const;
  int RefsOf(const CString& binding) const;
  void AddRef(const CString* binding);

  CWIDLDoc& m_doc;
  bool m_done = false;
  bool m_byAddService = false;  // the rest is AddService's (see ToAddService)
  bool m_broken = false;        // memory ran out
  bool m_applied = false;

  int m_count = 0;            // lines at the start
  std::vector<void*> m_orig;  // the lines at the start
  int m_listSize = 0;         // services listed at the start
  int m_listRoom = 0;         // the list has room for this many
  bool m_hasRoot = false;
  int m_at = -1;               // new blocks go in front of this line
  bool m_newOnTables = false;  // new services may be added on the tables
  bool m_atEnclosed = false;   // a binding block holds the place of new blocks
  std::vector<bool> m_taken;   // binding numbers carried before the root's closing line
  int m_free = 0;              // no number below it is free

  CKeyTable m_listed;      // exact key -> first list position
  CKeyTable m_exactLine;   // exact key -> first service line's slot
  CKeyTable m_bindings;    // binding name -> first binding line
  CKeyTable m_refIds;      // binding name -> index into m_refNames
  std::vector<const CString*> m_refNames;
  std::vector<int> m_refs;                     // service lines naming it ("input" or "output")
  std::vector<std::unique_ptr<CString>> m_newNums;  // numbers of new blocks, named by m_refNames
  std::vector<int> m_enclosed;  // per line: binding blocks holding it
  std::vector<int> m_closeOf;   // per line: the line closing the binding opened there, -1

  std::vector<std::unique_ptr<Planned>> m_planned;  // replacements of original blocks
  std::vector<int> m_plannedAt;                     // per line: index into m_planned, -1
  std::vector<std::unique_ptr<Block>> m_new;        // new blocks, in order
  std::vector<std::pair<int, CWIDLService*>> m_replaced;  // list position, the service it held

  std::vector<void*> m_removed;  // original lines Apply took out
  std::vector<void*> m_added;    // lines Apply put in
  std::vector<CXMLLine*> m_copies;  // copies of the original lines, once AddService edits
};

}  // namespace tarvik_widl
