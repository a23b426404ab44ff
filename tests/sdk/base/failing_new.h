// Test support: the global operator new replaced by one that can be made to run out of memory.
// Linked only into the allocation-failure test binary.
#pragma once

namespace orbo::test {

// From now on the first `n` allocations through operator new succeed and every later one fails
// (std::bad_alloc, or null from the nothrow forms), as when the heap is exhausted.
void FailAllocationsAfter(long n);
// Allocations succeed again.
void StopFailingAllocations();

}  // namespace orbo::test
