// A hash table of positions by key that keeps the first of equal keys, for
// look-ups that must answer as a scan in document order would. It holds
// hashes and positions only; the caller says how to compare the key of a
// position with the key looked for. Internal to the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace tarvik_widl {

// Hash of a service key, byte for byte (for exact comparisons).
uint64_t ExactKeyHash(const CString& name, const CString& extend, const CString& provider);

class CKeyTable {
 public:
  CKeyTable() = default;

  // Room for n positions without growing (throws std::bad_alloc).
  void Reserve(size_t n) {
    if (n * 2 > m_slots.size()) Grow(n);
  }

  // The position stored under hash h for which same(position) is true; -1
  // when there is none.
  template <class Same>
  int Find(uint64_t h, Same&& same) const {
    if (m_slots.empty()) return -1;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = static_cast<size_t>(h) & mask; m_slots[i].pos >= 0; i = (i + 1) & mask) {
      if (m_slots[i].hash == h && same(m_slots[i].pos)) return m_slots[i].pos;
    }
    return -1;
  }

  // Stores pos (>= 0) under h unless a position with an equal key is there
  // (same(stored) true); returns the position the table keeps for the key.
  // May throw std::bad_alloc, with the table as it was.
  template <class Same>
  int Insert(uint64_t h, int pos, Same&& same) {
    const int found = Find(h, same);
    if (found >= 0) return found;
    Reserve(m_count + 1);
    const size_t mask = m_slots.size() - 1;
    size_t i = static_cast<size_t>(h) & mask;
    while (m_slots[i].pos >= 0) i = (i + 1) & mask;
    m_slots[i] = Slot{h, pos};
    ++m_count;
    return pos;
  }

 private:
  struct Slot {
    uint64_t hash;
    int pos;  // -1: empty
  };
  void Grow(size_t n);

  std::vector<Slot> m_slots;  // size a power of two, at most half full
  size_t m_count = 0;
};

}  // namespace tarvik_widl
