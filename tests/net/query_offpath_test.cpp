// Datagrams from an address other than the server asked are ignored before anything in
// them is acted on: an off-path sender can neither end the attempt nor get the server
// marked bad. The test plays both the server and the off-path sender with its own sockets.
#include "frame/frame.h"
#include "frame/lookup_report.h"
#include "lookup/thread_record.h"
#include "query/query.h"
#include "support/server.h"
#include "support/support.h"
#include "support/udp_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace dnsstub;

using testing_net::bound_udp;

namespace {

struct offpath_case {
    const char *note;
    std::vector<std::uint8_t> datagram; // sent from the other address first
};

// How the server ends the attempt after the off-path datagram.
enum class server_ending {
    reply, // the query sent back as a reply with no answers: accepted
    empty, // an empty datagram: read past, the wait runs out (10060)
};

void run_offpath_cases(server_ending ending) {
    const offpath_case cases[] = {
        {"an empty datagram", {}},
        {"an undersized datagram", {0, 0, 0x81, 0x80, 0, 1, 0, 0}},
        {"a SERVFAIL with the right id", {0, 0, 0x81, 0x82, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a datagram larger than the answer buffer", std::vector<std::uint8_t>(1100, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.note);
        testing_support::reset_library_state();
        int server = bound_udp("127.0.0.1");
        int other = bound_udp("127.0.0.9");
        ASSERT_GE(server, 0);
        ASSERT_GE(other, 0);
        ASSERT_TRUE(testing_net::configure_resolver({"127.0.0.1"}, 2, 1));
        report_start(test_lookup_context().report, 1);

        std::thread peer([&] {
            pollfd p{server, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1) return;
            std::uint8_t q[512];
            sockaddr_in client{};
            socklen_t len = sizeof client;
            ssize_t n =
                ::recvfrom(server, q, sizeof q, 0, reinterpret_cast<sockaddr *>(&client), &len);
            if (n < 12) return;
            std::vector<std::uint8_t> spoofed = c.datagram;
            if (spoofed.size() >= 2) std::memcpy(spoofed.data(), q, 2);
            ::sendto(other, spoofed.data(), spoofed.size(), 0,
                     reinterpret_cast<sockaddr *>(&client), len);
            ::usleep(100 * 1000);
            q[2] |= 0x80; // the query itself, as a reply with no answers
            ::sendto(server, q, ending == server_ending::reply ? static_cast<size_t>(n) : 0, 0,
                     reinterpret_cast<sockaddr *>(&client), len);
        });
        std::uint8_t query[QUERY_BUFFER_SIZE];
        std::uint8_t answer[QUERY_BUFFER_SIZE];
        int length = res_mkquery(test_lookup_context().config.options, test_lookup_context().random,
                                 0, "www.example.com", 1, 1, query, sizeof query);
        ASSERT_GT(length, 0);
        const int n = res_send(test_lookup_context(), query, length, answer, sizeof answer);
        const int code = os_get_error();
        if (ending == server_ending::reply) {
            EXPECT_EQ(n, length);
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(code, WSAETIMEDOUT);
        }
        peer.join();
        const lookup_report &rep = this_thread_report();
        EXPECT_EQ(rep.attempt_count, 1);
        EXPECT_EQ(rep.attempts[0].other_sender, 1);
        EXPECT_EQ(rep.attempts[0].stale, ending == server_ending::empty ? 1 : 0)
            << "the off-path datagram was judged";
        ::close(server);
        ::close(other);
    }
}

TEST(OffPathDatagrams, AreIgnoredBeforeTheyAreJudged) {
    for (server_ending ending : {server_ending::reply, server_ending::empty}) {
        SCOPED_TRACE(ending == server_ending::reply ? "then the reply" : "then an empty datagram");
        run_offpath_cases(ending);
    }
}

} // namespace
