// The lookup report against the scripted server: each way an attempt can end, the reply
// taken, the addresses found and kept, and where the entry came from.
#include "support/server.h"
#include "unit/hosts/hosts_dir.h"

#include "frame/frame.h"
#include "frame/lookup_report.h"
#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing_net::configure_resolver;
using testing_net::scripted_server;
using testing_support::reset_library_state;
using namespace dnsstub;

namespace {

constexpr int TYPE_A = 1;
// The last byte of this address is checked in AttemptOutcomes as address[3] == 2, so a change here
// needs one there.
const char *const SERVER = "127.0.0.2";

// Makes 100 A records for one name, more than a lookup keeps and more than one buffer holds. With
// 34 bytes of header and question and 16 bytes a record, the reply is 34 + 1600 = 1634 bytes,
// while the answer buffer is 1024.
std::string many_records() {
    std::string out;
    for (int i = 1; i <= 100; ++i)
        out += "record many.example.com A 10.0.0." + std::to_string(i) + "\n";
    return out;
}

// The text ends in a newline, so a test can append its rules directly. The target of the CNAME
// exists but has only a TXT record: the alias then ends without an address instead of in RCODE 3,
// which AttemptOutcomes gets from a name with no record at all.
const std::string RECORDS = "record www.example.com 300 A 192.0.2.1\n"
                            "record www.example.com 300 A 192.0.2.2\n"
                            "record dangling.example.com CNAME nowhere.example.com\n"
                            "record nowhere.example.com TXT nothing\n" +
                            many_records();

struct step {
    bool tcp;
    int outcome;
};

std::vector<step> steps(const lookup_report &r) {
    std::vector<step> out;
    for (int i = 0; i < r.attempt_count; ++i)
        out.push_back({r.attempts[i].tcp != 0, r.attempts[i].outcome});
    return out;
}

bool operator==(const step &a, const step &b) { return a.tcp == b.tcp && a.outcome == b.outcome; }

void PrintTo(const step &s, std::ostream *os) {
    *os << (s.tcp ? "tcp:" : "udp:") << dnsstub_outcome_word(s.outcome);
}

// The member dir is built before SetUp and destroyed after TearDown, so both resets run while the
// hosts directory exists. Its one entry is a name that RECORDS does not have, which lets a test
// tell the two sources apart.
class LookupReport : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_library_state();
        dir.write("10.9.9.9 fallback.example\n");
    }
    void TearDown() override { reset_library_state(); }
    hosts_testing::hosts_dir dir;
};

// How each attempt ends, and what the search kept of the reply it took.
TEST_F(LookupReport, AttemptOutcomes) {
    struct row {
        const char *note;
        const char *rules;
        const char *name;
        std::vector<step> attempts;
        bool accepted;
        int rcode;
    };
    const row rows[] = {
        {"answered",
         "udp * answer aa=0\n",
         "www.example.com",
         {{false, DNSSTUB_OUTCOME_ANSWERED}},
         true,
         0},
        {"servfail",
         "udp * rcode=2\n",
         "www.example.com",
         {{false, DNSSTUB_OUTCOME_REJECTED}},
         false,
         0},
        {"refused",
         "udp * rcode=5\n",
         "www.example.com",
         {{false, DNSSTUB_OUTCOME_REJECTED}},
         false,
         0},
        {"time-out",
         "udp * silent\n",
         "www.example.com",
         {{false, DNSSTUB_OUTCOME_TIMED_OUT}},
         false,
         0},
        {"empty, read past",
         "udp * bytes:\n",
         "www.example.com",
         {{false, DNSSTUB_OUTCOME_TIMED_OUT}},
         false,
         0},
        {"undersized",
         "udp * raw:0102030405\n",
         "www.example.com",
         {{false, DNSSTUB_OUTCOME_UNDERSIZED}},
         false,
         0},
        {"oversized",
         "udp * big\n",
         "many.example.com",
         {{false, DNSSTUB_OUTCOME_OVERSIZED}},
         false,
         0},
        {"nxdomain", "", "nosuch.example.com", {{false, DNSSTUB_OUTCOME_ANSWERED}}, true, 3},
        {"truncated, then TCP",
         "udp * tc\n",
         "www.example.com",
         {{false, DNSSTUB_OUTCOME_TRUNCATED}, {true, DNSSTUB_OUTCOME_ANSWERED}},
         true,
         0},
        {"TCP refused",
         "udp * tc\nlisten none\n",
         "www.example.com",
         {{false, DNSSTUB_OUTCOME_TRUNCATED}, {true, DNSSTUB_OUTCOME_CONNECT_REFUSED}},
         false,
         0},
        {"TCP closed",
         "udp * tc\ntcp * close\n",
         "www.example.com",
         {{false, DNSSTUB_OUTCOME_TRUNCATED}, {true, DNSSTUB_OUTCOME_CLOSED}},
         false,
         0},
        {"TCP undersized",
         "udp * tc\ntcp * short\n",
         "www.example.com",
         {{false, DNSSTUB_OUTCOME_TRUNCATED}, {true, DNSSTUB_OUTCOME_UNDERSIZED}},
         false,
         0},
        {"TCP time-out",
         "udp * tc\ntcp * silent\n",
         "www.example.com",
         {{false, DNSSTUB_OUTCOME_TRUNCATED}, {true, DNSSTUB_OUTCOME_TIMED_OUT}},
         false,
         0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        scripted_server server(SERVER, RECORDS + r.rules);
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(configure_resolver({SERVER}, 1, 1));
        gethostbyname_nt(r.name);
        const lookup_report &rep = this_thread_report();
        EXPECT_EQ(steps(rep), r.attempts);
        ASSERT_EQ(rep.search_count, 1);
        const report_search &s = rep.searches[0];
        EXPECT_EQ(s.query_type, TYPE_A);
        EXPECT_TRUE(s.sent);
        const bool silent = std::string(r.rules) == "udp * silent\n";
        EXPECT_EQ(s.heard, !silent) << "something came from the server";
        EXPECT_FALSE(s.hosts_tried);
        EXPECT_EQ(s.rcode >= 0, r.accepted);
        if (r.accepted) {
            EXPECT_EQ(s.rcode, r.rcode);
            EXPECT_EQ(s.authoritative, std::string(r.rules).find("aa=0") == std::string::npos);
        }
        EXPECT_EQ(rep.attempts[0].address[3], 2);
        EXPECT_EQ(rep.attempts[0].port, 53);
        if (r.attempts[0].outcome == DNSSTUB_OUTCOME_REJECTED) {
            const bool servfail = std::string(r.rules).find("rcode=2") != std::string::npos;
            EXPECT_EQ(rep.attempts[0].rcode, servfail ? 2 : 5);
        }
        if (r.attempts.back().outcome == DNSSTUB_OUTCOME_UNDERSIZED) {
            EXPECT_EQ(rep.attempts[r.attempts.size() - 1].size, r.attempts.back().tcp ? 8 : 5);
        }
    }
}

TEST_F(LookupReport, ResetAfterOneReconnection) {
    if (testing_net::under_wine()) GTEST_SKIP() << "Wine reads a reset as the end of the stream";
    scripted_server server(SERVER, RECORDS + "udp * tc\ntcp * reset\n");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({SERVER}, 1, 1));
    EXPECT_EQ(gethostbyname_nt("www.example.com"), nullptr);
    EXPECT_EQ(steps(this_thread_report()), (std::vector<step>{{false, DNSSTUB_OUTCOME_TRUNCATED},
                                                              {true, DNSSTUB_OUTCOME_RESET},
                                                              {true, DNSSTUB_OUTCOME_RESET}}));
}

TEST_F(LookupReport, RepliesReadPastAreCounted) {
    scripted_server server(SERVER, RECORDS + "udp * stale spoof-port answer\n");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({SERVER}, 1, 1));
    ASSERT_NE(gethostbyname_nt("www.example.com"), nullptr);
    const lookup_report &rep = this_thread_report();
    ASSERT_EQ(rep.attempt_count, 1);
    EXPECT_EQ(rep.attempts[0].outcome, DNSSTUB_OUTCOME_ANSWERED);
    EXPECT_EQ(rep.attempts[0].stale, 1);
    EXPECT_EQ(rep.attempts[0].other_sender, 1);
    EXPECT_EQ(rep.source, DNSSTUB_SOURCE_DNS);
}

TEST_F(LookupReport, NothingListeningFallsBackToTheHostsFile) {
    if (testing_net::under_wine()) GTEST_SKIP() << "Wine reports no port-unreachable";
    ASSERT_TRUE(configure_resolver({"127.0.0.9"}, 1, 1));
    ASSERT_NE(gethostbyname_nt("fallback.example"), nullptr);
    const lookup_report &rep = this_thread_report();
    EXPECT_EQ(steps(rep), (std::vector<step>{{false, DNSSTUB_OUTCOME_NOTHING_LISTENING}}));
    EXPECT_FALSE(rep.searches[0].heard);
    EXPECT_TRUE(rep.searches[0].hosts_tried);
    EXPECT_EQ(rep.source, DNSSTUB_SOURCE_HOSTS);
    EXPECT_EQ(gethostbyname_nt("nosuch.example"), nullptr);
    EXPECT_TRUE(this_thread_report().searches[0].hosts_tried);
    EXPECT_EQ(this_thread_report().source, DNSSTUB_SOURCE_NONE) << "a new lookup, a new report";
}

TEST_F(LookupReport, SourcesWithoutAServer) {
    ASSERT_TRUE(configure_resolver({}, 1, 1));
    ASSERT_NE(gethostbyname_nt("192.0.2.7"), nullptr);
    EXPECT_EQ(this_thread_report().source, DNSSTUB_SOURCE_NUMERIC);
    EXPECT_EQ(this_thread_report().search_count, 0);
    EXPECT_EQ(this_thread_report().server_count, 0);
    ASSERT_NE(gethostbyname_nt("fallback.example"), nullptr);
    EXPECT_EQ(this_thread_report().source, DNSSTUB_SOURCE_HOSTS);
    EXPECT_EQ(this_thread_report().attempt_count, 0);
}

TEST_F(LookupReport, AddressesFoundAndKept) {
    scripted_server server(SERVER, RECORDS);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({SERVER}, 1, 1));
    ASSERT_NE(gethostbyname_nt("www.example.com"), nullptr);
    EXPECT_EQ(this_thread_report().addresses_found, 2);
    EXPECT_EQ(this_thread_report().addresses_kept, 2);
    EXPECT_EQ(this_thread_report().dropped_by, 0);
    ASSERT_NE(gethostbyname_nt("many.example.com"), nullptr);
    const lookup_report &rep = this_thread_report();
    EXPECT_EQ(rep.addresses_kept, 34);
    EXPECT_GT(rep.addresses_found, 34);
    EXPECT_EQ(rep.dropped_by, DNSSTUB_DROPPED_ENTRY_SLOTS | DNSSTUB_DROPPED_REPLY_BUFFER)
        << "the entry's slots were full, and the answers past the cut were never read";
    EXPECT_TRUE(rep.searches[0].reply_cut) << "the TCP reply is longer than the buffer";
    EXPECT_EQ(rep.searches[0].ancount, 100);
    EXPECT_GT(rep.searches[0].reply_length, 1024);
}

TEST_F(LookupReport, WhyNoEntryCameOfIt) {
    scripted_server server(SERVER, RECORDS);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({SERVER}, 1, 1));
    struct row {
        std::string name;
        int cause;
        bool sent;
    };
    const row rows[] = {
        {"dangling.example.com", DNSSTUB_CAUSE_NO_ADDRESS, true},
        {std::string(64, 'a') + ".com", DNSSTUB_CAUSE_BAD_NAME, false},
        {std::string(1025, 'a'), DNSSTUB_CAUSE_NAME_TOO_LONG, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(gethostbyname_nt(r.name.c_str()), nullptr);
        const lookup_report &rep = this_thread_report();
        ASSERT_EQ(rep.search_count, 1);
        EXPECT_STREQ(dnsstub_cause_word(rep.searches[0].cause), dnsstub_cause_word(r.cause));
        EXPECT_EQ(rep.cause, r.cause) << "the lookup's cause is its search's";
        EXPECT_EQ(rep.searches[0].sent != 0, r.sent);
    }
}

TEST_F(LookupReport, AttemptsPastTheLimitAreCounted) {
    ASSERT_TRUE(configure_resolver({"127.0.0.9"}, 1, 30));
    if (testing_net::under_wine()) GTEST_SKIP() << "Wine reports no port-unreachable";
    EXPECT_EQ(gethostbyname_nt("nosuch.example"), nullptr);
    const lookup_report &rep = this_thread_report();
    EXPECT_EQ(rep.attempt_count, REPORT_ATTEMPTS_MAX);
    EXPECT_EQ(rep.attempts_dropped, 30 - REPORT_ATTEMPTS_MAX)
        << "nothing listening does not mark the server bad: every pass asks it";
}

} // namespace
