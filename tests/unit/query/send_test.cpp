#include "frame/frame.h"
#include "lookup/thread_record.h"
#include "platform/platform_test.h"
#include "query/query.h"
#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <string>

using namespace dnsstub;

using testing_support::reset_library_state;
using testing_support::stream_capture;

namespace {

// Only what needs no traffic: the exchange refuses its arguments, or has no server or no
// pass to make. Everything that sends is in the network tests.
class ExchangeWithoutTraffic : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_library_state();
        ASSERT_EQ(res_init(), 0);
        query_length =
            res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                        "www.example.com", 1, 1, query, sizeof query);
        ASSERT_GT(query_length, 0);
    }
    void TearDown() override {
        os_test_fail_stream_open_type(0);
        reset_library_state();
    }
    std::uint8_t query[QUERY_BUFFER_SIZE] = {};
    int query_length = 0;
    std::uint8_t answer[QUERY_BUFFER_SIZE] = {};
};

TEST_F(ExchangeWithoutTraffic, RefusedArguments) {
    struct row {
        const std::uint8_t *query;
        int query_length;
        int answer_size;
        const char *note;
    };
    // A DNS header has 12 bytes, so 11 is one short for the query and the answer alike. Over TCP a
    // message is preceded by a 16-bit length, which holds at most 65535, so 65536 is the first
    // length that cannot be framed.
    const row rows[] = {
        {query, query_length, 11, "answer buffer below a header"},
        {query, query_length, 0, "no answer buffer"},
        {query, 11, 512, "query shorter than a header"},
        {nullptr, 17, 512, "no query"},
        {query, 65536, 512, "too long to frame"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        // Cleared so that the code left by the row before cannot satisfy the check.
        os_set_error(0);
        EXPECT_EQ(res_send(test_lookup_context(), r.query, r.query_length, answer, r.answer_size),
                  -1);
        EXPECT_EQ(os_get_error(), ERROR_INVALID_ARGUMENT);
    }
}

TEST_F(ExchangeWithoutTraffic, NoServerOrNoPassIsConnectionRefused) {
    struct row {
        int retry_count;
        bool with_server;
        const char *note;
    };
    // 127.0.0.1 is never asked: without a pass no attempt is made.
    const row rows[] = {
        {1, false, "no server configured"},
        {0, true, "no pass"},
        {-3, true, "negative pass count"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        ASSERT_EQ(res_init(), 0);
        test_change_settings([&](resolver_record &rs) { rs.retry_count = r.retry_count; });
        if (r.with_server) {
            in_addr a{};
            a.s_addr = htonl(0x7F000001);
            ASSERT_EQ(res_addnameserver(&a), 0);
        }
        last_answer_authoritative = 0;
        EXPECT_EQ(res_send(test_lookup_context(), query, query_length, answer, sizeof answer), -1);
        EXPECT_EQ(os_get_error(), WSAECONNREFUSED);
        EXPECT_EQ(report_current_search(test_lookup_context().report).exchange_code,
                  WSAECONNREFUSED);
        EXPECT_EQ(last_answer_authoritative, 0) << "a failed exchange keeps the flag";
    }
}

TEST_F(ExchangeWithoutTraffic, TraceOfAnEmptyCall) {
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture out(1);
    stream_capture err(2);
    EXPECT_EQ(res_send(test_lookup_context(), query, query_length, answer, sizeof answer), -1);
    std::string text = out.text();
    EXPECT_EQ(text.rfind(";; res_send()\n", 0), 0u) << text;
    // The call is traced even when there is nobody to ask, but no line may claim that a server was
    // queried.
    EXPECT_EQ(text.find("Querying server"), std::string::npos) << text;
    EXPECT_EQ(err.text(), "");
}

// A stream exchange whose socket open type cannot be set says so in its own words and
// ends at once; no socket is opened.
TEST_F(ExchangeWithoutTraffic, OpenTypeThatCannotBeSetEndsTheCall) {
    in_addr server{};
    server.s_addr = htonl(0x7F000001);
    ASSERT_EQ(res_addnameserver(&server), 0);
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    constexpr int OPEN_TYPE_CODE = 10022;
    os_test_fail_stream_open_type(OPEN_TYPE_CODE);
    constexpr int STREAM_ONLY_LENGTH = 600; // longer than a datagram may be
    stream_capture out(1);
    stream_capture err(2);
    EXPECT_EQ(res_send(test_lookup_context(), query, STREAM_ONLY_LENGTH, answer, sizeof answer),
              -1);
    const std::string text = err.text();
    out.text();
    EXPECT_EQ(text, std::string("res_send: cannot open nonoverlapped socket: ") +
                        os_error_text(OPEN_TYPE_CODE) + "\n");
}

} // namespace
