// Prefetch hints for the scans of a document's lines by element (measured:
// GetServiceVersion over 10k services and the refresh over 100k ran about
// twice as long without them).
#pragma once

#include "platform/compiler.h"

namespace tarvik_widl {

// Asks the memory system for what a scan will read soon: the start of an
// object (a record's first strings, a line and its first attribute). A hint
// only; nothing is read.
inline void PrefetchObject(const void* p) {
  tarvik_compiler::PrefetchForRead(p);
  tarvik_compiler::PrefetchForRead(static_cast<const char*>(p) + 64);
}

// How far ahead of the element it compares a scan asks for elements.
constexpr int kPrefetchAhead = 16;

}  // namespace tarvik_widl
