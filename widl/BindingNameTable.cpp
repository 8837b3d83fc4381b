// The binding lines of a WIDL document by name, in one flat array.
#include "widl/BindingNameTable.h"

#include <cstring>

namespace tarvik_widl {

namespace {

uint64_t HashOf(const CString& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.GetString());
  const size_t n = static_cast<size_t>(s.GetLength());
  uint64_t h = 0xcbf29ce484222325ull ^ n;  // FNV-1a
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h ^ (h >> 31);
}

bool Same(const CString& a, const CString& b) {
  const int n = a.GetLength();
  return n == b.GetLength() && std::memcmp(a.GetString(), b.GetString(), static_cast<size_t>(n)) == 0;
}

}  // namespace

BindingNameTable::BindingNameTable() : m_slots(64, Entry{nullptr, -1}) {}

size_t BindingNameTable::SlotOf(const CString& name) const {
  const size_t mask = m_slots.size() - 1;
  size_t k = static_cast<size_t>(HashOf(name)) & mask;
  while (m_slots[k].name != nullptr && !Same(*m_slots[k].name, name)) k = (k + 1) & mask;
  return k;
}

const BindingNameTable::Entry* BindingNameTable::Find(const CString& name) const {
  const Entry& e = m_slots[SlotOf(name)];
  return e.name != nullptr ? &e : nullptr;
}

bool BindingNameTable::Insert(const CString& name, int first) {
  size_t k = SlotOf(name);
  if (m_slots[k].name != nullptr) return false;
  if ((m_used + 1) * 2 > m_slots.size()) {
    Grow();
    k = SlotOf(name);
  }
  m_slots[k] = Entry{&name, first};
  ++m_used;
  return true;
}

void BindingNameTable::Grow() {
  std::vector<Entry> old(m_slots.size() * 2, Entry{nullptr, -1});
  old.swap(m_slots);
  for (const Entry& e : old) {
    if (e.name != nullptr) m_slots[SlotOf(*e.name)] = e;
  }
}

}  // namespace tarvik_widl
