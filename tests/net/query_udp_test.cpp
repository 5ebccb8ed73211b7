// The message exchange over UDP against the scripted server, with its record of arrivals.
#include "lookup/thread_record.h"
#include "support/exchange_fixture.h"
#include "support/server.h"

#include "frame/frame.h"
#include "query/query.h"
#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace dnsstub;

using testing_net::configure_resolver;
using testing_net::scripted_server;
using testing_support::reset_library_state;
using testing_support::stream_capture;

namespace {

// Runs message exchanges over UDP against scripted servers on loopback addresses and checks the
// outcome from both ends: the length, error code, time and trace the caller sees, and the queries
// each server recorded. A test starts its servers from a rule text first, then points the resolver
// at them with a base wait in seconds and a number of passes, and then calls exchange(), which
// works on the fixture's query, answer, code and elapsed_ms. The resolver's settings belong to the
// library and not to the test object, so debug output is switched on after configuring and before
// the call.
const std::string RECORDS = "record www.example.com 300 A 192.0.2.1\n";

class UdpExchange : public testing_net::exchange_fixture {};

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST_F(UdpExchange, ConfiguredNoServerSendsNothing) {
    scripted_server server("127.0.0.2", RECORDS);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({}, 1, 2));
    EXPECT_EQ(exchange(), -1);
    EXPECT_EQ(code, WSAECONNREFUSED);
    EXPECT_EQ(report_current_search(test_lookup_context().report).exchange_code, WSAECONNREFUSED);
    EXPECT_FALSE(server.wait_for_queries(1, 300));
}

TEST_F(UdpExchange, AnswerIsAcceptedAndCopied) {
    scripted_server server("127.0.0.2", RECORDS + "udp * answer aa=0\n");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
    int n = exchange();
    ASSERT_GT(n, 12);
    EXPECT_EQ(answer[0], query[0]);
    EXPECT_EQ(answer[1], query[1]);
    EXPECT_EQ(answer[7], 1) << "ANCOUNT";
    EXPECT_EQ(IsAuthoritativeAnswer(), 0);
    EXPECT_EQ(report_current_search(test_lookup_context().report).exchange_code, 0);
    auto got = server.queries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].transport, "udp");
    EXPECT_EQ(got[0].name, "www.example.com");
    EXPECT_EQ(got[0].size, query_length);
}

// Two servers, three passes, base 2 s: pass 0 waits 2 s at each, pass 1 (4 / 3) 1 s,
// pass 2 (8 / 3) 2 s.
TEST_F(UdpExchange, WaitScheduleOverThreePasses) {
    scripted_server first("127.0.0.2", RECORDS + "udp * silent\n");
    scripted_server second("127.0.0.3", RECORDS + "udp * silent\n");
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2", "127.0.0.3"}, 2, 3));
    // Taken from the system clock because the servers stamp arrivals in epoch milliseconds; a
    // steady clock has no common zero with them.
    auto call_start = std::chrono::system_clock::now();
    EXPECT_EQ(exchange(), -1);
    EXPECT_EQ(code, WSAETIMEDOUT);
    auto a = first.queries();
    auto b = second.queries();
    // Three arrivals at each server, one per pass. The counts must hold before a[0] to a[2] and
    // b[0] to b[2] are indexed below.
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    // Arrivals in call order: first, second, first, second, ...; the end of the call last.
    long long start_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(call_start.time_since_epoch())
            .count();
    std::vector<long long> at = {a[0].epoch_ms, b[0].epoch_ms, a[1].epoch_ms,        b[1].epoch_ms,
                                 a[2].epoch_ms, b[2].epoch_ms, start_ms + elapsed_ms};
    // Six waits need seven points in time, which is why the end of the call closes the list: the
    // second server's last wait is followed by no further query that could mark its end.
    const long long waits[] = {2000, 2000, 1000, 1000, 2000, 2000};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("wait " + std::to_string(i));
        // The margin of 300 ms absorbs scheduling delay yet keeps the two lengths apart: a 1 s
        // wait may reach 1300 ms, while a 2 s wait starts at 1700 ms.
        EXPECT_NEAR(static_cast<double>(at[i + 1] - at[i]), static_cast<double>(waits[i]), 300);
    }
}

// A stale reply sends the attempt back to its wait, for what is left of the time-out.
TEST_F(UdpExchange, StaleIdThenRightReplyWithinTheTimeLeft) {
    struct row {
        const char *rule;
        bool accepted;
        const char *note;
    };
    // Each delay counts from the step before it, so the right reply comes at twice the delay. The
    // base wait is 1 s: 300 + 300 = 600 ms fits, 700 + 700 = 1400 ms does not.
    const row rows[] = {
        {"udp 1 delay:300 stale delay:300 answer\n", true, "the right reply at 600 ms"},
        {"udp 1 delay:700 stale delay:700 answer\n", false,
         "the right reply at 1400 ms, past the attempt's 1 s"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        // A gtest fixture is set up once per test and not once per row, so each row resets the
        // library for itself before it starts a server and configures.
        reset_library_state();
        scripted_server server("127.0.0.2", RECORDS + r.rule);
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
        int n = traced_exchange();
        const std::string &text = trace;
        EXPECT_TRUE(contains(text, ";; old answer:\n")) << text;
        if (r.accepted) {
            EXPECT_GT(n, 0);
            EXPECT_TRUE(contains(text, ";; got answer:\n")) << text;
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(code, WSAETIMEDOUT);
            EXPECT_TRUE(contains(text, ";; timeout\n")) << text;
            // If the stale reply at 700 ms had started a new full wait, that wait would last until
            // 1700 ms and the right reply at 1400 ms would be accepted. Ending before 1400 ms
            // rules that out.
            EXPECT_LT(elapsed_ms, 1400) << "the stale reply bought no time";
        }
        EXPECT_EQ(server.queries().size(), 1u) << "one send serves all the waits of an attempt";
    }
}

// A reply counts only if both its source address and its source port are those of the server
// asked. The first row sends one copy with each of them wrong and nothing else, so accepting
// either would give a length where the test wants the time-out. The other rows show that a foreign
// datagram does not end the wait for the real one.
TEST_F(UdpExchange, ForeignSourcesAreIgnored) {
    struct row {
        const char *rule;
        bool accepted;
        const char *note;
    };
    const row rows[] = {
        {"udp 1 spoof-addr spoof-port\n", false, "only spoofed replies: the wait runs out"},
        {"udp 1 spoof-addr answer\n", true, "the real reply after a spoofed one"},
        {"udp 1 spoof-port answer\n", true, "the real reply after one from another port"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        reset_library_state();
        scripted_server server("127.0.0.2", RECORDS + r.rule);
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
        int n = exchange();
        if (r.accepted) {
            EXPECT_GT(n, 0);
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(code, WSAETIMEDOUT);
        }
    }
}

// SERVFAIL (2), NOTIMP (4) and REFUSED (5) move the exchange on to the next server and keep the
// rejecting one out of later passes. With two passes the first server sees one query and the
// silent second sees two. The first server's rule covers every query, so a second visit would show
// up in its record.
TEST_F(UdpExchange, RejectingRcodesSkipTheServerInLaterPasses) {
    for (int rcode : {2, 4, 5}) {
        SCOPED_TRACE("rcode " + std::to_string(rcode));
        reset_library_state();
        scripted_server first("127.0.0.2",
                              RECORDS + "udp * answer rcode=" + std::to_string(rcode) + "\n");
        scripted_server second("127.0.0.3", RECORDS + "udp * silent\n");
        ASSERT_TRUE(first.ok() && second.ok());
        ASSERT_TRUE(configure_resolver({"127.0.0.2", "127.0.0.3"}, 1, 2));
        test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
        // The trace is written to descriptor 1, so the capture has to be in place before the
        // exchange starts.
        stream_capture out(1);
        EXPECT_EQ(exchange(), -1);
        EXPECT_EQ(code, WSAETIMEDOUT);
        EXPECT_TRUE(contains(out.text(), "\nserver rejected query:\n")) << "a line without \";;\"";
        EXPECT_EQ(first.queries().size(), 1u) << "marked bad after pass 0";
        EXPECT_EQ(second.queries().size(), 2u);
    }
}

// A reply whose question differs from the query is dropped, and the attempt goes on waiting as if
// nothing had come. It is traced, but it neither ends the attempt early nor counts as an answer. A
// reply that announces no question at all is treated the same way, unlike the one in the next test
// that announces a question but does not carry it.
TEST_F(UdpExchange, MismatchedQuestionsAreIgnoredUntilTheTimeout) {
    struct row {
        const char *rule;
        const char *note;
    };
    const row rows[] = {
        {"udp 1 answer noquestion\n", "QDCOUNT 0"},
        {"udp 1 answer qname=ftp.example.com\n", "another name"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        reset_library_state();
        scripted_server server("127.0.0.2", RECORDS + r.rule);
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
        test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
        stream_capture out(1);
        EXPECT_EQ(exchange(), -1);
        EXPECT_EQ(code, WSAETIMEDOUT);
        std::string text = out.text();
        EXPECT_TRUE(contains(text, ";; wrong query name:\n")) << text;
        EXPECT_TRUE(contains(text, ";; timeout\n")) << text;
        // The base wait is 1 s; 100 ms are allowed for timer inaccuracy.
        EXPECT_GE(elapsed_ms, 900) << "the attempt ends by its time-out";
    }
}

// The answer buffer still holds the previous reply: a 12-byte datagram that announces a
// question is judged on the bytes it brought, never on the old question behind them. A
// question that did not arrive cannot be read, and does not refuse the datagram.
TEST_F(UdpExchange, HeaderWithoutItsQuestionIsLetThrough) {
    struct row {
        const char *second_reply; // the header alone, QDCOUNT 1
        int code;                 // res_query's
        const char *note;
    };
    const row rows[] = {
        {"raw:000085800001000000000000", WSANO_DATA, "NOERROR, no answer: taken"},
        {"raw:000085830001000000000000", WSAHOST_NOT_FOUND, "NXDOMAIN: taken"},
        {"raw:000087800001000000000000", 0, "TC: asked again by TCP, which answers"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        reset_library_state();
        // The rules split by arrival: the first UDP query gets a full answer that fills the
        // buffer, the second gets the bare header, and a query over TCP is answered normally.
        scripted_server server("127.0.0.2", RECORDS + "udp 1 answer\nudp 2 " + r.second_reply +
                                                "\ntcp * answer\n");
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 2, 1));
        // This call leaves a complete reply in the shared answer buffer. The next reply brings 12
        // bytes, so from offset 12 on the buffer still shows the old, matching question.
        ASSERT_GT(exchange(), 12) << "the first reply, left in the buffer";
        const auto start = std::chrono::steady_clock::now();
        // The same buffer goes in again, which is the point of the test. res_query is called here
        // because the rows expect the error it derives from the header.
        int n =
            res_query(test_lookup_context(), "www.example.com", 1, 1, answer, QUERY_BUFFER_SIZE);
        // The base wait is 2 s, so a datagram that had been dropped would hold the call for at
        // least that long. Returning within 1.5 s shows it was taken.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
            << "not after the time-out";
        if (r.code == 0) {
            EXPECT_GT(n, 12);
            EXPECT_EQ(server.queries().back().transport, "tcp");
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(os_get_error(), r.code);
        }
    }
}

// The table holds a different name, so the server replies NXDOMAIN. Unlike the rejecting codes
// this is a finished exchange: the length is returned, RCODE 3 sits in the low four bits of byte
// 3, and the second pass is not used.
TEST_F(UdpExchange, NxdomainIsAccepted) {
    scripted_server server("127.0.0.2", "record other.example.com A 192.0.2.9\n");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 2));
    int n = exchange();
    ASSERT_GT(n, 12);
    EXPECT_EQ(answer[3] & 0x0F, 3);
    EXPECT_EQ(server.queries().size(), 1u);
}

// A datagram too short for the 12-byte header takes its server out of the later passes, as a
// rejecting RCODE does: one query at the first server, two at the second.
TEST_F(UdpExchange, UndersizedReplyMarksTheServerBad) {
    // Seven bytes: the ID (written over by the server) and five more.
    scripted_server first("127.0.0.2", RECORDS + "udp * raw:00008180000100\n");
    scripted_server second("127.0.0.3", RECORDS + "udp * silent\n");
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2", "127.0.0.3"}, 1, 2));
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture out(1);
    EXPECT_EQ(exchange(), -1);
    EXPECT_EQ(code, WSAETIMEDOUT) << "the datagram reached us";
    EXPECT_TRUE(contains(out.text(), ";; undersized: 7\n")) << out.text();
    EXPECT_EQ(first.queries().size(), 1u);
    EXPECT_EQ(second.queries().size(), 2u);
}

TEST_F(UdpExchange, ReplyLargerThanTheBufferFailsTheReceive) {
    // The answer is 49 bytes (header 12, question 21, one A record 16): too many for 40.
    scripted_server server("127.0.0.2", RECORDS);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 4, 2));
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture err(2);
    EXPECT_EQ(exchange("www.example.com", 40), -1);
    EXPECT_EQ(code, WSAECONNREFUSED) << "a failed receive is no datagram arriving";
    // The base wait is 4 s in each of two passes, so even a single wait that ran out would break
    // this limit.
    EXPECT_LT(elapsed_ms, 2000) << "the attempt ends at once, not by its time-out";
    EXPECT_EQ(server.queries().size(), 2u) << "not marked bad: asked again in pass 1";
    EXPECT_TRUE(contains(err.text(),
                         std::string("res_send: recvfrom: ") + os_error_text(WSAEMSGSIZE) + "\n"))
        << err.text();
}

// With one server and one pass each exchange sends one query, so the rule numbers 1, 2 and 3 line
// up with the three exchanges below. The flag changes only when a reply is accepted.
TEST_F(UdpExchange, AuthoritativeFlagSurvivesFailedExchanges) {
    scripted_server server("127.0.0.2",
                           RECORDS + "udp 1 answer aa=0\nudp 2 silent\nudp 3 answer aa=1\n");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
    EXPECT_EQ(IsAuthoritativeAnswer(), 1) << "as at load";
    ASSERT_GT(exchange(), 0);
    EXPECT_EQ(IsAuthoritativeAnswer(), 0);
    EXPECT_EQ(exchange(), -1);
    EXPECT_EQ(IsAuthoritativeAnswer(), 0) << "kept across a failed exchange";
    ASSERT_GT(exchange(), 0);
    EXPECT_EQ(IsAuthoritativeAnswer(), 1);
}

TEST_F(UdpExchange, NothingListeningFailsFastAndCountsAsNotReached) {
    if (testing_net::under_wine()) GTEST_SKIP() << "Wine reports no port-unreachable";
    ASSERT_TRUE(configure_resolver({"127.0.0.5", "127.0.0.6"}, 4, 2));
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture err(2);
    EXPECT_EQ(exchange(), -1);
    EXPECT_EQ(code, WSAECONNREFUSED);
    EXPECT_EQ(report_current_search(test_lookup_context().report).exchange_code, WSAECONNREFUSED);
    EXPECT_LT(elapsed_ms, 2000) << "no wait of 4 s ran out";
    EXPECT_TRUE(contains(err.text(), "res_send: recvfrom: ")) << err.text();
}

TEST_F(UdpExchange, TraceOfAnAcceptedExchange) {
    scripted_server server("127.0.0.2", RECORDS);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture out(1);
    stream_capture err(2);
    os_set_error(0);
    ASSERT_GT(exchange(), 0);
    std::string text = out.text();
    std::size_t sent = text.find(";; res_send()\n");
    std::size_t asking = text.find(";; Querying server (# 1) address = 127.0.0.2\n");
    std::size_t got = text.find(";; got answer:\n");
    // find() returns npos, the largest value, for text that is not there. "sent" and "got" are
    // checked for it directly; "asking" needs no check, since an npos there could not be less than
    // "got".
    EXPECT_NE(sent, std::string::npos) << text;
    EXPECT_LT(sent, asking) << text;
    EXPECT_NE(got, std::string::npos) << text;
    EXPECT_LT(asking, got) << text;
    EXPECT_EQ(err.text(), "");
}

} // namespace
