/*
 * Checks the resolver's shared settings: defaults, server table, failed startup and concurrent
 * changes. Tests change them through `res_init`, `res_config` and `res_addnameserver` and look at
 * them through `test_settings_copy`. The order of calls decides the outcome: initialisation
 * empties the server table and replaces zero timing values, but keeps non-zero ones. The last test
 * runs writers and readers together to show that a copy is never a mixture of two updates.
 */
#include "frame/frame.h"
#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace dnsstub;

using testing_support::reset_library_state;

namespace {

class ResolverState : public ::testing::Test {
  protected:
    void SetUp() override { reset_library_state(); }
    void TearDown() override { reset_library_state(); }
};

// Takes the address as a readable number and stores it in network order: 0x7F000001 becomes the
// bytes 127, 0, 0, 1.
in_addr address(std::uint32_t host_order) {
    in_addr a{};
    a.s_addr = htonl(host_order);
    return a;
}

TEST_F(ResolverState, AuthoritativeFlagIsOneAtLoad) { EXPECT_EQ(IsAuthoritativeAnswer(), 1); }

TEST_F(ResolverState, InitFillsDefaults) {
    ASSERT_EQ(res_init(), 0);
    EXPECT_EQ(test_settings_copy().retransmit_seconds, 4);
    EXPECT_EQ(test_settings_copy().retry_count, 1);
    EXPECT_EQ(test_settings_copy().options, RESOPT_INIT | RESOPT_RECURS);
    EXPECT_EQ(test_settings_copy().server_count, 1);
    EXPECT_EQ(test_settings_copy().ndots, 1u);
    const server_address &slot = test_settings_copy().servers[0];
    EXPECT_EQ(slot.family, 2);
    // The port is held as two bytes, high byte first, so 0 and 53 together mean port 53.
    EXPECT_EQ(slot.port[0], 0);
    EXPECT_EQ(slot.port[1], 53);
    EXPECT_EQ(std::memcmp(slot.addr, "\0\0\0\0", 4), 0);
}

TEST_F(ResolverState, ConfigBeforeInitSurvivesOnlyWhereNonZero) {
    // Zeros given before initialisation count as unset and become 4 and 1, while the 7 and 3 below
    // are kept by the second `res_init`.
    res_config(0, 0);
    ASSERT_EQ(res_init(), 0);
    EXPECT_EQ(test_settings_copy().retransmit_seconds, 4);
    EXPECT_EQ(test_settings_copy().retry_count, 1);
    res_config(7, 3);
    ASSERT_EQ(res_init(), 0);
    EXPECT_EQ(test_settings_copy().retransmit_seconds, 7);
    EXPECT_EQ(test_settings_copy().retry_count, 3);
    res_config(0, 0); // after init: kept as given
    EXPECT_EQ(test_settings_copy().retransmit_seconds, 0);
    EXPECT_EQ(test_settings_copy().retry_count, 0);
}

TEST_F(ResolverState, ServerTableRules) {
    ASSERT_EQ(res_init(), 0);
    for (std::uint32_t i = 1; i <= 6; ++i) {
        in_addr a = address(0x7F000000 + i);
        EXPECT_EQ(res_addnameserver(&a), 0);
    }
    // The count runs one ahead of the addresses stored: it is 1 after initialisation, the first
    // address goes into slot 0, and six addresses make it 7, which is full.
    EXPECT_EQ(test_settings_copy().server_count, 7);
    in_addr dup = address(0x7F000003);
    // This address is already in slot 2. With room left, a duplicate returns 0, as the next test
    // shows; here the full table answers first.
    EXPECT_EQ(res_addnameserver(&dup), -1) << "a full table refuses before comparing";
    in_addr seventh = address(0x7F000007);
    EXPECT_EQ(res_addnameserver(&seventh), -1);
    EXPECT_EQ(test_settings_copy().server_count, 7);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(test_settings_copy().servers[i].addr[3], i + 1);
    EXPECT_EQ(res_addnameserver(nullptr), -1);
    ASSERT_EQ(res_init(), 0);
    EXPECT_EQ(test_settings_copy().server_count, 1) << "init empties the table";
}

TEST_F(ResolverState, DuplicateLeavesCountUnchanged) {
    ASSERT_EQ(res_init(), 0);
    // Fills slot 0 with a non-zero pattern, so the comparison below proves that adding a server
    // writes all 16 bytes, the trailing zeros included.
    test_change_settings(
        [](resolver_record &rs) { std::memset(&rs.servers[0], 0xEE, sizeof rs.servers[0]); });
    in_addr a = address(0x7F000001);
    ASSERT_EQ(res_addnameserver(&a), 0);
    // The slot is a whole sockaddr_in: family 2, port 53, the address, eight zeros.
    const std::uint8_t slot[16] = {2, 0, 0, 53, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(test_settings_copy().servers, slot, sizeof slot), 0);
    // Adding the same address again reports success but takes no new slot, so the count stays at
    // 2.
    ASSERT_EQ(res_addnameserver(&a), 0);
    EXPECT_EQ(test_settings_copy().server_count, 2);
}

TEST_F(ResolverState, ServersAddedBeforeFirstInitAreLost) {
    in_addr a = address(0x7F000001);
    ASSERT_EQ(res_addnameserver(&a), 0);
    EXPECT_EQ(test_settings_copy().server_count, 2);
    // `res_init` has not been called yet, so this lookup runs the initialisation that empties the
    // table.
    ASSERT_NE(gethostbyname_nt("192.0.2.1"), nullptr) << "the first lookup initialises";
    EXPECT_EQ(test_settings_copy().server_count, 1);
}

TEST_F(ResolverState, NullAddressSetsNoCode) {
    os_set_error(77);
    EXPECT_EQ(res_addnameserver(nullptr), -1);
    EXPECT_EQ(WSAGetLastError(), 77);
}

TEST_F(ResolverState, StartupFailureLogsAndChangesNothing) {
    testing_support::event_recorder events;
    // Makes network startup fail inside `res_init`. The values set next would visibly change the
    // settings if initialisation went on after the failure.
    os_test_fail_net_startup(10091);
    res_config(0, 0); // zeros a successful init would replace
    ::setenv("RES_OPTIONS", "debug inet6 ndots:7", 1);
    EXPECT_EQ(res_init(), -1);
    EXPECT_EQ(test_settings_copy().options, 0u) << "neither the defaults nor RES_OPTIONS";
    EXPECT_EQ(test_settings_copy().server_count, 0);
    EXPECT_EQ(test_settings_copy().retransmit_seconds, 0);
    EXPECT_EQ(test_settings_copy().retry_count, 0);
    EXPECT_EQ(test_settings_copy().ndots, 0u);
    EXPECT_EQ(test_settings_copy().servers[0].family, 0) << "slot 0 not reset";
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].type, OS_EVENT_ERROR);
    EXPECT_EQ(events.events[0].id, 0xC0000001u);
    // The startup code reaches the report through the error slot, where `%m` picks it up.
    EXPECT_EQ(events.events[0].text, "No useable winsock.dll: error code = 10091");
}

// Configuration calls on two threads, copies taken on two others without a lock: every
// copy is one that a call published, never half of one and half of the next.
TEST_F(ResolverState, CopiesAreWholeWhileConfigurationChanges) {
    ASSERT_EQ(res_init(), 0);
    // The readers compare the two fields: equal from the start, not only once a writer ran.
    res_config(1, 1);
    constexpr int CHANGES = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([w] {
            // Both fields get the same number, so a copy with unequal fields must mix two updates.
            // One writer uses even numbers and the other odd, so their updates never coincide.
            for (int i = 1; i <= CHANGES; ++i)
                res_config(i * 2 + w, i * 2 + w);
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            while (!done.load()) {
                const resolver_record rs = test_settings_copy();
                if (rs.retransmit_seconds != rs.retry_count) torn.fetch_add(1);
            }
        });
    // Writers are joined first and `done` is set after that; the readers loop until they see it,
    // so joining them earlier would wait forever.
    threads[0].join();
    threads[1].join();
    done.store(true);
    threads[2].join();
    threads[3].join();
    EXPECT_EQ(torn.load(), 0);
    // Whichever writer finishes last leaves its final value, 40000 or 40001, so the smaller one is
    // the bound.
    EXPECT_GE(test_settings_copy().retry_count, CHANGES * 2);
}

} // namespace
