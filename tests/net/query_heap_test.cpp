// res_query takes nothing from the heap: every allocation of the process is counted
// while one lookup runs against the scripted server.
#include "support/alloc_counter.h"
#include "support/server.h"

#include "frame/frame.h"
#include "query/query.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

TEST(QueryHeap, LookupAllocatesNothing) {
    if (!testing_net::allocations_countable()) GTEST_SKIP() << "no allocation counter here";
    testing_support::reset_library_state();
    testing_net::scripted_server server("127.0.0.2", "record www.example.com 300 A 192.0.2.1\n"
                                                     "udp 1 stale answer\n");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(testing_net::configure_resolver({"127.0.0.2"}, 1, 1));
    // A probe that the counter sees allocations at all, through a volatile pointer so an
    // optimiser cannot drop the pair.
    void *(*volatile allocate)(std::size_t) = std::malloc;
    long before = testing_net::allocation_count();
    std::free(allocate(4));
    ASSERT_EQ(testing_net::allocation_count() - before, 1);

    std::uint8_t answer[QUERY_BUFFER_SIZE];
    before = testing_net::allocation_count();
    int n = res_query("www.example.com", 1, 1, answer, sizeof answer);
    long allocated = testing_net::allocation_count() - before;
    EXPECT_GT(n, 12);
    EXPECT_EQ(allocated, 0);
    testing_support::reset_library_state();
}

} // namespace
