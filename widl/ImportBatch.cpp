// Many services copied into one WIDL document in one go.
#include "widl/ImportBatch.h"

#include <algorithm>
#include <new>

#include "linedoc/TagPairing.h"
#include "platform/nothrow.h"
#include "widl/WIDLLines.h"

namespace tarvik_widl {

namespace {

uint64_t NameHash(const CString& s) { return CStringHash()(s); }

// Room for one more element, growing geometrically (reserve(size + 1)
// would copy the whole vector each time).
template <class V>
void RoomForOne(V& v) {
  if (v.size() == v.capacity()) v.reserve(v.size() < 8 ? 16 : v.size() * 2);
}

// Whether the service listed at pos in doc has service's key, byte for byte.
bool ListedWithKey(const CWIDLDoc& doc, int pos, const CWIDLService& service) {
  const auto* t = static_cast<const CWIDLService*>(doc.m_arrServices.GetAt(pos));
  return SameBytes(t->m_strName, service.m_strName) && SameBytes(t->m_strExtend, service.m_strExtend) &&
         SameBytes(t->m_strProvider, service.m_strProvider);
}

}  // namespace

// The new block of an original service line, which takes the place of the
// lines line..last.
struct ImportBatch::Planned {
  int line;
  int last;
  std::unique_ptr<Block> block;
};

ImportBatch::ImportBatch(CWIDLDoc& doc) : m_doc(doc) {
  m_count = doc.GetLineCount();
  m_orig.assign(doc.m_arrLines.GetData(), doc.m_arrLines.GetData() + m_count);
  m_listSize = doc.m_arrServices.GetSize();

  m_listed.Reserve(static_cast<size_t>(m_listSize));
  for (int i = 0; i < m_listSize; ++i) {
    const auto* s = static_cast<const CWIDLService*>(doc.m_arrServices.GetAt(i));
    m_listed.Insert(ExactKeyHash(s->m_strName, s->m_strExtend, s->m_strProvider), i,
                    [&](int pos) { return ListedWithKey(m_doc, pos, *s); });
  }
  if (m_count == 0) return;  // every addition is refused

  const int root = doc.GetTagLine(0, WidlElement());
  m_hasRoot = root >= 0;
  const int rootClose = doc.GetRootCloseLine();
  // As NewService: in front of the root's closing line, numbers taken by
  // the binding lines before it; without one, in front of the last line,
  // numbers taken by every binding line.
  m_at = rootClose >= 0 ? rootClose : m_count - 1;
  const int limit = rootClose >= 0 ? rootClose : m_count;
  m_newOnTables = true;
  m_taken.assign(kBindingNumLimit, false);

  m_enclosed.assign(static_cast<size_t>(m_count) + 1, 0);
  m_closeOf.assign(static_cast<size_t>(m_count), -1);
  m_plannedAt.assign(static_cast<size_t>(m_count), -1);
  bool atCloses = false;
  CXMLTagPairing pairing(kTagBinding);
  for (int i = 0; i < m_count; ++i) {
    const CXMLLine* line = static_cast<const CXMLLine*>(m_orig[static_cast<size_t>(i)]);
    const int opened = pairing.Next(*line, i);
    if (opened >= 0) {
      m_closeOf[static_cast<size_t>(opened)] = i;
      ++m_enclosed[static_cast<size_t>(opened) + 1];
      --m_enclosed[static_cast<size_t>(i)];
      if (i == m_at) atCloses = true;
    }
    switch (KindOf(line)) {
      case kServiceLine: {
        if (i >= m_at) m_newOnTables = false;  // a new block would stand before it
        const CString& name = AttrOf(line, "name");
        const CString& extend = AttrOf(line, "extend");
        const CString& provider = AttrOf(line, "provider");
        m_exactLine.Insert(ExactKeyHash(name, extend, provider), i, [&](int slot) {
          const CXMLLine* l = static_cast<const CXMLLine*>(m_orig[static_cast<size_t>(slot)]);
          return SameBytes(AttrOf(l, "name"), name) && SameBytes(AttrOf(l, "extend"), extend) &&
                 SameBytes(AttrOf(l, "provider"), provider);
        });
        const CString& input = AttrOf(line, "input");
        const CString& output = AttrOf(line, "output");
        AddRef(&input);
        if (!SameBytes(output, input)) AddRef(&output);
        break;
      }
      case kBindingLine: {
        const CString& name = AttrOf(line, "name");
        m_bindings.Insert(NameHash(name), i, [&](int at) {
          return SameBytes(AttrOf(static_cast<const CXMLLine*>(m_orig[static_cast<size_t>(at)]), "name"), name);
        });
        const int number = BindingNumberOf(name);
        if (i < limit && number >= 0 && number < kBindingNumLimit) m_taken[static_cast<size_t>(number)] = true;
        break;
      }
      default:
        break;
    }
  }
  // Blocks opened before a line and closed after it hold it.
  for (int i = 1; i <= m_count; ++i) m_enclosed[static_cast<size_t>(i)] += m_enclosed[static_cast<size_t>(i) - 1];
  m_atEnclosed = m_enclosed[static_cast<size_t>(m_at)] > 0 || atCloses;
}

ImportBatch::~ImportBatch() { Rollback(); }

const CXMLLine* ImportBatch::Head(int slot) const {
  if (slot >= m_count) return static_cast<const CXMLLine*>(m_new[static_cast<size_t>(slot - m_count)]->lines[0]);
  const int planned = m_plannedAt[static_cast<size_t>(slot)];
  if (planned >= 0) return static_cast<const CXMLLine*>(m_planned[static_cast<size_t>(planned)]->block->lines[0]);
  return static_cast<const CXMLLine*>(m_orig[static_cast<size_t>(slot)]);
}

bool ImportBatch::HasFoldedLine(const CWIDLService& service) const {
  auto folded = [&](const CXMLLine* l) {
    return KindOf(l) == kServiceLine && SameNoCase(AttrOf(l, "name"), service.m_strName) &&
           SameNoCase(AttrOf(l, "extend"), service.m_strExtend) &&
           SameNoCase(AttrOf(l, "provider"), service.m_strProvider);
  };
  // Lines inside a planned block are no service lines.
  for (int i = 0; i < m_count; ++i) {
    if (folded(Head(i))) return true;
  }
  for (size_t j = 0; j < m_new.size(); ++j) {
    if (folded(Head(m_count + static_cast<int>(j)))) return true;
  }
  return false;
}

bool ImportBatch::SameKey(const CXMLLine* line, const CWIDLService& service) const {
  return SameBytes(AttrOf(line, "name"), service.m_strName) && SameBytes(AttrOf(line, "extend"), service.m_strExtend) &&
         SameBytes(AttrOf(line, "provider"), service.m_strProvider);
}

int ImportBatch::RefsOf(const CString& binding) const {
  const int id = m_refIds.Find(NameHash(binding), [&](int i) { return SameBytes(*m_refNames[static_cast<size_t>(i)], binding); });
  return id < 0 ? 0 : m_refs[static_cast<size_t>(id)];
}

void ImportBatch::AddRef(const CString* binding) {
  if (binding->IsEmpty()) return;
  RoomForOne(m_refNames);
  RoomForOne(m_refs);
  const int next = static_cast<int>(m_refNames.size());
  const int id = m_refIds.Insert(NameHash(*binding), next,
                                 [&](int i) { return SameBytes(*m_refNames[static_cast<size_t>(i)], *binding); });
  if (id == next) {
    m_refNames.push_back(binding);
    m_refs.push_back(0);
  }
  ++m_refs[static_cast<size_t>(id)];
}

int ImportBatch::Add(const CWIDLService* service) {
  if (!m_broken && !m_byAddService) {
    try {
      int result = -1;
      if (AddOnTables(service, result)) return result;
      ToAddService();
    } catch (const std::bad_alloc&) {
      m_broken = true;
    } catch (const std::length_error&) {
      m_broken = true;
    }
  }
  if (m_broken) {
    m_doc.m_nLastEditError = WIDL_EDIT_NO_MEMORY;
    return -1;
  }
  return m_doc.AddService(const_cast<CWIDLService*>(service));
}

bool ImportBatch::AddOnTables(const CWIDLService* service, int& result) {
  // AddService's refusals, in its order.
  result = -1;
  if (service == nullptr) {
    m_doc.m_nLastEditError = WIDL_EDIT_NO_SERVICE;
    return true;
  }
  if (m_count == 0) {
    m_doc.m_nLastEditError = WIDL_EDIT_NO_LINES;
    return true;
  }
  if (!m_hasRoot) {
    m_doc.m_nLastEditError = WIDL_EDIT_NO_ROOT;
    return true;
  }
  // An output binding is written and replaced by rules the tables do not
  // follow.
  if (CWIDLDoc::HasOutputBinding(*service)) return false;
  const uint64_t hash = ExactKeyHash(service->m_strName, service->m_strExtend, service->m_strProvider);
  const int listPos = m_listed.Find(hash, [&](int pos) { return ListedWithKey(m_doc, pos, *service); });
  if (listPos >= 0) return Replace(listPos, *service, hash, result);
  return AddNew(*service, hash, result);
}

bool ImportBatch::Replace(int listPos, const CWIDLService& service, uint64_t hash, int& result) {
  const int slot = m_exactLine.Find(hash, [&](int s) { return SameKey(Head(s), service); });
  if (slot < 0) {
    // Only a line matching it ignoring case: AddService's to find. Rare,
    // so asked of the lines, not of a table.
    if (HasFoldedLine(service)) return false;
    m_doc.m_nLastEditError = WIDL_EDIT_NO_SERVICE_LINE;
    return true;
  }

  // The shape every block written by AddService has: the service line
  // names its own input binding, no other service line names it, its
  // opening line follows the service line and is the first of that name,
  // it closes with nothing but variables between, it names no output, and
  // no binding block holds it.
  const CXMLLine* head = Head(slot);
  const CString bindingNum = AttrOf(head, "input");
  if (bindingNum.IsEmpty() || !AttrOf(head, "output").IsEmpty() || RefsOf(bindingNum) != 1) return false;
  const int planned = slot < m_count ? m_plannedAt[static_cast<size_t>(slot)] : -1;
  int last = -1;
  if (slot >= m_count) {
    if (m_atEnclosed) return false;
  } else if (planned >= 0) {
    last = m_planned[static_cast<size_t>(planned)]->last;
  } else {
    if (m_enclosed[static_cast<size_t>(slot)] > 0 || slot + 1 >= m_count) return false;
    const int first = m_bindings.Find(NameHash(bindingNum), [&](int at) {
      return SameBytes(AttrOf(static_cast<const CXMLLine*>(m_orig[static_cast<size_t>(at)]), "name"), bindingNum);
    });
    if (first != slot + 1) return false;
    last = m_closeOf[static_cast<size_t>(first)];
    if (last < 0 || last >= m_at) return false;
    for (int i = first + 1; i < last; ++i) {
      const ElementKind kind = KindOf(static_cast<const CXMLLine*>(m_orig[static_cast<size_t>(i)]));
      if (kind == kServiceLine || kind == kBindingLine || kind == kWidlLine) return false;
    }
  }

  CString oldVersion = AttrOf(head, "ver");
  if (oldVersion.IsEmpty()) oldVersion = "0000";
  const CString version = m_doc.GetNewVersion(oldVersion);
  std::unique_ptr<CWIDLService> copy(new CWIDLService(service));
  copy->m_strVer = version;
  std::unique_ptr<Block> block(new Block);
  m_doc.BuildServiceBlock(*copy, bindingNum, CString(), version, block->lines);
  CWIDLDoc::MatchWrittenBlock(*copy, bindingNum, CString(), version);
  RoomForOne(m_replaced);
  if (slot >= m_count) {
    m_new[static_cast<size_t>(slot - m_count)] = std::move(block);
  } else if (planned >= 0) {
    m_planned[static_cast<size_t>(planned)]->block = std::move(block);
  } else {
    RoomForOne(m_planned);
    m_planned.push_back(std::unique_ptr<Planned>(new Planned{slot, last, std::move(block)}));
    m_plannedAt[static_cast<size_t>(slot)] = static_cast<int>(m_planned.size()) - 1;
  }

  m_replaced.emplace_back(listPos, static_cast<CWIDLService*>(m_doc.m_arrServices.GetAt(listPos)));
  m_doc.m_arrServices.SetAt(listPos, copy.release());
  m_doc.m_nLastEditError = WIDL_EDIT_OK;
  result = 1;
  return true;
}

bool ImportBatch::AddNew(const CWIDLService& service, uint64_t hash, int& result) {
  if (!m_newOnTables) return false;
  // The lowest free number; when there is none, AddService says so.
  while (m_free < kBindingNumLimit && m_taken[static_cast<size_t>(m_free)]) ++m_free;
  if (m_free >= kBindingNumLimit) return false;
  CString bindingNum;
  bindingNum.Format("%04d", m_free);
  const CString version("0000");
  std::unique_ptr<CWIDLService> copy(new CWIDLService(service));
  copy->m_strVer = version;
  std::unique_ptr<Block> block(new Block);
  m_doc.BuildServiceBlock(*copy, bindingNum, CString(), version, block->lines);
  CWIDLDoc::MatchWrittenBlock(*copy, bindingNum, CString(), version);
  std::unique_ptr<CString> num(new CString(bindingNum));
  RoomForOne(m_newNums);
  RoomForOne(m_new);
  const int listed = m_doc.m_arrServices.GetSize();
  if (listed + 1 > m_listRoom) {
    m_doc.m_arrServices.Reserve(listed < 8 ? 16 : listed * 2);
    m_listRoom = listed < 8 ? 16 : listed * 2;
  }

  const int slot = m_count + static_cast<int>(m_new.size());
  m_new.push_back(std::move(block));
  m_exactLine.Insert(hash, slot, [&](int s) { return SameKey(Head(s), service); });
  const int listPos = m_doc.m_arrServices.GetSize();
  m_listed.Insert(hash, listPos, [&](int) { return false; });
  m_newNums.push_back(std::move(num));
  AddRef(m_newNums.back().get());
  m_taken[static_cast<size_t>(m_free)] = true;

  m_doc.m_arrServices.Add(copy.release());
  m_doc.m_nLastEditError = WIDL_EDIT_OK;
  result = 2;
  return true;
}

void ImportBatch::ToAddService() {
  // AddService frees the lines it removes: keep copies of the original
  // ones to put back.
  std::vector<CXMLLine*> copies;
  copies.reserve(m_orig.size());
  try {
    for (void* p : m_orig) copies.push_back(new CXMLLine(*static_cast<const CXMLLine*>(p)));
    if (!m_applied) Materialize();
  } catch (...) {
    for (CXMLLine* p : copies) delete p;
    throw;
  }
  m_copies.swap(copies);
  for (void* p : m_removed) delete static_cast<CXMLLine*>(p);
  m_removed.clear();
  m_added.clear();
  // The list is read again from the copies on a rollback.
  for (auto& r : m_replaced) delete r.second;
  m_replaced.clear();
  m_applied = true;
  m_byAddService = true;
}

void ImportBatch::Materialize() {
  std::vector<Planned*> planned;
  planned.reserve(m_planned.size());
  size_t total = static_cast<size_t>(m_count);
  size_t added = 0;
  size_t removed = 0;
  for (auto& p : m_planned) {
    planned.push_back(p.get());
    added += static_cast<size_t>(p->block->lines.GetSize());
    removed += static_cast<size_t>(p->last - p->line + 1);
  }
  for (auto& b : m_new) added += static_cast<size_t>(b->lines.GetSize());
  total = total + added - removed;
  std::sort(planned.begin(), planned.end(), [](const Planned* a, const Planned* b) { return a->line < b->line; });
  std::vector<void*> fresh;
  fresh.reserve(total);
  m_added.reserve(added);
  m_removed.reserve(removed);
  // Room for the lines before the batch as well, so that a rollback
  // allocates nothing.
  m_doc.m_arrLines.Reserve(static_cast<int>(std::max(total, static_cast<size_t>(m_count))));

  // Nothing below allocates.
  size_t next = 0;
  for (int i = 0; i < m_count; ++i) {
    if (i == m_at) {
      for (auto& b : m_new) {
        for (int j = 0; j < b->lines.GetSize(); ++j) {
          fresh.push_back(b->lines.GetAt(j));
          m_added.push_back(b->lines.GetAt(j));
        }
        b->lines.RemoveAll();
      }
    }
    if (next < planned.size() && planned[next]->line == i) {
      Planned& p = *planned[next++];
      for (int j = 0; j < p.block->lines.GetSize(); ++j) {
        fresh.push_back(p.block->lines.GetAt(j));
        m_added.push_back(p.block->lines.GetAt(j));
      }
      p.block->lines.RemoveAll();
      for (int j = p.line; j <= p.last; ++j) m_removed.push_back(m_orig[static_cast<size_t>(j)]);
      i = p.last;
      continue;
    }
    fresh.push_back(m_orig[static_cast<size_t>(i)]);
  }
  m_doc.m_arrLines.RemoveAll();
  for (void* p : fresh) m_doc.m_arrLines.Add(p);
  m_planned.clear();
  std::fill(m_plannedAt.begin(), m_plannedAt.end(), -1);
  m_new.clear();
}

bool ImportBatch::Apply() {
  if (m_broken) return false;
  if (m_applied) return true;
  if (!NoThrowCall(false, [&] {
        Materialize();
        return true;
      })) {
    m_broken = true;
    return false;
  }
  m_applied = true;
  return true;
}

void ImportBatch::Commit() {
  if (m_done) return;
  m_done = true;
  for (CXMLLine* p : m_copies) delete p;
  m_copies.clear();
  for (void* p : m_removed) delete static_cast<CXMLLine*>(p);
  m_removed.clear();
  m_added.clear();
  for (auto& r : m_replaced) delete r.second;
  m_replaced.clear();
}

void ImportBatch::Rollback() {
  if (m_done) return;
  m_done = true;
  CPtrArray& lines = m_doc.m_arrLines;
  if (m_byAddService) {
    for (int i = 0; i < lines.GetSize(); ++i) delete static_cast<CXMLLine*>(lines.GetAt(i));
    lines.RemoveAll();
    for (CXMLLine* p : m_copies) lines.Add(p);
    m_copies.clear();
    m_doc.InitWidlDoc();
    return;
  }
  if (m_applied) {
    for (void* p : m_added) delete static_cast<CXMLLine*>(p);
    m_added.clear();
    lines.RemoveAll();
    for (void* p : m_orig) lines.Add(p);
    m_removed.clear();
  }
  // Blocks never applied go with the batch.
  CPtrArray& list = m_doc.m_arrServices;
  for (size_t i = m_replaced.size(); i-- > 0;) {
    delete static_cast<CWIDLService*>(list.GetAt(m_replaced[i].first));
    list.SetAt(m_replaced[i].first, m_replaced[i].second);
  }
  m_replaced.clear();
  while (list.GetSize() > m_listSize) {
    delete static_cast<CWIDLService*>(list.GetAt(list.GetSize() - 1));
    list.RemoveAt(list.GetSize() - 1);
  }
}

}  // namespace tarvik_widl
