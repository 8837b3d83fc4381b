// The process-wide table of names.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "linedoc/LineImpl.h"

namespace tarvik_linedoc {

namespace {

inline uint32_t HashBytes(const char* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
  return h;
}

struct NameTable {
  std::mutex mutex;
  std::unordered_map<std::string_view, const CString*> names;
  const CString* pEmpty;
  NameTable() {
    const CString* p = new CString();
    names.emplace(std::string_view(), p);
    pEmpty = p;
  }
};

// Never destroyed: lines of static documents may outlive every other static.
NameTable& Table() {
  static NameTable* pTable = new NameTable();
  return *pTable;
}

// A small per-thread cache in front of the table, so that the names a
// document repeats cost no lock.
constexpr size_t kCacheSize = 256;
struct NameCache {
  const CString* slots[kCacheSize];
};
thread_local NameCache t_cache = {};

inline bool Equals(const CString* s, const char* p, size_t n) {
  return static_cast<size_t>(s->GetLength()) == n && (n == 0 || std::memcmp(s->GetString(), p, n) == 0);
}

const CString* Lookup(const char* p, size_t n, bool bInsert) {
  const uint32_t h = HashBytes(p, n);
  const CString*& slot = t_cache.slots[h & (kCacheSize - 1)];
  if (slot && Equals(slot, p, n)) return slot;

  NameTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.names.find(std::string_view(p, n));
  const CString* pName;
  if (it != table.names.end()) {
    pName = it->second;
  } else {
    if (!bInsert) return nullptr;
    std::unique_ptr<const CString> pNew(new CString(p, static_cast<int>(n)));
    table.names.emplace(std::string_view(pNew->GetString(), n), pNew.get());  // may fail: then nothing is kept
    pName = pNew.release();
  }
  slot = pName;
  return pName;
}

}  // namespace

const CString* InternName(const char* p, size_t n) {
  if (n == 0) return EmptyName();
  return Lookup(p, n, true);
}

const CString* FindName(const char* p, size_t n) {
  if (n == 0) return EmptyName();
  return Lookup(p, n, false);
}

const CString* EmptyName() {
  static const CString* pEmpty = Table().pEmpty;
  return pEmpty;
}

}  // namespace tarvik_linedoc
