// Heap accounting for the benchmark program: every global operator new and
// delete of the process (the library's included) and pugixml's allocation
// functions go through counters kept per thread. Sizes are what the heap
// really hands out (malloc_usable_size), so they include the rounding of the
// allocator but not its headers.
#pragma once

#include <cstddef>

namespace alloccount {

struct Snapshot {
  long long liveBytes;    // bytes allocated and not yet freed by this thread
  long long peakBytes;    // highest liveBytes since the last ResetPeak
  long long allocations;  // number of allocations so far by this thread
};

Snapshot Now();
// Makes the peak the current live size.
void ResetPeak();

// Allocation functions for pugi::set_memory_management_functions.
void* PugiAllocate(size_t size);
void PugiDeallocate(void* ptr);

}  // namespace alloccount
