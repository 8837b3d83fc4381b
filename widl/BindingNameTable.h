// The binding lines of a WIDL document by name, in one flat array, for the
// reader: a document of a hundred thousand bindings costs no allocation per
// binding and one probe per look-up (measured: node-based maps made reading
// such a document half again as slow). Internal to widl/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace tarvik_widl {

class BindingNameTable {
 public:
  struct Entry {
    const CString* name;  // null: an empty slot
    int first;            // the first binding line of the name
    uint32_t hash;        // of the name: a probe passes other names, and a
                          // growth moves them, without reading them
  };

  BindingNameTable();

  // The entry of name (compared byte for byte), or null.
  const Entry* Find(const CString& name) const;
  // Enters name with its first line unless it is there; true when it was
  // new. name must outlive the table (it points into a line).
  bool Insert(const CString& name, int first);

 private:
  size_t SlotOf(const CString& name, uint32_t hash) const;
  void Grow();

  std::vector<Entry> m_slots;  // a power of two in size, at most half full
  size_t m_used = 0;
};

}  // namespace tarvik_widl
