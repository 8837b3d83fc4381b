// Memory cut from blocks of 64 KiB.
#include "platform/Slabs.h"

#include <atomic>
#include <new>

namespace tarvik_slabs {

// Every piece is preceded by one word: the slab it was cut from, or null for
// a piece of its own allocation.
struct Slab {
  std::atomic<size_t> nRefs;  // pieces cut from it, plus one while it is being filled
  size_t nUsed;               // bytes handed out, header included
};

namespace {
constexpr size_t kSlabBytes = 64 * 1024;
constexpr size_t kWord = sizeof(void*);
constexpr size_t kSlabHeader = (sizeof(Slab) + 15) / 16 * 16;

void ReleaseSlab(Slab* s) {
  if (s->nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    s->~Slab();
    ::operator delete(s);
  }
}
}  // namespace

void* AllocateAlone(size_t n) {
  char* p = static_cast<char*>(::operator new(n + kWord));
  *reinterpret_cast<Slab**>(p) = nullptr;
  return p + kWord;
}

void Free(void* pv) noexcept {
  if (!pv) return;
  char* p = static_cast<char*>(pv) - kWord;
  Slab* s = *reinterpret_cast<Slab**>(p);
  if (s) ReleaseSlab(s);
  else ::operator delete(p);
}

CSlabs::~CSlabs() {
  if (m_pSlab) ReleaseSlab(m_pSlab);
}

void* CSlabs::Allocate(size_t n) {
  const size_t nNeed = kWord + (n + kWord - 1) / kWord * kWord;
  if (nNeed > (kSlabBytes - kSlabHeader) / 4) return AllocateAlone(n);
  if (!m_pSlab || m_pSlab->nUsed + nNeed > kSlabBytes) {
    Slab* pNew = ::new (::operator new(kSlabBytes)) Slab{{1}, kSlabHeader};
    if (m_pSlab) ReleaseSlab(m_pSlab);
    m_pSlab = pNew;
  }
  char* p = reinterpret_cast<char*>(m_pSlab) + m_pSlab->nUsed;
  m_pSlab->nUsed += nNeed;
  m_pSlab->nRefs.fetch_add(1, std::memory_order_relaxed);
  *reinterpret_cast<Slab**>(p) = m_pSlab;
  return p + kWord;
}

}  // namespace tarvik_slabs
