// The binding lines of a WIDL document by name, in one flat array.
#include "widl/BindingNameTable.h"

#include <cstring>

namespace tarvik_widl {

namespace {

uint32_t HashOf(const CString& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.GetString());
  const size_t n = static_cast<size_t>(s.GetLength());
  uint64_t h = 0xcbf29ce484222325ull ^ n;  // FNV-1a
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return static_cast<uint32_t>(h ^ (h >> 31));
}

bool Same(const CString& a, const CString& b) {
  const int n = a.GetLength();
  return n == b.GetLength() && std::memcmp(a.GetString(), b.GetString(), static_cast<size_t>(n)) == 0;
}

}  // namespace

BindingNameTable::BindingNameTable() : m_slots(64, Entry{nullptr, -1, 0}) {}

size_t BindingNameTable::SlotOf(const CString& name, uint32_t hash) const {
  const size_t mask = m_slots.size() - 1;
  size_t k = hash & mask;
  while (m_slots[k].name != nullptr && (m_slots[k].hash != hash || !Same(*m_slots[k].name, name))) k = (k + 1) & mask;
  return k;
}

const BindingNameTable::Entry* BindingNameTable::Find(const CString& name) const {
  const Entry& e = m_slots[SlotOf(name, HashOf(name))];
  return e.name != nullptr ? &e : nullptr;
}

bool BindingNameTable::Insert(const CString& name, int first) {
  const uint32_t hash = HashOf(name);
  size_t k = SlotOf(name, hash);
  if (m_slots[k].name != nullptr) return false;
  if ((m_used + 1) * 2 > m_slots.size()) {
    Grow();
    k = SlotOf(name, hash);
  }
  m_slots[k] = Entry{&name, first, hash};
  ++m_used;
  return true;
}

void BindingNameTable::Grow() {
  std::vector<Entry> old(m_slots.size() * 2, Entry{nullptr, -1, 0});
  old.swap(m_slots);
  const size_t mask = m_slots.size() - 1;
  for (const Entry& e : old) {
    if (e.name == nullptr) continue;
    size_t k = e.hash & mask;  // every name is there once: the first free slot
    while (m_slots[k].name != nullptr) k = (k + 1) & mask;
    m_slots[k] = e;
  }
}

}  // namespace tarvik_widl
