// The exported host lookup end to end against the scripted server: what is asked, what
// comes back, and when the hosts file answers instead.
#include "lookup/thread_record.h"
#include "support/replies.h"
#include "support/server.h"
#include "unit/hosts/hosts_dir.h"

#include "frame/frame.h"
#include "hosts/hosts.h"
#include "query/query.h"
#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace dnsstub;

using testing_net::configure_resolver;
using testing_net::received_query;
using testing_net::scripted_server;
using testing_support::reset_library_state;

namespace {

// DNS record type codes as they stand in a question, compared with the type the scripted server
// logged for each query.
constexpr int TYPE_A = 1;
constexpr int TYPE_AAAA = 28;
const char *const SERVER = "127.0.0.2";

const std::string RECORDS = "record www.example.com 300 A 192.0.2.1\n"
                            "record www.example.com 300 A 192.0.2.2\n"
                            "record alias.example.com CNAME www.example.com\n"
                            "record dual.example.com A 192.0.2.3\n"
                            "record dual.example.com AAAA 2001:db8::3\n"
                            "record v4only.example.com A 192.0.2.4\n";

std::string hex(const char *p, int n) {
    std::string out;
    char part[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(part, sizeof part, "%02x", static_cast<unsigned char>(p[i]));
        out += part;
    }
    return out;
}

// The list ends at a null pointer, but its items are raw address bytes that may hold zeros, so
// their size comes from h_length: 4 for IPv4, 16 for IPv6.
std::vector<std::string> addresses(const dnsstub_hostent &e) {
    std::vector<std::string> out;
    for (char **p = e.h_addr_list; *p != nullptr; ++p)
        out.push_back(hex(*p, e.h_length));
    return out;
}

// The names are copied into strings, so a result stays valid when a later lookup rewrites the
// entry it was read from.
std::vector<std::string> aliases(const dnsstub_hostent &e) {
    std::vector<std::string> out;
    for (char **p = e.h_aliases; *p != nullptr; ++p)
        out.push_back(*p);
    return out;
}

// One item per query in the order of arrival, so a retry over TCP shows up as a second item of the
// same type.
std::vector<int> types_asked(const scripted_server &server) {
    std::vector<int> out;
    for (const received_query &q : server.queries())
        out.push_back(q.type);
    return out;
}

// Each test gets a fresh fixture, with library state reset on both sides of it and a hosts file of
// its own. The tests start a scripted server, point the resolver at it, call the exported lookup,
// then check the entry, the error code and the queries the server logged. Options set through the
// environment come before configure_resolver.
class HostLookupNet : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_library_state();
        // The first name is the canonical one and the second its alias. An address of 0a090909 in
        // a result therefore means that this line answered.
        dir.write("10.9.9.9 www.example.com fallback.example\n");
    }
    void TearDown() override { reset_library_state(); }
    hosts_testing::hosts_dir dir;
};

TEST_F(HostLookupNet, NumericNamesSendNoQuery) {
    scripted_server server(SERVER, RECORDS);
    ASSERT_TRUE(server.ok());
    ::setenv("RES_OPTIONS", "inet6", 1);
    ASSERT_TRUE(configure_resolver({SERVER}));
    struct row {
        const char *name;
        bool found;
    };
    for (const row &r : {row{"192.0.2.1", true}, row{"::1", true}, row{"2001:db8::1", true},
                         row{"1.2.3.4.5", false}, row{"12345", false}}) {
        SCOPED_TRACE(r.name);
        dnsstub_hostent *e = gethostbyname_nt(r.name);
        EXPECT_EQ(e != nullptr, r.found);
        if (!r.found) {
            EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
        }
    }
    // Checked once after the loop, so a query from any of the rows fails the test. The wait leaves
    // time for a datagram still on its way.
    EXPECT_FALSE(server.wait_for_queries(1, 300)) << "a numeric name went to the server";
}

TEST_F(HostLookupNet, AddressesOfAName) {
    // The rule clears the authoritative bit in the reply, which IsAuthoritativeAnswer must then
    // report as 0. The CNAME test runs without such a rule and expects 1.
    scripted_server server(SERVER, RECORDS + "udp * answer aa=0\n");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({SERVER}));
    dnsstub_hostent *e = gethostbyname_nt("www.example.com");
    ASSERT_NE(e, nullptr) << WSAGetLastError();
    EXPECT_EQ(WSAGetLastError(), 0);
    EXPECT_STREQ(e->h_name, "www.example.com");
    EXPECT_EQ(e->h_addrtype, 2);
    EXPECT_EQ(e->h_length, 4);
    EXPECT_EQ(addresses(*e), (std::vector<std::string>{"c0000201", "c0000202"}));
    EXPECT_TRUE(aliases(*e).empty());
    EXPECT_EQ(IsAuthoritativeAnswer(), 0);
    EXPECT_EQ(types_asked(server), std::vector<int>{TYPE_A});
}

TEST_F(HostLookupNet, CnameBecomesAnAlias) {
    scripted_server server(SERVER, RECORDS);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({SERVER}));
    // The trailing dot marks the name as complete. It is not part of the alias that comes back,
    // and h_name is the name at the end of the CNAME chain.
    dnsstub_hostent *e = gethostbyname_nt("alias.example.com.");
    ASSERT_NE(e, nullptr) << WSAGetLastError();
    EXPECT_STREQ(e->h_name, "www.example.com");
    EXPECT_EQ(aliases(*e), std::vector<std::string>{"alias.example.com"});
    EXPECT_EQ(addresses(*e).size(), 2u);
    EXPECT_EQ(IsAuthoritativeAnswer(), 1);
}

TEST_F(HostLookupNet, Inet6PrefersAaaa) {
    scripted_server server(SERVER, RECORDS);
    ASSERT_TRUE(server.ok());
    ::setenv("RES_OPTIONS", "inet6", 1);
    ASSERT_TRUE(configure_resolver({SERVER}));
    dnsstub_hostent *e = gethostbyname_nt("dual.example.com");
    ASSERT_NE(e, nullptr) << WSAGetLastError();
    // The family is a literal because the library's value for IPv6 entries differs from the
    // system's AF_INET6, which is 10 on Linux.
    EXPECT_EQ(e->h_addrtype, 24);
    EXPECT_EQ(e->h_length, 16);
    EXPECT_EQ(addresses(*e), std::vector<std::string>{"20010db8000000000000000000000003"});
    // The name has an A record too, but once the AAAA query brings an address no second query may
    // follow.
    EXPECT_EQ(types_asked(server), std::vector<int>{TYPE_AAAA});
}

TEST_F(HostLookupNet, Inet6FallsBackToMappedA) {
    scripted_server server(SERVER, RECORDS);
    ASSERT_TRUE(server.ok());
    ::setenv("RES_OPTIONS", "inet6", 1);
    ASSERT_TRUE(configure_resolver({SERVER}));
    dnsstub_hostent *e = gethostbyname_nt("v4only.example.com");
    ASSERT_NE(e, nullptr) << WSAGetLastError();
    // The AAAA query that found nothing must not leave its error behind once the A query succeeds.
    EXPECT_EQ(WSAGetLastError(), 0);
    EXPECT_EQ(e->h_addrtype, 24);
    EXPECT_EQ(e->h_length, 16);
    // The IPv4-mapped form: ten zero bytes, then ffff, then c0000204 for 192.0.2.4. The entry
    // keeps the IPv6 family and length although the record was an A.
    EXPECT_EQ(addresses(*e), std::vector<std::string>{"00000000000000000000ffffc0000204"});
    EXPECT_EQ(types_asked(server), (std::vector<int>{TYPE_AAAA, TYPE_A}));
}

// An alias of the previous entry asked again: the AAAA answer (CNAMEs only) is written
// over the entry where that alias lay, and the A query must still ask for it.
TEST_F(HostLookupNet, AliasOfThePreviousEntryIsAskedAsGiven) {
    scripted_server server(SERVER, "record x.example CNAME longer-name.example\n"
                                   "record longer-name.example CNAME t.example\n"
                                   "record t.example A 192.0.2.9\n");
    ASSERT_TRUE(server.ok());
    ::setenv("RES_OPTIONS", "inet6", 1);
    ASSERT_TRUE(configure_resolver({SERVER}));
    dnsstub_hostent *e = gethostbyname_nt("x.example");
    ASSERT_NE(e, nullptr) << WSAGetLastError();
    // Aliases follow the chain from the name asked; its last name, t.example, becomes h_name.
    // Index 1 is thus the middle name, which the next call asks for through a pointer into this
    // very entry.
    ASSERT_EQ(aliases(*e), (std::vector<std::string>{"x.example", "longer-name.example"}));
    e = gethostbyname_nt(e->h_aliases[1]);
    ASSERT_NE(e, nullptr) << WSAGetLastError();
    EXPECT_STREQ(e->h_name, "t.example");
    EXPECT_EQ(aliases(*e), std::vector<std::string>{"longer-name.example"});
    EXPECT_EQ(addresses(*e), std::vector<std::string>{"00000000000000000000ffffc0000209"});
    std::vector<std::string> asked;
    // Name and type are logged together because the types alone would look right even if the
    // second query carried an overwritten name.
    for (const received_query &q : server.queries())
        asked.push_back(q.name + "/" + std::to_string(q.type));
    EXPECT_EQ(asked, (std::vector<std::string>{"x.example/28", "x.example/1",
                                               "longer-name.example/28", "longer-name.example/1"}));
}

TEST_F(HostLookupNet, DotlessNameIsAskedUnderItsAlias) {
    scripted_server server(SERVER, RECORDS);
    ASSERT_TRUE(server.ok());
    ::setenv("HOSTALIASES", testing_support::temp_file("web www.example.com\n").c_str(), 1);
    ASSERT_TRUE(configure_resolver({SERVER}));
    dnsstub_hostent *e = gethostbyname_nt("web");
    ASSERT_NE(e, nullptr) << WSAGetLastError();
    EXPECT_STREQ(e->h_name, "www.example.com");
    auto got = server.queries();
    // A single query shows that the alias replaced the name before anything was sent; "web" itself
    // was never asked.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "www.example.com");
}

TEST_F(HostLookupNet, NameErrorIsNotFoundWithoutFallback) {
    scripted_server server(SERVER, RECORDS);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({SERVER}));
    // The hosts file does hold this name, so a null result proves that the server's negative
    // answer is final.
    EXPECT_EQ(gethostbyname_nt("fallback.example"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}

TEST_F(HostLookupNet, NoServerConfiguredTheHostsFileAnswers) {
    scripted_server server(SERVER, RECORDS);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({}));
    // The capitals check that the hosts file is matched without regard to case. The match is on
    // the alias, while h_name is the first name of the line.
    dnsstub_hostent *e = gethostbyname_nt("FALLBACK.example");
    ASSERT_NE(e, nullptr) << WSAGetLastError();
    EXPECT_EQ(WSAGetLastError(), 0);
    EXPECT_STREQ(e->h_name, "www.example.com");
    EXPECT_EQ(addresses(*e), std::vector<std::string>{"0a090909"});
    EXPECT_FALSE(server.wait_for_queries(1, 200));
}

TEST_F(HostLookupNet, UnreachableServerTheHostsFileAnswers) {
    if (testing_net::under_wine()) GTEST_SKIP() << "Wine reports no port-unreachable";
    // With no listener on that port the system reports the query as refused, so no reply of any
    // kind arrives and the hosts file may answer.
    ASSERT_TRUE(configure_resolver({"127.0.0.9"}));
    dnsstub_hostent *e = gethostbyname_nt("www.example.com");
    ASSERT_NE(e, nullptr) << WSAGetLastError();
    EXPECT_EQ(addresses(*e), std::vector<std::string>{"0a090909"});
}

TEST_F(HostLookupNet, SilentServerIsTryAgainWithoutFallback) {
    scripted_server server(SERVER, RECORDS + "udp * silent\n");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({SERVER}, 1, 1));
    EXPECT_EQ(gethostbyname_nt("www.example.com"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSATRY_AGAIN);
    // The query did arrive, so the failure comes from silence and not from an unreachable server,
    // which would have let the hosts file answer.
    EXPECT_TRUE(server.wait_for_queries(1, 100));
}

// A server from which anything came was reached: whatever the exchange's code, the
// search's failure stands and the hosts file is not read.
TEST_F(HostLookupNet, AServerThatSentAnythingWasReached) {
    std::string many; // 80 records: a reply of 1293 bytes, more than the 1024 of a lookup
    for (int i = 1; i <= 80; ++i)
        many += "record www.example.com A 10.0.0." + std::to_string(i) + "\n";
    struct row {
        std::string scenario;
        const char *note;
        int exchange_code;
    };
    const row rows[] = {
        {RECORDS + "udp * tc\nlisten none\n", "TC, then the TCP connection refused",
         WSAECONNREFUSED},
        {RECORDS + "udp * bytes:\n", "an empty datagram, read past until the time-out",
         WSAETIMEDOUT},
        {many + "udp * big\n", "a datagram larger than the reply buffer", WSAECONNREFUSED},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        reset_library_state();
        scripted_server server(SERVER, r.scenario);
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(configure_resolver({SERVER}, 1, 1));
        EXPECT_EQ(gethostbyname_nt("www.example.com"), nullptr) << "the hosts file answered";
        EXPECT_EQ(WSAGetLastError(), WSATRY_AGAIN);
        EXPECT_EQ(report_current_search(test_lookup_context().report).exchange_code,
                  r.exchange_code)
            << "the exchange's own code is kept";
    }
}

// The question of a TCP reply is checked too: one for another name is read past, so its
// name and address never reach the entry.
TEST_F(HostLookupNet, TcpReplyForAnotherNameIsNotTaken) {
    scripted_server server(SERVER,
                           RECORDS + "udp * tc\ntcp * " + testing_net::OTHER_QUESTION_REPLY + "\n");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(configure_resolver({SERVER}, 1, 1));
    dnsstub_hostent *e = gethostbyname_nt("www.example.com");
    // The streamed message is evaluated only when the check fails, that is when e is not null, so
    // reading h_name here is valid.
    EXPECT_EQ(e, nullptr) << e->h_name;
    EXPECT_EQ(WSAGetLastError(), WSATRY_AGAIN);
}

TEST_F(HostLookupNet, NoServerAndNoHostsFileIsMinusOne) {
    dir.remove();
    ASSERT_TRUE(configure_resolver({}));
    EXPECT_EQ(gethostbyname_nt("www.example.com"), nullptr);
    // With neither source available the error is -1, distinct from the not-found code of a server
    // that answered.
    EXPECT_EQ(WSAGetLastError(), -1);
}

// Many A records come whole only over TCP, announced longer than the 1024-byte buffer.
// The records are 16 bytes each (owner a pointer to the question), so the question's
// length decides where byte 1024 cuts; wherever it falls, the walk ends there with the
// addresses before it (34, the list's limit).
std::string big_records(const std::string &name, int count) {
    // The index is spread over the last two bytes, so addresses stay distinct past 255: record 300
    // would be 10.0.1.44.
    std::string out;
    for (int i = 1; i <= count; ++i)
        out += "record " + name + " A 10.0." + std::to_string(i / 256) + "." +
               std::to_string(i % 256) + "\n";
    return out;
}

TEST_F(HostLookupNet, TcpReplyCutToTheBufferGivesWhatFits) {
    struct row {
        const char *note;
        const char *name;
        int count;
    };
    // A record is 2 bytes of owner, 10 of fixed fields and 4 of data, so the remainder tells where
    // the cut falls: 1 is inside the owner, 3 inside the fixed fields, 13 inside the data. At
    // least 61 whole records fit before it.
    const row rows[] = {
        // 1024 - 12 - 19 = 993 = 62 * 16 + 1
        {"inside an owner", "bigge.example", 80},
        // 1024 - 12 - 17 = 995 = 62 * 16 + 3
        {"inside the fixed fields", "big.example", 80},
        // 12 + 23 + 100 * 16 = 1635 bytes; 1024 - 35 = 989 = 61 * 16 + 13
        {"inside the data, 100 records", "many-addr.example", 100},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        reset_library_state();
        scripted_server server(SERVER, big_records(r.name, r.count));
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(configure_resolver({SERVER}, 2, 1));
        dnsstub_hostent *e = gethostbyname_nt(r.name);
        ASSERT_NE(e, nullptr) << WSAGetLastError();
        EXPECT_STREQ(e->h_name, r.name);
        auto got = addresses(*e);
        ASSERT_EQ(got.size(), 34u);
        EXPECT_EQ(got.front(), "0a000001");
        // 0x22 is 34: the list holds the first 34 records in order, well short of the cut.
        EXPECT_EQ(got.back(), "0a000022");
        // The same question twice: first over UDP, then over TCP for the whole reply.
        EXPECT_EQ(types_asked(server), (std::vector<int>{TYPE_A, TYPE_A}));
        EXPECT_EQ(server.queries().back().transport, "tcp");
    }
}

// A whole reply whose last record runs past its end is malformed, over either transport.
TEST_F(HostLookupNet, RecordRunningPastAWholeReplyFails) {
    // The spaces are for reading only; the loop below drops them so that the rule gets one
    // unbroken hex string. The pointer c00c leads to offset 12, where the question's name starts
    // right after the header.
    const char *const parts[] = {
        "0000",                                  // ID, written over by the server
        "8500",                                  // QR AA RD, RCODE 0
        "0001000200000000",                      // one question, two answers
        "0168076578616d706c6500 0001 0001",      // h.example A IN
        "c00c 0001 0001 0000012c 0004 c0000201", // pointer to it, A IN, TTL, 192.0.2.1
        "c00c 0001 0001 0000012c 0004 c000",     // 4 data bytes announced, 2 present
    };
    std::string reply;
    for (const char *part : parts)
        for (const char *c = part; *c != '\0'; ++c)
            if (*c != ' ') reply += *c;
    for (const char *transport : {"udp", "tcp"}) {
        SCOPED_TRACE(transport);
        reset_library_state();
        std::string rules = std::string(transport) + " * raw:" + reply + "\n";
        // The lookup starts over UDP, so a truncated reply there is needed to bring it to the TCP
        // rule.
        if (std::string(transport) == "tcp") rules += "udp * tc\n";
        scripted_server server(SERVER, "record h.example A 192.0.2.1\n" + rules);
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(configure_resolver({SERVER}, 2, 1));
        // The first record is intact, yet its address is not returned. Unlike a reply cut to the
        // caller's buffer, where the records before the cut are kept, this one arrived whole and
        // is rejected as a whole.
        EXPECT_EQ(gethostbyname_nt("h.example"), nullptr);
        EXPECT_EQ(WSAGetLastError(), WSANO_RECOVERY);
        EXPECT_EQ(server.queries().back().transport, transport);
    }
}

} // namespace
