// res_query takes nothing from the heap: every allocation of the process is counted
// while one lookup runs against the scripted server.
#include "lookup/thread_record.h"
#include "support/alloc_counter.h"
#include "support/message_builder.h"
#include "support/server.h"

#include "frame/frame.h"
#include "query/query.h"
#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace dnsstub;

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
    lookup_context &cx = test_lookup_context(); // the thread's storage, made at its first use
    before = testing_net::allocation_count();
    int n = res_query(cx, "www.example.com", 1, 1, answer, sizeof answer);
    long allocated = testing_net::allocation_count() - before;
    EXPECT_GT(n, 12);
    EXPECT_EQ(allocated, 0);
    testing_support::reset_library_state();
}

using namespace message_builder;

bytes operator+(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const bytes Q = pointer(QUESTION_AT); // the question's name

// A record owned by the question's name: class IN, TTL 300.
bytes record(int type, const bytes &rdata) { return message_builder::record(Q, type, rdata); }

// One record of every type the trace printer knows, and one it does not.
std::vector<bytes> records_of_every_type() {
    return {
        record(2, Q),                    // NS
        record(5, Q),                    // CNAME
        record(6, Q + Q + bytes(20, 1)), // SOA
        record(7, Q),
        record(8, Q),
        record(9, Q),                                            // MB MG MR
        record(11, {192, 0, 2, 5, 6, 0x00, 0x00, 0x05, 0x40}),   // WKS
        record(12, Q),                                           // PTR
        record(13, {3, 'x', '8', '6', 4, 'U', 'N', 'I', 'X'}),   // HINFO
        record(14, Q + Q),                                       // MINFO
        record(15, u16(10) + Q),                                 // MX
        record(16, {5, 'h', 'e', 'l', 'l', 'o'}),                // TXT
        record(17, Q + Q),                                       // RP
        record(18, u16(1) + Q),                                  // AFSDB
        record(19, {4, '3', '1', '1', '0'}),                     // X25
        record(20, {4, '1', '2', '3', '4', 2, '5', '6'}),        // ISDN
        record(21, u16(5) + Q),                                  // RT
        record(22, {0x47, 0x00, 0x05, 0x80, 0xFF}),              // NSAP
        record(24, u16(1) + bytes{5, 2} + bytes{0, 0, 1, 0x2C} + // SIG
                       bytes{0x65, 0x53, 0xF1, 0x00, 0, 0, 0, 0} + u16(12345) + Q + bytes{1, 2, 3}),
        record(25, bytes{0x01, 0x00, 3, 5} + bytes(40, 7)),                  // KEY
        record(26, u16(5) + Q + Q),                                          // PX
        record(28, bytes{0x20, 0x01, 0x0D, 0xB8} + bytes(11, 0) + bytes{1}), // AAAA
        record(29, {0x00, 0x12, 0x16, 0x13, 0x80, 0, 0, 0, 0x80, 0, 0, 0,    // LOC
                    0x00, 0x98, 0x96, 0x80}),
        record(33, u16(10) + u16(60) + u16(5269) + Q),                                // SRV
        record(35, u16(100) + u16(10) + bytes{1, 'u', 3, 'E', '2', 'U', 1, '!'} + Q), // NAPTR
        record(100, {'h', 'i', 0}),                                                   // UINFO
        record(101, {0, 0, 3, 0xE8}),
        record(102, {0, 0, 3, 0xE9}), // UID GID
        record(250, {1, 2, 3}),       // unknown
    };
}

// The reply to "every.example A": one A record answers, every other type comes in the
// additional section, which the trace prints and the answer parser never reads.
std::string every_type_reply() {
    const auto additional = records_of_every_type();
    bytes m = header(1, 1, FLAGS_AUTHORITY, 0, static_cast<int>(additional.size())) +
              question("every.example");
    m = m + record(1, {192, 0, 2, 1});
    for (const bytes &r : additional)
        m = m + r;
    std::string hex = "raw:";
    char pair[3];
    for (std::uint8_t b : m) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

// The debug trace dumps the query and the reply, every record of it, without the heap.
TEST(QueryHeap, DebugTraceOfEveryRecordTypeAllocatesNothing) {
    if (!testing_net::allocations_countable()) GTEST_SKIP() << "no allocation counter here";
    testing_support::reset_library_state();
    testing_net::scripted_server server("127.0.0.2", "udp * " + every_type_reply() + "\n");
    ASSERT_TRUE(server.ok());
    ::setenv("RES_OPTIONS", "debug", 1);
    ASSERT_TRUE(testing_net::configure_resolver({"127.0.0.2"}, 1, 1));
    std::string trace;
    long allocated = 0;
    test_lookup_context(); // the thread's storage is made at its first lookup, before the count
    {
        testing_support::stream_capture capture(1);
        std::printf("\n"); // the stream's buffer is made before the count starts
        const long before = testing_net::allocation_count();
        dnsstub_hostent *e = gethostbyname_nt("every.example");
        allocated = testing_net::allocation_count() - before;
        EXPECT_NE(e, nullptr);
        trace = capture.text();
    }
    EXPECT_EQ(allocated, 0);
    for (const char *printed :
         {"\tLOC\t0 00 00.000 N", "\tSIG A\t", "\tKEY\t", "\tNAPTR\t", "\tWKS\t", "\tGID\t1001"})
        EXPECT_NE(trace.find(printed), std::string::npos) << printed << " not in\n" << trace;
    testing_support::reset_library_state();
}

} // namespace
