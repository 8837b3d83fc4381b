// Prefetch hints for the line and record scans of the module.
#pragma once

namespace tarvik_widl {

// Asks the memory system for what a scan will read soon: the start of an
// object (a record's first strings, a line and its first attribute). A hint
// only; nothing is read.
inline void PrefetchObject(const void* p) {
  __builtin_prefetch(p);
  __builtin_prefetch(static_cast<const char*>(p) + 64);
}

// How far ahead of the element it compares a scan asks for elements.
constexpr int kPrefetchAhead = 16;

}  // namespace tarvik_widl
