// The message exchange after a truncated UDP reply: TCP at the same server, framing,
// cut replies, stale replies on the connection, resets.
#include "lookup/thread_record.h"
#include "support/exchange_fixture.h"
#include "support/replies.h"
#include "support/server.h"

#include "frame/frame.h"
#include "query/query.h"
#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

using namespace dnsstub;

using testing_net::configure_resolver;
using testing_net::scripted_server;
using testing_support::reset_library_state;
using testing_support::stream_capture;

namespace {

const std::string RECORDS = "record www.example.com 300 A 192.0.2.1\n";

// 70 A records for big.example: too long for UDP, so its UDP answers go out with TC.
// The TCP answer: header 12 + question 17 (13 name bytes, type, class) + 70 records of
// 16 bytes (2 pointer, 2 type, 2 class, 4 TTL, 2 length, 4 address) = 1149 bytes.
std::string big_records() {
    std::string text;
    for (int i = 1; i <= 70; ++i)
        text += "record big.example A 192.0.2." + std::to_string(i) + "\n";
    return text;
}
// This is 125 bytes more than the 1024 of QUERY_BUFFER_SIZE, so the reply is cut even in a
// full-size buffer. A change to the name or the number of records in big_records changes this
// value and the byte counts noted in DrainKeepsTheConnectionFramed.
constexpr int BIG_LENGTH = 1149;

// The tests call exchange() and then read what it leaves in the fixture: the reply in answer, the
// error in code and the duration in elapsed_ms. The answer array is longer than QUERY_BUFFER_SIZE,
// which lets a test look for writes past that size.
class TcpExchange : public testing_net::exchange_fixture {};

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

int count(const std::vector<testing_net::received_query> &got, const std::string &transport) {
    int n = 0;
    for (const auto &q : got)
        n += q.transport == transport;
    return n;
}

TEST_F(TcpExchange, TruncatedReplyMovesToTcpAtTheSameServer) {
    // rcode=2 by TCP is still accepted; the second server is never asked.
    scripted_server first("127.0.0.2", RECORDS + "udp * tc\ntcp * answer rcode=2 aa=0\n");
    scripted_server second("127.0.0.3", RECORDS);
    ASSERT_TRUE(first.ok() && second.ok());
    // Two passes and a second server leave room for further queries, so the empty list of the
    // second server shows that the TCP reply ended the call, although the same RCODE by UDP would
    // have been rejected.
    ASSERT_TRUE(configure_resolver({"127.0.0.2", "127.0.0.3"}, 1, 2));
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture out(1);
    int n = exchange();
    ASSERT_GT(n, 12);
    // The low four bits of the fourth header byte are the RCODE; bit 0x02 of the third byte is TC.
    EXPECT_EQ(answer[3] & 0x0F, 2);
    EXPECT_EQ(answer[2] & 0x02, 0) << "the TCP reply itself is whole";
    EXPECT_EQ(IsAuthoritativeAnswer(), 0);
    auto got = first.queries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].transport, "udp");
    EXPECT_EQ(got[1].transport, "tcp");
    EXPECT_EQ(got[1].id, got[0].id) << "the same query, framed";
    EXPECT_EQ(second.queries().size(), 0u);
    // The two trace lines must be adjacent: right after the truncation the same server, still
    // number 1, is queried again.
    std::string text = out.text();
    EXPECT_TRUE(contains(text, ";; truncated answer\n"
                               ";; Querying server (# 1) address = 127.0.0.2\n"))
        << text;
}

TEST_F(TcpExchange, AfterTruncationNoLaterPassFollows) {
    // The first server truncates, then closes its TCP connection without a reply; the
    // second server is asked by TCP in the same pass, and there is no second pass.
    scripted_server first("127.0.0.2", RECORDS + "udp * tc\ntcp * close\n");
    scripted_server second("127.0.0.3", RECORDS + "tcp * close\n");
    ASSERT_TRUE(first.ok() && second.ok());
    // Three passes are allowed, so the counts of one below show that truncation ends the passes,
    // not that their limit was reached.
    ASSERT_TRUE(configure_resolver({"127.0.0.2", "127.0.0.3"}, 1, 3));
    EXPECT_EQ(exchange(), -1);
    ASSERT_TRUE(second.wait_for_queries(1, 500));
    auto a = first.queries();
    auto b = second.queries();
    EXPECT_EQ(count(a, "udp"), 1);
    EXPECT_EQ(count(a, "tcp"), 1);
    EXPECT_EQ(count(b, "udp"), 0) << "the rest of the call goes by TCP";
    EXPECT_EQ(count(b, "tcp"), 1);
    EXPECT_EQ(code, WSAETIMEDOUT) << "a stream that ends without a code still reports a failure";
}

// A reply to the query's id that asks another name is read past like a stale one.
TEST_F(TcpExchange, AnotherQuestionIsReadPast) {
    struct row {
        const char *rule;
        bool accepted;
        const char *note;
    };
    const row rows[] = {
        {"after it the right reply", true, "the right reply follows on the connection"},
        {"nothing after it", false, "the attempt runs out of time"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        reset_library_state();
        // The rule sends the reply to another question and, in the first row only, the right one
        // after it on the same connection.
        std::string rule =
            "tcp * " + testing_net::OTHER_QUESTION_REPLY + (r.accepted ? " answer\n" : "\n");
        scripted_server server("127.0.0.2", RECORDS + "udp * tc\n" + rule);
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
        int n = traced_exchange();
        const std::string &text = trace;
        EXPECT_TRUE(contains(text, ";; wrong query name:\n;; ->>HEADER<<-")) << text;
        EXPECT_FALSE(contains(text, ";; old answer")) << "the id was the query's";
        if (r.accepted) {
            ASSERT_GT(n, 12);
            EXPECT_EQ(answer[12], 3) << "the reply asks www.example.com";
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(code, WSAETIMEDOUT);
            // With one second and one pass, this limit leaves room for one time-out but not for a
            // second.
            EXPECT_LT(elapsed_ms, 1500);
        }
        EXPECT_EQ(count(server.queries(), "tcp"), 1) << "read past on the same connection";
    }
}

// Servers answer what they cannot serve with the error alone, no question: over TCP that
// reply ends the call at once with its code.
TEST_F(TcpExchange, ErrorReplyWithoutQuestionIsTaken) {
    struct row {
        const char *reply; // header flags and RCODE, QDCOUNT 0
        int code;
        const char *note;
    };
    // Each reply is a bare 12-byte header. In the first, bytes 81 85 after the ID set the reply
    // bit and RCODE 5, and the counts that follow are all zero. There is no question to compare
    // with the one asked, yet the reply must not be read past like the one in
    // AnotherQuestionIsReadPast.
    const row rows[] = {
        {"raw:000081850000000000000000", WSANO_RECOVERY, "REFUSED"},
        {"raw:000081810000000000000000", WSANO_RECOVERY, "FORMERR"},
        {"raw:000081840000000000000000", WSANO_RECOVERY, "NOTIMP"},
        {"raw:000081820000000000000000", WSATRY_AGAIN, "SERVFAIL"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        reset_library_state();
        scripted_server server("127.0.0.2", RECORDS + "udp * tc\ntcp * " + r.reply + "\n");
        ASSERT_TRUE(server.ok());
        // Two seconds here against a limit of 1500 ms below. SERVFAIL gives WSATRY_AGAIN, which a
        // time-out gives too, so in that row only the elapsed time shows that the reply itself
        // ended the call.
        ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 2, 1));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(
            res_query(test_lookup_context(), "www.example.com", 1, 1, answer, QUERY_BUFFER_SIZE),
            -1);
        EXPECT_EQ(os_get_error(), r.code);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
            << "not after the time-out";
    }
}

TEST_F(TcpExchange, LongReplyIsCutToTheBuffer) {
    scripted_server server("127.0.0.2", big_records());
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
    // Marks the whole array, so that the byte just past the buffer size shows whether it was
    // written.
    std::fill(std::begin(answer), std::end(answer), 0xEE);
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture out(1);
    int n = exchange("big.example");
    // The return value is the length the server announced, not the bytes stored: 1149 against
    // 1024. A caller that walks the reply must stop at its own buffer size.
    EXPECT_EQ(n, BIG_LENGTH) << "the announced length";
    EXPECT_EQ(answer[2] & 0x02, 0x02) << "TC set in the stored header";
    EXPECT_EQ(answer[7], 70) << "ANCOUNT";
    EXPECT_EQ(answer[QUERY_BUFFER_SIZE], 0xEE) << "nothing stored past answer_size";
    EXPECT_TRUE(contains(out.text(), ";; response truncated\n"));
}

TEST_F(TcpExchange, DrainKeepsTheConnectionFramed) {
    // A cut stale reply, then the right one on the same connection: only an exact drain
    // of the stale one's rest finds the next length prefix.
    struct row {
        int answer_size;
        const char *note;
    };
    const row rows[] = {
        {QUERY_BUFFER_SIZE, "125 bytes to drain"},
        {100, "1049 bytes to drain, more than two scratch reads"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        reset_library_state();
        // No rule for UDP is needed: the 70 records do not fit there, so the reply is truncated by
        // itself and the call moves to TCP.
        scripted_server server("127.0.0.2", big_records() + "tcp * stale answer\n");
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
        test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
        stream_capture out(1);
        EXPECT_EQ(exchange("big.example", r.answer_size), BIG_LENGTH);
        // Both replies have the same length, so the return value cannot tell them apart; the first
        // two bytes, the ID, do.
        EXPECT_EQ(std::memcmp(answer, query, 2), 0) << "the reply with the query's ID";
        EXPECT_TRUE(contains(out.text(), ";; old answer (unexpected):\n"));
        EXPECT_EQ(count(server.queries(), "tcp"), 1) << "read past on the same connection";
    }
}

TEST_F(TcpExchange, UndersizedReplyEndsWithMessageSize) {
    // The short reply has 8 bytes, below the 12 of a header, and it ends the attempt instead of
    // being read past.
    scripted_server server("127.0.0.2", RECORDS + "udp * tc\ntcp * short\n");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture out(1);
    EXPECT_EQ(exchange(), -1);
    EXPECT_EQ(code, WSAEMSGSIZE);
    EXPECT_TRUE(contains(out.text(), ";; undersized: 8\n"));
}

TEST_F(TcpExchange, OneResetIsReconnected) {
    if (testing_net::under_wine()) GTEST_SKIP() << "Wine reads a reset as the end of the stream";
    // The first TCP query is reset and a later one answered, so success needs a reconnection.
    scripted_server server("127.0.0.2", RECORDS + "udp * tc\ntcp 1 reset\ntcp * answer\n");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
    EXPECT_GT(exchange(), 12);
    EXPECT_EQ(count(server.queries(), "tcp"), 2) << "the query sent again on a new connection";
}

TEST_F(TcpExchange, SecondResetMovesOn) {
    if (testing_net::under_wine()) GTEST_SKIP() << "Wine reads a reset as the end of the stream";
    scripted_server first("127.0.0.2", RECORDS + "udp * tc\ntcp * reset\n");
    // The reconnection is allowed once for the call, not once for each server. The first server
    // uses it up with two connections, so the second is given up after its first reset.
    scripted_server second("127.0.0.3", RECORDS + "tcp * reset\n");
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2", "127.0.0.3"}, 1, 1));
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture err(2);
    EXPECT_EQ(exchange(), -1);
    EXPECT_EQ(code, WSAECONNRESET);
    ASSERT_TRUE(second.wait_for_queries(1, 500));
    EXPECT_EQ(count(first.queries(), "tcp"), 2);
    EXPECT_EQ(count(second.queries(), "tcp"), 1) << "the one reconnection is used up";
    EXPECT_TRUE(contains(err.text(), "res_send: read failed: ")) << err.text();
}

TEST_F(TcpExchange, RefusedConnectIsReportedAndKept) {
    // The second address has nothing listening: its connect fails.
    scripted_server first("127.0.0.2", RECORDS + "udp * tc\ntcp * close\n");
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2", "127.0.0.7"}, 1, 1));
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture err(2);
    EXPECT_EQ(exchange(), -1);
    // The first server's close alone would leave WSAETIMEDOUT, as in
    // AfterTruncationNoLaterPassFollows; the refused connect at the second address replaces it.
    EXPECT_EQ(code, WSAECONNREFUSED) << "the last failed stream step";
    EXPECT_TRUE(contains(err.text(), std::string("res_send: connect/vc ([127.0.0.7].53): ") +
                                         os_error_text(WSAECONNREFUSED) + "\n"))
        << err.text();
}

// A server that accepts and never answers must not hold the caller: every read waits
// at most the attempt's time-out.
TEST_F(TcpExchange, SilentServerTimesOut) {
    struct row {
        const char *rule;
        const char *step; // the failed read's name in the error line
        const char *note;
    };
    // A TCP reply begins with a two-byte length. The silent server fails the read of that prefix;
    // the overlong one sends it, so the time-out falls in the read of the message behind it.
    const row rows[] = {
        {"tcp * silent\n", "read failed", "nothing after the query"},
        {"tcp * overlong:200\n", "read(vc)", "the reply announced longer than what follows"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        reset_library_state();
        scripted_server server("127.0.0.2", RECORDS + "udp * tc\n" + r.rule, 10);
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
        test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
        stream_capture out(1);
        stream_capture err(2);
        EXPECT_EQ(exchange(), -1);
        EXPECT_EQ(code, WSAETIMEDOUT);
        EXPECT_LT(elapsed_ms, 3000);
        // The whole of standard error is compared, so a second error line would fail the test as
        // well.
        EXPECT_EQ(err.text(),
                  std::string("res_send: ") + r.step + ": " + os_error_text(WSAETIMEDOUT) + "\n");
    }
}

} // namespace
