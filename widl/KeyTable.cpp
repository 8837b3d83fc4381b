// The first-of-equal-keys position table and the service key hash.
#include "widl/KeyTable.h"

namespace tarvik_widl {

namespace {

uint64_t Mix(uint64_t h, uint64_t part) {
  h ^= part + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

}  // namespace

uint64_t ExactKeyHash(const CString& name, const CString& extend, const CString& provider) {
  const CStringHash hash;
  return Mix(Mix(hash(name), hash(extend)), hash(provider));
}

void CKeyTable::Grow(size_t n) {
  size_t size = 16;
  while (size < n * 2) size *= 2;
  std::vector<Slot> slots(size, Slot{0, -1});
  const size_t mask = size - 1;
  for (const Slot& s : m_slots) {
    if (s.pos < 0) continue;
    size_t i = static_cast<size_t>(s.hash) & mask;
    while (slots[i].pos >= 0) i = (i + 1) & mask;
    slots[i] = s;
  }
  m_slots.swap(slots);
}

}  // namespace tarvik_widl
