// An attacker who knows the client's port but not the query's id: it sends ICMP errors
// from anywhere with a raw socket, and datagrams of any length from the server's own
// address and port. Only what carries the query's id may end the attempt; the rest is
// read past and the server's real reply, sent after it, is taken. The test plays the
// server with a socket of its own.
#include "support/exchange_fixture.h"
#include "support/udp_socket.h"

#include "frame/lookup_report.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace dnsstub;

namespace {

constexpr const char *SERVER = "127.0.0.2";
constexpr int PEER_WAIT_MS = 3000;

using bytes = std::vector<std::uint8_t>;

// The Internet checksum of RFC 1071.
std::uint16_t checksum(const std::uint8_t *p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    if (n % 2) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void put16(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// A 20-byte IPv4 header without options; the kernel fills in the checksum.
void ip_header(std::uint8_t *p, int total, int protocol, in_addr src, in_addr dst) {
    std::memset(p, 0, 20);
    p[0] = 0x45;
    put16(p + 2, static_cast<std::uint16_t>(total));
    p[8] = 64;
    p[9] = static_cast<std::uint8_t>(protocol);
    std::memcpy(p + 12, &src, 4);
    std::memcpy(p + 16, &dst, 4);
}

in_addr ipv4(const char *text) {
    in_addr a{};
    testing_net::parse_ipv4(text, reinterpret_cast<std::uint8_t *>(&a));
    return a;
}

// An ICMP port-unreachable from `from` to the client, quoting a datagram the client
// sent to quoted_to:quoted_port with `payload` as its first bytes.
bool send_port_unreachable(const char *from, const sockaddr_in &client, const char *quoted_to,
                           std::uint16_t quoted_port, const bytes &payload) {
    const int quoted = 20 + 8 + static_cast<int>(payload.size());
    const int total = 20 + 8 + quoted;
    std::vector<std::uint8_t> packet(static_cast<std::size_t>(total), 0);
    std::uint8_t *p = packet.data();
    ip_header(p, total, IPPROTO_ICMP, ipv4(from), client.sin_addr);
    std::uint8_t *icmp = p + 20;
    icmp[0] = 3; // destination unreachable
    icmp[1] = 3; // port unreachable
    std::uint8_t *inner = icmp + 8;
    ip_header(inner, quoted, IPPROTO_UDP, client.sin_addr, ipv4(quoted_to));
    put16(inner + 10, checksum(inner, 20));
    std::uint8_t *udp = inner + 20;
    std::memcpy(udp, &client.sin_port, 2);
    put16(udp + 2, quoted_port);
    put16(udp + 4, static_cast<std::uint16_t>(8 + payload.size()));
    if (!payload.empty()) std::memcpy(udp + 8, payload.data(), payload.size());
    put16(icmp + 2, checksum(icmp, static_cast<std::size_t>(total - 20)));
    const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (fd < 0) return false;
    sockaddr_in to = client;
    to.sin_port = 0;
    const bool sent = ::sendto(fd, p, packet.size(), 0, reinterpret_cast<sockaddr *>(&to),
                               sizeof to) == static_cast<ssize_t>(packet.size());
    ::close(fd);
    return sent;
}

// Plays the server: takes the query, lets `attack` send what it likes to the client,
// then, unless the attack is to end the attempt, sends the query back as a reply with
// no answers. Whether the query came is left in `got_query`.
template <class Attack>
std::thread play_server(int server, bool &got_query, Attack attack) {
    return std::thread([server, &got_query, attack] {
        pollfd p{server, POLLIN, 0};
        if (::poll(&p, 1, PEER_WAIT_MS) != 1) return;
        std::uint8_t q[512];
        sockaddr_in client{};
        socklen_t len = sizeof client;
        ssize_t n = ::recvfrom(server, q, sizeof q, 0, reinterpret_cast<sockaddr *>(&client), &len);
        if (n < 12) return;
        got_query = true;
        attack(client, bytes(q, q + n));
        ::usleep(100 * 1000);
        q[2] |= 0x80;
        ::sendto(server, q, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&client), len);
    });
}

bytes other_id(const bytes &query) {
    return {static_cast<std::uint8_t>(query[0] ^ 0xFF), static_cast<std::uint8_t>(query[1] ^ 0x5A)};
}

class Attacker : public testing_net::exchange_fixture {
  protected:
    void SetUp() override {
        server = testing_net::bound_udp(SERVER);
        ASSERT_GE(server, 0);
        fresh_start();
    }
    // Each row starts as a new lookup would, with an empty report.
    void fresh_start() {
        exchange_fixture::SetUp();
        ASSERT_TRUE(testing_net::configure_resolver({SERVER}, 2, 1));
        report_start(test_lookup_context().report, 1);
    }
    void TearDown() override {
        if (server >= 0) ::close(server);
        exchange_fixture::TearDown();
    }
    int server = -1;
};

// Each ICMP error quotes a datagram the client's socket could have sent; only one about
// this query to this server ends the attempt as "nothing listening".
TEST_F(Attacker, OnlyAnIcmpErrorNamingTheQueryEndsTheAttempt) {
    enum class quote { query_id, other_id, one_byte, none };
    struct row {
        const char *note;
        const char *from;
        const char *quoted_to;
        std::uint16_t quoted_port;
        quote payload;
        bool ends;
    };
    const row rows[] = {
        {"from another address, about another destination", "127.0.0.9", "127.0.0.7", 53,
         quote::query_id, false},
        {"from the server, about another port of it", SERVER, SERVER, 54, quote::query_id, false},
        {"about the server, another query's id", SERVER, SERVER, 53, quote::other_id, false},
        {"about the server, one byte of payload quoted", SERVER, SERVER, 53, quote::one_byte,
         false},
        {"about the server, no payload quoted", SERVER, SERVER, 53, quote::none, false},
        {"about this query to this server", SERVER, SERVER, 53, quote::query_id, true},
        {"about this query, from a router on the way", "127.0.0.9", SERVER, 53, quote::query_id,
         true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        fresh_start();
        bool got_query = false, sent = false;
        std::thread peer =
            play_server(server, got_query, [&](const sockaddr_in &client, const bytes &q) {
                bytes payload = r.payload == quote::query_id   ? bytes(q.begin(), q.begin() + 12)
                                : r.payload == quote::other_id ? other_id(q)
                                : r.payload == quote::one_byte ? bytes{q[0]}
                                                               : bytes{};
                sent = send_port_unreachable(r.from, client, r.quoted_to, r.quoted_port, payload);
            });
        const int n = exchange();
        peer.join();
        ASSERT_TRUE(got_query);
        ASSERT_TRUE(sent) << "no raw socket";
        const lookup_report &rep = this_thread_report();
        ASSERT_EQ(rep.attempt_count, 1);
        if (r.ends) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(code, WSAECONNREFUSED) << "nothing listening reached no server";
            EXPECT_EQ(rep.attempts[0].outcome, DNSSTUB_OUTCOME_NOTHING_LISTENING);
        } else {
            EXPECT_EQ(n, query_length) << "the real reply after the error is taken";
            EXPECT_EQ(rep.attempts[0].outcome, DNSSTUB_OUTCOME_ANSWERED);
        }
    }
}

// Datagrams from the server's own address and port: without the query's id they are
// read past like stale replies, however short or long; with it, today's handling.
TEST_F(Attacker, DatagramsWithoutTheIdAreReadPast) {
    enum class id { the_query, another };
    struct row {
        const char *note;
        int length; // 0, 1, ... ; above the buffer: oversized
        id carries;
        int outcome;
    };
    const row rows[] = {
        {"empty", 0, id::another, DNSSTUB_OUTCOME_ANSWERED},
        {"one byte", 1, id::another, DNSSTUB_OUTCOME_ANSWERED},
        {"eleven bytes, another id", 11, id::another, DNSSTUB_OUTCOME_ANSWERED},
        {"larger than the buffer, another id", 1100, id::another, DNSSTUB_OUTCOME_ANSWERED},
        {"eleven bytes with the id: undersized", 11, id::the_query, DNSSTUB_OUTCOME_UNDERSIZED},
        {"larger than the buffer with the id", 1100, id::the_query, DNSSTUB_OUTCOME_OVERSIZED},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        fresh_start();
        bool got_query = false;
        std::thread peer =
            play_server(server, got_query, [&](const sockaddr_in &client, const bytes &q) {
                bytes d(static_cast<std::size_t>(r.length), 0);
                const bytes first =
                    r.carries == id::the_query ? bytes(q.begin(), q.begin() + 2) : other_id(q);
                for (std::size_t i = 0; i < d.size() && i < 2; ++i)
                    d[i] = first[i];
                ::sendto(server, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&client),
                         sizeof client);
            });
        const int n = traced_exchange();
        peer.join();
        ASSERT_TRUE(got_query);
        const lookup_report &rep = this_thread_report();
        ASSERT_GE(rep.attempt_count, 1);
        EXPECT_EQ(rep.attempts[0].outcome, r.outcome);
        if (r.outcome == DNSSTUB_OUTCOME_ANSWERED) {
            EXPECT_EQ(n, query_length);
            EXPECT_EQ(rep.attempts[0].stale, 1);
            EXPECT_NE(trace.find(";; old answer:\n"), std::string::npos) << trace;
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(trace.find(";; old answer:\n"), std::string::npos) << trace;
        }
    }
}

// Read past, they still show the server is there: an attempt they fill ends as a
// time-out (10060), the server is not marked bad and is asked again in the next pass.
TEST_F(Attacker, DatagramsWithoutTheIdReachTheServerAndLeaveItGood) {
    ASSERT_TRUE(testing_net::configure_resolver({SERVER}, 1, 2));
    report_start(test_lookup_context().report, 1);
    std::thread peer([this] {
        for (int k = 0; k < 2; ++k) {
            pollfd p{server, POLLIN, 0};
            if (::poll(&p, 1, PEER_WAIT_MS) != 1) return;
            std::uint8_t q[512];
            sockaddr_in client{};
            socklen_t len = sizeof client;
            if (::recvfrom(server, q, sizeof q, 0, reinterpret_cast<sockaddr *>(&client), &len) <
                12)
                return;
            const std::uint8_t one = static_cast<std::uint8_t>(q[0] ^ 0xFF);
            ::sendto(server, &one, 1, 0, reinterpret_cast<sockaddr *>(&client), len);
        }
    });
    EXPECT_EQ(exchange(), -1);
    peer.join();
    EXPECT_EQ(code, WSAETIMEDOUT);
    const lookup_report &rep = this_thread_report();
    ASSERT_EQ(rep.attempt_count, 2) << "the server was asked in both passes";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rep.attempts[i].outcome, DNSSTUB_OUTCOME_TIMED_OUT);
        EXPECT_EQ(rep.attempts[i].stale, 1);
    }
}

} // namespace
