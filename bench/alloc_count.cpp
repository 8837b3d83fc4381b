/*
 * Replaces the global operator new and delete so that each allocation and release updates the live
 * bytes, peak and count of the calling thread. The new forms end in Take or TakeAligned and the
 * delete forms in Give, which serves both because free releases malloc and posix_memalign blocks
 * alike. The counters are thread_local, so they need no lock, and a block freed on another thread
 * lowers the live bytes of the freeing thread.
 */
#include "bench/alloc_count.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace alloccount {
namespace {

thread_local long long t_live = 0;
thread_local long long t_peak = 0;
thread_local long long t_count = 0;

inline void* Take(size_t n) {
  // malloc(0) may return null, while operator new must give a usable pointer for size 0. Asking
  // for 1 byte leaves null to mean failure only.
  void* p = std::malloc(n ? n : 1);
  if (p) {
    t_live += static_cast<long long>(malloc_usable_size(p));
    if (t_live > t_peak) t_peak = t_live;
    ++t_count;
  }
  return p;
}

inline void* TakeAligned(size_t n, size_t align) {
  void* p = nullptr;
  // posix_memalign rejects alignments below the size of a pointer, so with 8-byte pointers a
  // request for 4 becomes 8.
  if (align < sizeof(void*)) align = sizeof(void*);
  if (posix_memalign(&p, align, n ? n : 1) != 0) return nullptr;
  t_live += static_cast<long long>(malloc_usable_size(p));
  if (t_live > t_peak) t_peak = t_live;
  ++t_count;
  return p;
}

inline void Give(void* p) {
  if (!p) return;
  // The size has to be read before free, since the block may not be examined afterwards.
  t_live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

Snapshot Now() { return Snapshot{t_live, t_peak, t_count}; }
void ResetPeak() { t_peak = t_live; }

void* PugiAllocate(size_t size) { return Take(size); }
void PugiDeallocate(void* ptr) { Give(ptr); }

}  // namespace alloccount

using alloccount::Give;

void* operator new(size_t n) {
  void* p = alloccount::Take(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return alloccount::Take(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return alloccount::Take(n); }
void* operator new(size_t n, std::align_val_t a) {
  void* p = alloccount::TakeAligned(n, static_cast<size_t>(a));
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return alloccount::TakeAligned(n, static_cast<size_t>(a));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return alloccount::TakeAligned(n, static_cast<size_t>(a));
}

void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, size_t) noexcept { Give(p); }
void operator delete[](void* p, size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Give(p); }
