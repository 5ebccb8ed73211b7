// RES_OPTIONS randomcase against the scripted server, which records each name in the case
// it arrived in and can answer with another question: every query asks in a case of its
// own, a reply in another case is read past, and the entry comes back in the caller's
// case. Without the word the name goes out as the caller wrote it.
#include "support/server.h"

#include "frame/lookup_report.h"
#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using testing_net::configure_resolver;
using testing_net::scripted_server;
using testing_support::reset_library_state;

namespace {

const char *const SERVER = "127.0.0.2";
// A long name: that a random case comes out all lower case is a chance of 2^-33.
const std::string LONG_NAME = "abcdefghijklmnopqrstuvwxyz.example.com";
const std::string RECORDS = "record " + LONG_NAME + " 300 A 192.0.2.1\n" +
                            "record alias.example.com CNAME " + LONG_NAME + "\n";

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

class RandomCase : public ::testing::Test {
  protected:
    void SetUp() override { reset_library_state(); }
    void TearDown() override { reset_library_state(); }
    // The option in RES_OPTIONS before the resolver reads it, or not.
    void options(const char *words) { ::setenv("RES_OPTIONS", words, 1); }
};

TEST_F(RandomCase, EveryQueryAsksInACaseOfItsOwn) {
    scripted_server server(SERVER, RECORDS);
    ASSERT_TRUE(server.ok());
    options("randomcase");
    ASSERT_TRUE(configure_resolver({SERVER}, 2, 1));
    constexpr int LOOKUPS = 6;
    for (int i = 0; i < LOOKUPS; ++i)
        ASSERT_NE(gethostbyname_nt(LONG_NAME.c_str()), nullptr);
    ASSERT_TRUE(server.wait_for_queries(LOOKUPS));
    std::set<std::string> spellings;
    for (const auto &q : server.queries()) {
        EXPECT_EQ(lower(q.name), LONG_NAME);
        EXPECT_NE(q.name, LONG_NAME) << "a letter in upper case";
        spellings.insert(q.name);
    }
    EXPECT_EQ(spellings.size(), static_cast<std::size_t>(LOOKUPS));
}

// The server answers the first query with the question in lower case: with the option
// that is another question, read past until the wait runs out, and the second pass is
// answered; without it the first reply is taken.
TEST_F(RandomCase, AReplyInAnotherCaseIsReadPast) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "randomcase" : "without the word");
        reset_library_state();
        scripted_server server(SERVER, RECORDS + "udp 1 qname=" + LONG_NAME + "\n");
        ASSERT_TRUE(server.ok());
        options(on ? "randomcase debug" : "debug");
        ASSERT_TRUE(configure_resolver({SERVER}, 1, 2));
        testing_support::stream_capture out(1);
        const dnsstub_hostent *e = gethostbyname_nt(LONG_NAME.c_str());
        const std::string trace = out.text();
        ASSERT_NE(e, nullptr);
        const dnsstub::lookup_report &rep = dnsstub::this_thread_report();
        ASSERT_EQ(rep.attempt_count, on ? 2 : 1);
        EXPECT_EQ(rep.attempts[0].other_question, on ? 1 : 0);
        EXPECT_EQ(trace.find(";; wrong query name:\n") != std::string::npos, on) << trace;
    }
}

TEST_F(RandomCase, TheEntryComesBackInTheCallersCase) {
    struct row {
        const char *asked;
        const char *name;
        std::vector<std::string> aliases;
    };
    const std::string mixed = "ABCdefGHIjklMNOpqrSTUvwxYZ.Example.COM";
    const row rows[] = {
        {mixed.c_str(), mixed.c_str(), {}},
        // The server writes the target's last labels as a pointer into the question.
        {"Alias.EXAMPLE.com", "abcdefghijklmnopqrstuvwxyz.EXAMPLE.com", {"Alias.EXAMPLE.com"}},
    };
    for (bool on : {true, false}) {
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.asked) + (on ? ", randomcase" : ""));
            reset_library_state();
            scripted_server server(SERVER, RECORDS);
            ASSERT_TRUE(server.ok());
            options(on ? "randomcase" : "");
            ASSERT_TRUE(configure_resolver({SERVER}, 2, 1));
            const dnsstub_hostent *e = gethostbyname_nt(r.asked);
            ASSERT_NE(e, nullptr);
            EXPECT_STREQ(e->h_name, r.name);
            std::vector<std::string> aliases;
            for (char **a = e->h_aliases; *a != nullptr; ++a)
                aliases.push_back(*a);
            EXPECT_EQ(aliases, r.aliases);
            ASSERT_TRUE(server.wait_for_queries(1));
            if (!on) {
                EXPECT_EQ(server.queries()[0].name, r.asked) << "the name as written";
            }
        }
    }
}

} // namespace
