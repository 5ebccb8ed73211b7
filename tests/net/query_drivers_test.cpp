// res_query, res_search and the host-alias file against the scripted server: the RCODE
// table, what reaches the server, and the code the exchange leaves for the host lookup.
#include "lookup/thread_record.h"
#include "support/server.h"

#include "frame/frame.h"
#include "query/query.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace dnsstub;

using testing_net::configure_resolver;
using testing_net::scripted_server;
using testing_support::reset_library_state;
using testing_support::stream_capture;
using testing_support::temp_file;

namespace {

// The second name has only a TXT record, so asking for its address gives RCODE 0 without answers;
// a name not listed gives RCODE 3.
const std::string RECORDS = "record www.example.com 300 A 192.0.2.1\n"
                            "record empty.example.com 300 TXT hello\n";

// GoogleTest builds a new fixture for each test, so answer starts zeroed there, but the rows of
// one test share it.
class QueryDrivers : public ::testing::Test {
  protected:
    void SetUp() override { reset_library_state(); }
    void TearDown() override { reset_library_state(); }
    std::uint8_t answer[QUERY_BUFFER_SIZE] = {};
};

TEST_F(QueryDrivers, RcodeTable) {
    struct row {
        const char *rules;
        const char *name;
        int result_code; // 0: success
        const char *note;
    };
    // RCODE 2 leads to WSATRY_AGAIN in two ways. By TCP the reply is accepted and res_query maps
    // its RCODE; by UDP the exchange rejects it, and with no other server or pass left the call
    // fails as it does on silence.
    const row rows[] = {
        {"", "www.example.com", 0, "an answer"},
        {"", "empty.example.com", WSANO_DATA, "RCODE 0 without answers"},
        {"", "nowhere.example.com", WSAHOST_NOT_FOUND, "RCODE 3"},
        {"udp * answer rcode=1\n", "www.example.com", WSANO_RECOVERY, "RCODE 1"},
        {"udp * answer rcode=6\n", "www.example.com", WSANO_RECOVERY, "any other RCODE"},
        {"udp * tc\ntcp * answer rcode=2\n", "www.example.com", WSATRY_AGAIN, "RCODE 2 by TCP"},
        {"udp * tc\ntcp * answer rcode=5\n", "www.example.com", WSANO_RECOVERY, "RCODE 5 by TCP"},
        {"udp * answer rcode=2\n", "www.example.com", WSATRY_AGAIN,
         "RCODE 2 by UDP: refused by the exchange"},
        {"udp * silent\n", "www.example.com", WSATRY_AGAIN, "no reply at all"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        // SetUp runs once per test, so each row must clear what the one before left.
        reset_library_state();
        scripted_server server("127.0.0.2", RECORDS + r.rules);
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
        // The two ones are class IN and type A. A result above 12 means that more than a bare DNS
        // header came back.
        int n = res_query(test_lookup_context(), r.name, 1, 1, answer, sizeof answer);
        if (r.result_code == 0) {
            EXPECT_GT(n, 12);
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(os_get_error(), r.result_code);
        }
    }
}

TEST_F(QueryDrivers, ExchangeCodeForTheHostLookup) {
    struct row {
        const char *address; // the server asked; 127.0.0.9 has nothing listening
        const char *rules;
        int exchange_code;
        const char *note;
    };
    const row rows[] = {
        {"127.0.0.2", "", 0, "accepted"},
        {"127.0.0.2", "udp * silent\n", WSAETIMEDOUT, "reached, no answer in time"},
        {"127.0.0.9", "", WSAECONNREFUSED, "nothing listening"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        // Wine reports no port-unreachable: nothing listening looks like silence there.
        if (r.exchange_code == WSAECONNREFUSED && testing_net::under_wine()) continue;
        reset_library_state();
        scripted_server server("127.0.0.2", RECORDS + r.rules);
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(configure_resolver({r.address}, 1, 1));
        report_current_search(test_lookup_context().report).exchange_code = 12345;
        res_query(test_lookup_context(), "www.example.com", 1, 1, answer, sizeof answer);
        EXPECT_EQ(report_current_search(test_lookup_context().report).exchange_code,
                  r.exchange_code);
        if (r.exchange_code != 0) {
            EXPECT_EQ(os_get_error(), WSATRY_AGAIN);
        }
    }
}

TEST_F(QueryDrivers, SearchSendsTheAliasTargetOnce) {
    scripted_server server("127.0.0.2", RECORDS);
    ASSERT_TRUE(server.ok());
    std::string file = temp_file("web www.example.com.\n");
    ::setenv("HOSTALIASES", file.c_str(), 1);
    ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
    EXPECT_GT(res_search(test_lookup_context(), test_thread_record().aliases, "WEB", 1, 1, answer,
                         sizeof answer),
              12);
    EXPECT_EQ(res_search(test_lookup_context(), test_thread_record().aliases, "nowhere", 1, 1,
                         answer, sizeof answer),
              -1);
    EXPECT_EQ(os_get_error(), WSAHOST_NOT_FOUND);
    auto got = server.queries();
    ASSERT_EQ(got.size(), 2u) << "one query per call";
    EXPECT_EQ(got[0].name, "www.example.com");
    EXPECT_EQ(got[1].name, "nowhere");
}

TEST_F(QueryDrivers, TraceOfARefusedReply) {
    scripted_server server("127.0.0.2", RECORDS);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({"127.0.0.2"}, 1, 1));
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture out(1);
    // RCODE 3 makes res_query fail, yet the trace still shows the reply as a received answer, with
    // its RCODE and its count of zero.
    EXPECT_EQ(res_query(test_lookup_context(), "nowhere.example.com", 1, 1, answer, sizeof answer),
              -1);
    std::string text = out.text();
    EXPECT_NE(text.find(";; got answer:\n"), std::string::npos) << text;
    EXPECT_NE(text.find(";; rcode = 3, ancount=0\n"), std::string::npos) << text;
}

} // namespace
