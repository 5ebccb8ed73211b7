// Peers that send junk, trickle or stall must not hold the caller past the schedule: each
// row is one hostile behaviour against a 1 s time-out, with the longest the call may take,
// its final code and the trace it leaves. Every row is its own test, so they run side by
// side, each in a namespace of its own.
#include "support/exchange_fixture.h"
#include "support/server.h"

#include "frame/frame.h"
#include "query/query.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using namespace dnsstub;

using testing_net::configure_resolver;
using testing_net::scripted_server;

namespace {

const std::string RECORDS = "record www.example.com 300 A 192.0.2.1\n";

// Room for the work around the waits: starting the call, tracing, closing sockets.
constexpr long long MARGIN_MS = 500;
// The first wait of an attempt is still the whole time-out.
constexpr long long WAIT_FLOOR_MS = 900;

struct hostile_row {
    const char *name;
    const char *rules; // scenario lines after the records
    int retry_count;
    long long schedule_ms;             // what the schedule allows; the row may take MARGIN_MS more
    bool waits_out;                    // the call ends by a time-out, so it lasts its schedule
    int code;                          // the code res_send leaves
    std::vector<std::string> attempts; // the report's, as attempt_text gives them
    std::string err;                   // standard error exactly
};

// "udp:timed_out", with "+stale", "+sender", "+question" for the messages read past.
std::string attempt_text(const dnsstub::report_attempt &a) {
    std::string out = std::string(a.tcp ? "tcp:" : "udp:") + dnsstub_outcome_word(a.outcome);
    if (a.stale > 0) out += "+stale";
    if (a.other_sender > 0) out += "+sender";
    if (a.other_question > 0) out += "+question";
    return out;
}

// Test names and failure messages show the row by its name.
void PrintTo(const hostile_row &row, std::ostream *os) { *os << row.name; }

std::string timed_out(const std::string &step) {
    return "res_send: " + step + ": " + os_error_text(WSAETIMEDOUT) + "\n";
}

std::vector<hostile_row> rows() {
    return {
        {"StaleIdFlood",
         "udp 1 repeat:24 delay:500 stale\n",
         1,
         1000,
         true,
         WSAETIMEDOUT,
         {"udp:timed_out+stale"},
         ""},
        {"OffPathFloodFromAnotherPort",
         "udp 1 repeat:24 delay:500 spoof-port\n",
         1,
         1000,
         true,
         WSAETIMEDOUT,
         {"udp:timed_out+sender"},
         ""},
        {"OffPathFloodFromAnotherAddress",
         "udp 1 repeat:24 delay:500 spoof-addr\n",
         1,
         1000,
         true,
         WSAETIMEDOUT,
         {"udp:timed_out+sender"},
         ""},
        {"QuestionMismatchFlood",
         "udp 1 repeat:24 delay:500 answer qname=ftp.example.com\n",
         1,
         1000,
         true,
         WSAETIMEDOUT,
         {"udp:timed_out+question"},
         ""},
        // The length prefix arrives within 400 ms; the whole message would take 20 s.
        {"TcpTrickle",
         "udp * tc\ntcp * trickle:400\n",
         1,
         1000,
         true,
         WSAETIMEDOUT,
         {"udp:truncated", "tcp:cut"},
         timed_out("read(vc)")},
        // Stale messages 300 ms apart: the time runs out between two of them.
        {"TcpStaleMessageStream",
         "udp * tc\ntcp * repeat:60 delay:300 stale\n",
         1,
         1000,
         true,
         WSAETIMEDOUT,
         {"udp:truncated", "tcp:timed_out+stale"},
         timed_out("read failed")},
        // The kernel would go on sending the SYN for two minutes.
        {"TcpAcceptQueueFull",
         "udp * tc\nlisten full\n",
         1,
         1000,
         true,
         WSAETIMEDOUT,
         {"udp:truncated", "tcp:connect_failed"},
         timed_out("connect/vc ([127.0.0.2].53)")},
        {"TcpPeerAcceptsAndNeverReads",
         "udp * tc\nlisten noread\n",
         1,
         1000,
         true,
         WSAETIMEDOUT,
         {"udp:truncated", "tcp:timed_out"},
         timed_out("read failed")},
        // Marked bad at once; no later pass has a server left to ask.
        {"ServfailWithHugeRetryCount",
         "udp * rcode=2\n",
         INT_MAX,
         0,
         false,
         WSAETIMEDOUT,
         {"udp:rejected"},
         ""},
    };
}

class HostilePeer : public testing_net::exchange_fixture,
                    public ::testing::WithParamInterface<hostile_row> {};

TEST_P(HostilePeer, EndsWithinItsSchedule) {
    const hostile_row &r = GetParam();
    scripted_server server("127.0.0.2", RECORDS + r.rules);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, r.retry_count));
    int n = traced_exchange();
    const std::string &text = trace;
    EXPECT_EQ(n, -1);
    EXPECT_EQ(code, r.code);
    EXPECT_LE(elapsed_ms, r.schedule_ms + MARGIN_MS);
    if (r.waits_out) {
        EXPECT_GE(elapsed_ms, WAIT_FLOOR_MS);
    }
    const dnsstub::lookup_report &report = dnsstub::this_thread_report();
    std::vector<std::string> attempts;
    for (int i = 0; i < report.attempt_count; ++i)
        attempts.push_back(attempt_text(report.attempts[i]));
    EXPECT_EQ(attempts, r.attempts) << text.substr(0, 2000);
    EXPECT_EQ(errors, r.err) << "the exchange's error lines are the trace's own text";
}

INSTANTIATE_TEST_SUITE_P(Rows, HostilePeer, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<hostile_row> &row_info) {
                             return std::string(row_info.param.name);
                         });

} // namespace

namespace {

// The longest a call may take, as README and dnsstub(3) give it: the time-outs of every
// attempt (each server in each pass), and one more for the TCP attempt after a reply
// that came back truncated.
long long documented_worst_case_ms(int retransmit_seconds, int retry_count, int servers) {
    long long sum = 0, longest = 0;
    for (int pass = 0; pass < retry_count; ++pass) {
        long long t = static_cast<long long>(retransmit_seconds) << pass;
        if (pass > 0) t /= servers + 1;
        if (t < 1) t = 1;
        sum += servers * t;
        longest = t > longest ? t : longest;
    }
    return (sum + longest) * 1000;
}

class WorstCase : public testing_net::exchange_fixture {};

// Every attempt is driven to its time-out by junk, and the last one is truncated just
// before its end and then trickled over TCP: the call takes the whole documented time
// and no more.
TEST_F(WorstCase, CallEndsWithinTheDocumentedLongest) {
    scripted_server first("127.0.0.2", RECORDS + "udp 1 repeat:3 delay:300 stale\n"
                                                 "udp 2 repeat:3 delay:300 answer qname=ftp.x\n");
    scripted_server second("127.0.0.3", RECORDS + "udp 1 repeat:3 delay:300 spoof-port\n"
                                                  "udp 2 delay:900 tc\n"
                                                  "tcp * trickle:400\n");
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2", "127.0.0.3"}, 1, 2));
    const long long longest = documented_worst_case_ms(1, 2, 2);
    ASSERT_EQ(longest, 5000) << "passes of 1 s at two servers, and one TCP attempt";
    int n = traced_exchange();
    const std::string &text = trace;
    EXPECT_EQ(n, -1);
    EXPECT_EQ(code, WSAETIMEDOUT);
    EXPECT_LE(elapsed_ms, longest + MARGIN_MS);
    EXPECT_GE(elapsed_ms, longest - 400) << "every attempt was held to its end";
    const dnsstub::lookup_report &report = dnsstub::this_thread_report();
    std::vector<std::string> attempts;
    for (int i = 0; i < report.attempt_count; ++i)
        attempts.push_back(std::to_string(report.attempts[i].address[3]) + " " +
                           attempt_text(report.attempts[i]));
    EXPECT_EQ(attempts, (std::vector<std::string>{"2 udp:timed_out+stale", "3 udp:timed_out+sender",
                                                  "2 udp:timed_out+question", "3 udp:truncated",
                                                  "3 tcp:cut"}))
        << text;
}

} // namespace

namespace {

// A peer that accepts and never reads cannot hold a write either: once its window and
// our buffers are full, the write waits out its bound and fails.
TEST(StreamWrite, PeerThatNeverReadsCannotHoldAWrite) {
    scripted_server server("127.0.0.2", RECORDS + "listen noread\n");
    ASSERT_TRUE(server.ok());
    server_address to{OS_AF_INET, {0, 53}, {127, 0, 0, 2}, {}};
    ASSERT_EQ(os_net_startup(), 0);
    os_socket s = os_tcp_open();
    ASSERT_NE(s, OS_NO_SOCKET);
    ASSERT_EQ(os_connect(s, to, 1000), 0) << os_get_error();
    constexpr std::int64_t bound_ms = 300;
    std::vector<std::uint8_t> chunk(65535, 0x5A);
    const os_piece piece{chunk.data(), static_cast<int>(chunk.size())};
    int code = 0;
    int writes = 0;
    // Loopback buffers take some megabytes before they are full.
    for (; writes < 2000 && code == 0; ++writes) {
        auto start = std::chrono::steady_clock::now();
        int n = os_stream_writev(s, &piece, 1, bound_ms);
        if (n < 0) code = os_get_error();
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
        ASSERT_LE(took, bound_ms + MARGIN_MS) << "write " << writes;
    }
    EXPECT_EQ(code, WSAETIMEDOUT) << "after " << writes << " writes";
    os_close(s);
}

} // namespace
