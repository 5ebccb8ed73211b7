// res_query takes nothing from the heap: every allocation of the process is counted
// while one lookup runs against the scripted server.
#include "support/server.h"

#include "frame/frame.h"
#include "query/query.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUERY_HEAP_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUERY_HEAP_ASAN 1
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void note_allocation() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}

} // namespace

#if defined(QUERY_HEAP_ASAN)
// The sanitizer runtime's hook interface (sanitizer/allocator_interface.h, which not
// every compiler installation ships).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void *));

namespace {

void on_malloc(const volatile void *, std::size_t) { note_allocation(); }
void on_free(const volatile void *) {}

bool install_counter() {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    return installed;
}

} // namespace
#elif defined(__GLIBC__)
// The C library's own entry points, under the names it exports for interposers.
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
bool install_counter() { return true; }
} // namespace
#else
namespace {
bool install_counter() { return false; }
} // namespace
#endif

namespace {

TEST(QueryHeap, LookupAllocatesNothing) {
    if (!install_counter()) GTEST_SKIP() << "no allocation counter on this platform";
    testing_support::reset_library_state();
    testing_net::scripted_server server("127.0.0.2", "record www.example.com 300 A 192.0.2.1\n"
                                                     "udp 1 stale answer\n");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(testing_net::configure_resolver({"127.0.0.2"}, 1, 1));
    // A probe that the counter sees allocations at all.
    // Through a volatile pointer, so an optimiser cannot drop the pair.
    void *(*volatile allocate)(std::size_t) = std::malloc;
    counting = true;
    std::free(allocate(4));
    counting = false;
    ASSERT_EQ(allocations.load(), 1);

    allocations = 0;
    std::uint8_t answer[QUERY_BUFFER_SIZE];
    counting = true;
    int n = res_query("www.example.com", 1, 1, answer, sizeof answer);
    counting = false;
    EXPECT_GT(n, 12);
    EXPECT_EQ(allocations.load(), 0);
    testing_support::reset_library_state();
}

} // namespace
