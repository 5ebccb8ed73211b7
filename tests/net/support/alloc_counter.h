// Counts the heap allocations of the whole test program, for the checks that the lookup
// path allocates nothing.
#pragma once

namespace testing_net {

// Whether allocation_count() sees every allocation: under AddressSanitizer through its
// allocation hook, on glibc through malloc, calloc and realloc of our own; not under
// valgrind, whose allocator replaces them.
bool allocations_countable();

// Allocations since the program started; compare two readings.
long allocation_count();

} // namespace testing_net
