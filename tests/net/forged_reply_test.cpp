// Forged replies: an attacker who knows the id of an earlier query sprays replies for the
// next ids from the server's own address to every port while the real server is slow.
// Only an id and a source port nobody can foresee keep the forgery out.
#include "lookup/thread_record.h"
#include "support/server.h"
#include "support/udp_socket.h"

#include "frame/frame.h"
#include "query/query.h"
#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <thread>
#include <vector>

using namespace dnsstub;

using testing_net::bound_udp;

namespace {

using testing_net::configure_resolver;
using testing_net::scripted_server;

// clang-format off
// A reply for www.example.com A IN, id first, with the attacker's address.
const std::uint8_t FORGED[] = {
    0x00, 0x00, 0x85, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, // header, 1 + 1
    3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
    0x00, 0x01, 0x00, 0x01,                                                 // A IN
    0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x04, // owner, TTL 300
    10, 6, 6, 6,
};
// clang-format on
constexpr int SPRAYED_IDS = 3; // the next ids after the one the attacker saw

std::array<int, 2> ephemeral_ports() {
    std::array<int, 2> range{32768, 60999};
    if (std::FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &range[0], &range[1]) != 2) range = {1024, 65535};
        std::fclose(f);
    }
    return range;
}

// Every port of the range, each id after `seen`: the datagrams sent.
long spray(int from, std::uint16_t seen, const std::array<int, 2> &ports) {
    std::uint8_t forged[sizeof FORGED];
    std::memcpy(forged, FORGED, sizeof forged);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    long sent = 0;
    for (int port = ports[0]; port <= ports[1]; ++port) {
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        for (int d = 1; d <= SPRAYED_IDS; ++d) {
            const auto id = static_cast<std::uint16_t>(seen + d);
            forged[0] = static_cast<std::uint8_t>(id >> 8);
            forged[1] = static_cast<std::uint8_t>(id & 0xFF);
            ::sendto(from, forged, sizeof forged, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&to),
                     sizeof to);
            ++sent;
        }
    }
    return sent;
}

bool carries_forged_address(const std::uint8_t *answer, int n) {
    const std::uint8_t forged_address[4] = {10, 6, 6, 6};
    return n > 0 &&
           std::search(answer, answer + n, forged_address, forged_address + 4) != answer + n;
}

TEST(ForgedReplies, SprayForTheNextIdsNeverWins) {
    testing_support::reset_library_state();
    const int server = bound_udp("127.0.0.1");
    ASSERT_GE(server, 0);
    ASSERT_TRUE(configure_resolver({"127.0.0.1"}, 4, 1));
    const auto ports = ephemeral_ports();
    constexpr int LOOKUPS = 6; // the first only shows the attacker an id
    std::uint16_t seen = 0;
    int wins = 0;
    for (int k = 0; k < LOOKUPS; ++k) {
        SCOPED_TRACE(k);
        std::uint8_t query[QUERY_BUFFER_SIZE];
        std::uint8_t answer[QUERY_BUFFER_SIZE];
        const int length =
            res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                        "www.example.com", 1, 1, query, sizeof query);
        ASSERT_GT(length, 0);
        int n = -1;
        std::thread lookup(
            [&] { n = res_send(test_lookup_context(), query, length, answer, sizeof answer); });
        // The real server takes the query and answers only after the spray.
        pollfd p{server, POLLIN, 0};
        std::uint8_t got[512];
        sockaddr_in client{};
        socklen_t client_length = sizeof client;
        ssize_t got_length = -1;
        if (::poll(&p, 1, 2000) == 1)
            got_length = ::recvfrom(server, got, sizeof got, 0,
                                    reinterpret_cast<sockaddr *>(&client), &client_length);
        if (k > 0) {
            const auto start = std::chrono::steady_clock::now();
            const long sent = spray(server, seen, ports);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
            std::cout << "spray " << k << ": " << sent << " datagrams in " << ms << " ms\n";
        }
        if (got_length >= 12) {
            got[2] |= 0x80; // the query itself, as a reply without answers
            ::sendto(server, got, static_cast<size_t>(got_length), 0,
                     reinterpret_cast<sockaddr *>(&client), client_length);
            // The attacker saw this id at its own server.
            seen = static_cast<std::uint16_t>((got[0] << 8) | got[1]);
        }
        lookup.join();
        if (k > 0 && carries_forged_address(answer, n)) ++wins;
    }
    ::close(server);
    EXPECT_EQ(wins, 0) << "forged replies accepted in " << wins << " of " << LOOKUPS - 1
                       << " lookups";
}

// Through the exports, as a host calls them: ids follow no sequence and spread over their
// 16 bits, and every lookup goes out from a port of its own that the system picked.
TEST(ForgedReplies, IdsAndPortsSpreadOverManyLookups) {
    testing_support::reset_library_state();
    scripted_server server("127.0.0.2", "record www.example.com 300 A 192.0.2.1\n");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
    constexpr int LOOKUPS = 300;
    for (int i = 0; i < LOOKUPS; ++i)
        ASSERT_NE(gethostbyname_nt("www.example.com"), nullptr);
    ASSERT_TRUE(server.wait_for_queries(LOOKUPS));
    const auto queries = server.queries();
    ASSERT_EQ(queries.size(), static_cast<std::size_t>(LOOKUPS));
    int steps_of_one = 0;
    std::set<std::uint16_t> ids;
    std::set<std::string> ports;
    std::array<bool, 256> high{}, low{};
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const std::uint16_t id = queries[i].id;
        if (i > 0) steps_of_one += id == static_cast<std::uint16_t>(queries[i - 1].id + 1);
        ids.insert(id);
        high[id >> 8] = low[id & 0xFF] = true;
        ports.insert(queries[i].from.substr(queries[i].from.find(':') + 1));
    }
    // Chance figures for 300 uniform ids: 0.005 +1 steps, 0.7 repeats, about 177 distinct
    // values of either byte; 300 ports from about 28,000 repeat 1.6 times.
    EXPECT_LE(steps_of_one, 1);
    EXPECT_GE(ids.size(), static_cast<std::size_t>(LOOKUPS - 10));
    EXPECT_GE(std::count(high.begin(), high.end(), true), 120);
    EXPECT_GE(std::count(low.begin(), low.end(), true), 120);
    EXPECT_GE(ports.size(), static_cast<std::size_t>(LOOKUPS - 20));
}

} // namespace
