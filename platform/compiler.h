// Compiler built-ins, each behind a name that says what it does.
//
// The sources use these names and never a built-in itself, so that they read
// as portable C++ and a compiler without these built-ins needs a change here
// and nowhere else. Internal to the libraries: not installed.
#pragma once

#include <cstddef>

#if !defined(__GNUC__)
#error "platform/compiler.h: give this compiler's equivalents of the built-ins below"
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Marks a function that runs when the shared library (or a program built from
// its objects) is loaded, before main and before the loader's entry point;
// among such functions, lower orders run first. The TARVIK_RUN_AT_UNLOAD
// function of an order runs after those of higher orders.
#define TARVIK_RUN_AT_LOAD(order) __attribute__((constructor(order)))
#define TARVIK_RUN_AT_UNLOAD(order) __attribute__((destructor(order)))

// The orders in use. The class-information chain of the module's own
// classes is linked before the module attaches itself (and unlinked after it
// detaches); both come before the module's ordinary static initialisers.
#define TARVIK_LOAD_ORDER_CLASS_INFO 101
#define TARVIK_LOAD_ORDER_MODULE 200

// The address the calling function returns to: an address inside the module
// of its caller. Used where a function must find the module that called it.
#define TARVIK_RETURN_ADDRESS() __builtin_return_address(0)

namespace tarvik_compiler {

// Asks the memory system for the cache line at p, which a scan will read
// soon. A hint only: nothing is read, and p need not be valid.
inline void PrefetchForRead(const void* p) { __builtin_prefetch(p); }

// The first byte of [p, end) equal to a, b or c; end when there is none.
// Compares sixteen bytes at a time where the processor can.
inline const char* FindFirstOfThree(const char* p, const char* end, char a, char b, char c) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)), _mm_cmpeq_epi8(x, vc));
    const int nMask = _mm_movemask_epi8(m);
    if (nMask) return p + __builtin_ctz(static_cast<unsigned>(nMask));
    p += 16;
  }
#endif
  while (p < end && *p != a && *p != b && *p != c) ++p;
  return p;
}

}  // namespace tarvik_compiler
