// Memory for many small objects made together (the lines of one load, the
// variables of one reading), cut from blocks of 64 KiB: one allocation per
// block instead of one per object. Each block is freed when the last object
// cut from it is, from any thread. Internal to the libraries: not installed.
#pragma once

#include <cstddef>

#include "platform/export.h"

namespace tarvik_slabs {

// Cuts memory from the current block; the blocks outlive the object while
// anything cut from them lives. One thread at a time.
class TARVIK_PLATFORM_API CSlabs {
 public:
  CSlabs() = default;
  ~CSlabs();
  CSlabs(const CSlabs&) = delete;
  CSlabs& operator=(const CSlabs&) = delete;
  // n bytes, aligned for objects of at most a pointer's alignment, to be
  // given back by Free; a large n gets an allocation of its own.
  void* Allocate(size_t n);

 private:
  struct Slab* m_pSlab = nullptr;
};

// n bytes of their own, aligned as Allocate's, to be given back by Free.
TARVIK_PLATFORM_API void* AllocateAlone(size_t n);
// Gives back what Allocate or AllocateAlone gave (null: nothing).
TARVIK_PLATFORM_API void Free(void* p) noexcept;

}  // namespace tarvik_slabs
