// What a C host reads of the lookup report after each way a lookup can end, against the
// scripted server: the report as the public header gives it, and the same lookup read
// by a host built with a smaller struct.
#include "report_host.h"
#include "support/server.h"
#include "unit/hosts/hosts_dir.h"

#include "support/support.h"

#include "dnsstub.h"
#include "dnsstub_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using testing_net::configure_resolver;
using testing_net::scripted_server;
using testing_support::reset_library_state;

namespace {

// Runs one lookup per table row, against a scripted server on a loopback address or with none
// running, and compares the text the C reader makes of the library's report with the text the row
// expects. The fixture resets the library around the test and supplies the hosts file. Within a
// row the order matters: the error code is read straight after the lookup, and both report readers
// run before the next row's lookup, so all of them describe the same one.
const char *const SERVER = "127.0.0.2";
const char *const NOBODY = "127.0.0.9"; // nothing listens there

std::string many_records() {
    std::string out;
    // An address record takes at least 16 bytes, so 100 of them need 1600 or more: too many for a
    // plain 512-byte DNS datagram, which forces the retry over TCP.
    for (int i = 1; i <= 100; ++i)
        out += "record many.example.com A 10.0.0." + std::to_string(i) + "\n";
    return out;
}

// Ends in a newline, so a row's rules can be appended directly.
const std::string RECORDS = "record www.example.com 300 A 192.0.2.1\n"
                            "record www.example.com 300 A 192.0.2.2\n"
                            "record txt.example.com TXT hello\n" +
                            many_records();

class ReportHost : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_library_state();
        // Lists none of the names the server rows ask for, so the hosts file cannot turn their
        // expected failures into answers.
        dir.write("10.9.9.9 fallback.example\n");
    }
    void TearDown() override { reset_library_state(); }
    hosts_testing::hosts_dir dir;
};

TEST_F(ReportHost, ReadsEachOutcome) {
    struct row {
        const char *note;
        const char *rules; // null: no server runs
        // Null configures no server at all. This is separate from rules: the "nothing listening"
        // row has an address to ask but starts no server.
        const char *server;
        std::string name;
        // For example, "none 0 dns udp:A:answered:NOERROR kept 2" is no failure, code 0, answered
        // by DNS after one UDP attempt, with both www addresses kept.
        const char *read; // what the C host reads
        bool needs_icmp;  // a reset or a port-unreachable, which Wine does not report
    };
    const row rows[] = {
        {"answered", "", SERVER, "www.example.com", "none 0 dns udp:A:answered:NOERROR kept 2",
         false},
        {"NXDOMAIN from one server", "", SERVER, "nosuch.example.com",
         "nxdomain 11001 none udp:A:answered:NXDOMAIN", false},
        {"no data", "", SERVER, "txt.example.com", "no_data 11004 none udp:A:answered:NOERROR",
         false},
        {"REFUSED", "udp * rcode=5\n", SERVER, "www.example.com",
         "rejected 11002 none udp:A:rejected:REFUSED", false},
        {"SERVFAIL", "udp * rcode=2\n", SERVER, "www.example.com",
         "rejected 11002 none udp:A:rejected:SERVFAIL", false},
        {"silence", "udp * silent\n", SERVER, "www.example.com",
         "timeout 11002 none udp:A:timed_out:-", false},
        {"nothing listening", nullptr, NOBODY, "www.example.com",
         "unreachable 11001 none udp:A:nothing_listening:-", true},
        {"undersized", "udp * raw:0102030405\n", SERVER, "www.example.com",
         "bad_reply 11002 none udp:A:undersized:-(5)", false},
        {"TC, then the TCP connection reset", "udp * tc\ntcp * reset\n", SERVER, "www.example.com",
         "connection_lost 11002 none udp:A:truncated:- tcp:A:reset:- tcp:A:reset:-", true},
        {"100 records, a reply cut", "", SERVER, "many.example.com",
         "none 0 dns udp:A:truncated:- tcp:A:answered:NOERROR kept 34 slots reply", false},
        {"the hosts file", nullptr, nullptr, "fallback.example", "none 0 hosts", false},
        {"numeric text", nullptr, nullptr, "192.0.2.7", "none 0 numeric", false},
        {"a name too long", nullptr, SERVER, std::string(1025, 'a'), "name_too_long 11003 none",
         false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        if (r.needs_icmp && testing_net::under_wine()) continue;
        std::optional<scripted_server> server;
        if (r.rules != nullptr) {
            server.emplace(SERVER, RECORDS + r.rules);
            ASSERT_TRUE(server->ok());
        }
        if (r.server != nullptr)
            ASSERT_TRUE(configure_resolver({r.server}, 1, 1));
        else
            ASSERT_TRUE(configure_resolver({}, 1, 1));
        const dnsstub_hostent *entry = gethostbyname_nt(r.name.c_str());
        const int code = WSAGetLastError();
        // Rows reuse the same address and port, so this server must be gone before the next one
        // binds.
        server.reset();
        char read[512];
        ASSERT_EQ(report_host_read(read, sizeof read), 0);
        EXPECT_EQ(std::string(read), r.read);
        // Searching from position 0 makes this a prefix test: "none 0 hosts" demands an entry,
        // "no_data 11004 none" a null pointer.
        EXPECT_EQ(entry != nullptr, std::string(r.read).rfind("none 0 ", 0) == 0);
        int cause = -1, older_code = -1, search_cause = -1;
        ASSERT_EQ(report_host_read_older(&cause, &older_code, &search_cause), 0);
        EXPECT_EQ(older_code, code) << "the report's code is the one the lookup left";
        // The text up to the first space, such as "nxdomain", must be the word for the number the
        // older host read.
        EXPECT_EQ(std::string(read).substr(0, std::string(read).find(' ')),
                  dnsstub_cause_word(cause));
        // A negative value leaves no search cause to compare.
        if (search_cause >= 0) {
            EXPECT_EQ(search_cause, cause) << "the lookup's cause is its search's";
        }
    }
}

// A host that reads the words of values a newer library added gets a word all the same.
TEST(ReportWords, UnknownValuesHaveAWord) {
    EXPECT_STREQ(dnsstub_cause_word(DNSSTUB_CAUSE_COUNT), "unknown");
    EXPECT_STREQ(dnsstub_outcome_word(DNSSTUB_OUTCOME_COUNT), "unknown");
    EXPECT_STREQ(dnsstub_cause_word(-1), "unknown");
    // The DNS header's RCODE has four bits, 0 to 15, so 16 is the first value outside it; here the
    // result is null, not a word.
    EXPECT_EQ(dnsstub_rcode_name(16), nullptr);
}

} // namespace
