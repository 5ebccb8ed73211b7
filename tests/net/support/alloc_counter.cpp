#include "support/alloc_counter.h"

#include <atomic>
#include <cstddef>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif
#ifndef RUNNING_ON_VALGRIND
#define RUNNING_ON_VALGRIND 0
#endif

// A sanitizer runtime owns malloc: allocations are counted through its hooks instead.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ALLOC_COUNTER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ALLOC_COUNTER_ASAN 1
#endif

namespace {

std::atomic<long> allocations{0};

[[maybe_unused]] void note_allocation() { allocations.fetch_add(1, std::memory_order_relaxed); }

} // namespace

#if defined(ALLOC_COUNTER_ASAN)
// The sanitizer runtime's hook registration (gcc ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void *));

namespace {

void on_malloc(const volatile void *, std::size_t) { note_allocation(); }
void on_free(const volatile void *) {}

bool install() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    return installed;
}
const bool installed_at_start = install();

} // namespace
#elif defined(__GLIBC__)
// The C library's own entry points, under the names it exports for interposers; operator
// new and the C library's internal allocations come through these too.
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);

extern "C" void *malloc(std::size_t size) {
    note_allocation();
    return __libc_malloc(size);
}
extern "C" void *calloc(std::size_t count, std::size_t size) {
    note_allocation();
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *p, std::size_t size) {
    note_allocation();
    return __libc_realloc(p, size);
}

namespace {
bool install() { return true; }
} // namespace
#else
namespace {
bool install() { return false; }
} // namespace
#endif

namespace testing_net {

bool allocations_countable() { return install() && !RUNNING_ON_VALGRIND; }

long allocation_count() { return allocations.load(std::memory_order_relaxed); }

} // namespace testing_net
